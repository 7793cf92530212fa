// The words for the damage an outcome holds: each counter with the offset of
// its first, in the order the command line and the dialog say them.
#include "job/damage_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tollvik::DamageCounts;
using tollvik::ListedStream;

// Each kind gets its own distinct offset (7, 2048, 4095), so a number printed beside the wrong
// counter fails the comparison.
TEST(DamageText, TheSourcesDamageEachKindWithItsFirstOffset) {
    struct Case {
        const char* what;
        DamageCounts damage;
        std::string expected;
    };
    // The initialisers go by position, a count followed by its first offset: {1, 7, 1, 2048, ...}
    // reads as 1 byte from byte 7, then 1 packet at byte 2048. Reordering the fields of
    // DamageCounts would shift these numbers without a compile error. A zero count leaves out both
    // its phrase and its "; ".
    const std::vector<Case> cases = {
        {"none", {}, ""},
        {"one of each",
         {1, 7, 1, 2048, 1, 4095, 0, 0, {}, 0},
         "1 byte skipped before a start code or sync byte (from byte 7); 1 packet whose stated length runs "
         "past its data (the first at byte 2048); 1 zero byte written where the source ended inside a packet "
         "(at byte 4095)"},
        {"only the packets past their length",
         {0, 0, 3, 18, 0, 0, 0, 0, {}, 0},
         "3 packets whose stated length runs past its data (the first at byte 18)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tollvik::describeDamage(c.damage), c.expected);
    }
}

TEST(DamageText, AStreamsDamageNamesItsPidAndEachCounter) {
    // The two ordinary tallies are nonzero on purpose: the "clean" row still expects an empty
    // string, so neither may leak into the text.
    const auto stream = [](std::uint16_t pid) {
        ListedStream listed;
        listed.identity.key = pid;
        listed.tally.packets = 500;  // counted, and no damage
        listed.tally.pesPackets = 20;
        return listed;
    };
    ListedStream gaps = stream(0x100);
    gaps.tally.continuityGaps = 3;
    gaps.tally.firstGapOffset = 4136;
    gaps.tally.pesDamage = 2;
    gaps.tally.firstPesDamageOffset = 4324;
    // The four offsets differ and rise in the order the text must follow: scrambled, missing,
    // transport errors, PES damage. Only the error count is 2, so a plural must come from its own
    // counter and not from a neighbour's.
    ListedStream every = stream(0x1fff);
    every.tally.scrambledPackets = 1;
    every.tally.firstScrambledOffset = 188;
    every.tally.continuityGaps = 1;
    every.tally.firstGapOffset = 376;
    every.tally.errorPackets = 2;
    every.tally.firstErrorOffset = 564;
    every.tally.pesDamage = 1;
    every.tally.firstPesDamageOffset = 752;
    // Offset 0 is a real position, so the count alone must decide whether a phrase appears;
    // testing the offset for zero would lose this one.
    ListedStream errorsOnly = stream(0x1011);
    errorsOnly.tally.errorPackets = 1;
    errorsOnly.tally.firstErrorOffset = 0;  // the source's first packet

    const struct {
        const char* what;
        ListedStream stream;
        std::string expected;
    } cases[] = {
        {"clean", stream(0x100), ""},
        {"gaps and the PES packets they broke", gaps,
         "PID 0x100: 3 packets missing by the continuity counter (from byte 4136); 2 damaged PES packets "
         "(from byte 4324)"},
        {"every counter, scrambled first", every,
         "PID 0x1fff: scrambled: 1 packet skipped (from byte 188); 1 packet missing by the continuity "
         "counter "
         "(from byte 376); 2 packets with transport_error_indicator skipped (from byte 564); 1 damaged PES "
         "packet (from byte 752)"},
        {"an error at byte 0", errorsOnly,
         "PID 0x1011: 1 packet with transport_error_indicator skipped (from byte 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tollvik::describeStreamDamage(c.stream), c.expected);
    }
}

}  // namespace
