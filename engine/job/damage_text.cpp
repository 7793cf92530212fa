/*
 * Words the damage counters of a run as warnings. For the source and for each listed stream, every
 * nonzero counter becomes one phrase with its count and the offset of its first case, and the
 * phrases are joined with semicolons; no damage gives an empty string, which callers can test.
 * Notes on program tables are worded one at a time, with a flag that tells damage from a mere
 * remark.
 */
#include "job/damage_text.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "mpeg/mpeg_ids.h"

namespace tollvik {

namespace {

// "N things what (where byte OFFSET)".
std::string part(std::uint64_t n, const char* one, const char* many, const char* what, const char* where,
                 std::uint64_t offset) {
    // `what` follows the noun directly, so it brings its own leading space or is empty. For n = 1,
    // "packet", " skipped", "from" and offset 188 the result is "1 packet skipped (from byte
    // 188)".
    return std::to_string(n) + " " + (n == 1 ? one : many) + what + " (" + where + " byte " +
           std::to_string(offset) + ")";
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    // The separator goes in front of all phrases but the first, so none trails and an empty list
    // gives "".
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

}  // namespace

std::string describeDamage(const DamageCounts& damage) {
    std::vector<std::string> parts;
    if (damage.junkBytes != 0)
        parts.push_back(part(damage.junkBytes, "byte", "bytes", " skipped before a start code or sync byte",
                             "from", damage.firstJunkOffset));
    if (damage.overrunPackets != 0)
        parts.push_back(part(damage.overrunPackets, "packet", "packets",
                             " whose stated length runs past its data", "the first at",
                             damage.firstOverrunOffset));
    if (damage.zeroFilledBytes != 0)
        parts.push_back(part(damage.zeroFilledBytes, "zero byte", "zero bytes",
                             " written where the source ended inside a packet", "at",
                             damage.firstZeroFillOffset));
    // The 16 MiB in this phrase is fixed text, not taken from a constant, and has to be kept in
    // step with the bound it names.
    if (damage.heldBytesDropped != 0)
        parts.push_back(part(damage.heldBytesDropped, "byte", "bytes",
                             " of packets held for streams not yet listed dropped at the 16 MiB bound",
                             "the first at", damage.firstHeldDropOffset));
    return joined(parts);
}

std::string describeStreamDamage(const ListedStream& listed) {
    const StreamTally& stream = listed.tally;
    std::vector<std::string> parts;
    // The label goes before the count, so this phrase reads "scrambled: 3 packets skipped (from
    // byte 188)".
    if (stream.scrambledPackets != 0)
        parts.push_back("scrambled: " + part(stream.scrambledPackets, "packet", "packets", " skipped", "from",
                                             stream.firstScrambledOffset));
    if (stream.continuityGaps != 0)
        parts.push_back(part(stream.continuityGaps, "packet", "packets", " missing by the continuity counter",
                             "from", stream.firstGapOffset));
    if (stream.errorPackets != 0)
        parts.push_back(part(stream.errorPackets, "packet", "packets",
                             " with transport_error_indicator skipped", "from", stream.firstErrorOffset));
    if (stream.pesDamage != 0)
        parts.push_back(part(stream.pesDamage, "damaged PES packet", "damaged PES packets", "", "from",
                             stream.firstPesDamageOffset));
    // These packets are already counted in pesDamage, so the two numbers overlap and must not be
    // added: 5 damaged packets and 2 of them here are 5 in all.
    if (stream.lengthDisagrees != 0)
        parts.push_back(part(stream.lengthDisagrees, "PES packet", "PES packets",
                             " whose stated length disagrees with their data, taken to the next start",
                             "the first at", stream.firstLengthDisagreesOffset));
    // Must come before the PID is put in front, or an undamaged stream would give "PID 0x100: "
    // instead of the empty string.
    if (parts.empty()) return {};
    // Large enough for any 32-bit key: 6 characters of prefix, up to 8 hex digits, 2 of separator
    // and the final zero make 17.
    char pid[24];
    std::snprintf(pid, sizeof pid, "PID 0x%x: ", static_cast<unsigned>(listed.identity.key));
    return pid + joined(parts);
}

// Any table_id other than those of the PAT and the SDT is worded as a PMT, the only case that uses
// program_number.
std::string describeTableNote(const TableNote& note, bool& isDamage) {
    const std::string table = note.table_id == kPatTableId ? "the PAT"
                              : note.table_id == kSdtActualTableId
                                  ? "the SDT"
                                  : "the PMT of program " + std::to_string(note.program_number);
    const std::string failures =
        table + " failed its CRC_32 " + std::to_string(note.count) + (note.count == 1 ? " time" : " times");
    const std::string at = " (at byte " + std::to_string(note.firstOffset) + ")";
    // Set on every call, whatever the caller had in it. A change without a new version is only a
    // note; the two kinds taken despite a failed CRC_32 are damage.
    isDamage = note.kind != TableNote::Kind::ChangedWithoutVersion;
    switch (note.kind) {
        case TableNote::Kind::TakenDespiteCrc:
            return failures + "; taken as it repeats unchanged" + at;
        case TableNote::Kind::TakenByMajority:
            return failures + ", each copy damaged elsewhere; taken as the byte-wise majority of " +
                   std::to_string(kTableCopiesCompared) + " copies, whose CRC_32 passes" + at;
        // Leaves the switch for the return below, which does not use the CRC_32 wording built
        // above.
        case TableNote::Kind::ChangedWithoutVersion:
            break;
    }
    // The offset is that of the first change, so the rest are counted as count - 1: a count of 1
    // adds nothing, 2 adds "and 1 more time", 3 adds "and 2 more times".
    return table + " changed without a new version number at byte " + std::to_string(note.firstOffset) +
           (note.count > 1
                ? " and " + std::to_string(note.count - 1) + (note.count == 2 ? " more time" : " more times")
                : std::string()) +
           "; taken as a new version";
}

}  // namespace tollvik
