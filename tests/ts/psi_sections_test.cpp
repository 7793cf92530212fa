// CRC-32, section assembly from packet payloads, the PAT, PMT and SDT
// parsers and the tables' version rules, on sections and packets built by the
// fixture writer.
#include "ts/psi_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "psi_fixtures.h"
#include "reference_reader.h"
#include "ts/stream_kinds.h"

using psi_fixtures::Bytes;
using psi_fixtures::carrySections;
using psi_fixtures::PatEntry;
using psi_fixtures::PmtEntry;
using psi_fixtures::SdtEntry;
using tollvik::ProgramTables;
using tollvik::PsiParse;
using tollvik::PsiSection;
using tollvik::SectionAssembler;

namespace {

// The left side is taken by value and returned, so a chain such as Bytes{0} + pat + Bytes{0xFF}
// moves one growing buffer along and leaves the named operands as they were. The tests build whole
// payloads and descriptor lists this way.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- CRC-32 ------------------------------------------------------------------

TEST(Crc32Mpeg2, CheckValueAndAgreementWithABitwiseCrc) {
    const std::string check = "123456789";
    // The catalogue's check value of CRC-32/MPEG-2.
    EXPECT_EQ(tollvik::crc32Mpeg2({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}),
              0x0376E6E7u);
    // With no input the function hands back its starting value, all ones, so nothing is inverted
    // at the end. That is what lets a result be passed in again as the starting value of a further
    // call, as the split check below does.
    EXPECT_EQ(tollvik::crc32Mpeg2({}), 0xFFFFFFFFu);
    Bytes data;
    std::uint32_t state = 1;
    // At the top of round n the buffer holds exactly n bytes, because one is appended at the end
    // of each round. Lengths 0 to 299 are therefore all compared with the fixture's own CRC, the
    // empty buffer included.
    for (std::size_t n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(tollvik::crc32Mpeg2(data), psi_fixtures::crc32(data));
        // A running value carried across two calls.
        const std::size_t half = n / 2;
        const std::span<const std::uint8_t> all(data);
        // The inner call covers the first half and its result seeds the outer call over the rest.
        // With n = 5 that is 2 bytes, then 3. A final inversion or a reset inside the function
        // would make this differ from the single pass.
        ASSERT_EQ(tollvik::crc32Mpeg2(all.subspan(half), tollvik::crc32Mpeg2(all.first(half))),
                  tollvik::crc32Mpeg2(all));
        // A fixed linear congruential step, so a failure repeats at the same length. The byte
        // comes from bits 16 to 23 because the lowest bits of such a generator repeat after very
        // few steps.
        state = state * 1103515245u + 12345u;
        data.push_back(static_cast<std::uint8_t>(state >> 16));
    }
}

// --- assembly ------------------------------------------------------------------

struct Collected {
    // Sections are sorted by the CRC result, each list in order of delivery. A section that was
    // given up before its end is in neither list and can be seen only in the assembler's counters.
    std::vector<Bytes> good;
    std::vector<Bytes> bad;
};

// The assembler knows its receiver only as an untyped pointer, so the context passed to push must
// be a Collected. The bytes are copied out here, which keeps later comparisons independent of what
// the assembler does with its buffer afterwards.
void collect(void* context, const PsiSection& section) {
    Collected& c = *static_cast<Collected*>(context);
    (section.crcOk ? c.good : c.bad).emplace_back(section.bytes.begin(), section.bytes.end());
}

// The packets are joined and taken apart again by the reference reader at a stride of 188, so the
// assembler gets payloads from a reader other than the code under test. It receives neither the
// PID nor the continuity counter: a test that wants a gap noticed has to call discontinuity()
// itself, between two calls of this helper. An open section carries over from one call to the
// next.
void pushPackets(SectionAssembler& assembler, const std::vector<Bytes>& packets, Collected& out) {
    const reference::ReadEnd end = reference::forEachTsPacket(
        psi_fixtures::concat(packets), 188,
        [&](const reference::TsPacket& p) { assembler.push(p.payload, p.unitStart, collect, &out); });
    EXPECT_EQ(end.error, "");
}

// A section of exactly `size` bytes (at least 12) of a private table.
Bytes sectionOfSize(std::size_t size, std::uint8_t fill) {
    // The 12 bytes that are not body are the 3-byte header, the 5 further bytes of the long form
    // and the 4 of the CRC_32. A size below 12 would wrap around in the unsigned subtraction and
    // ask for an enormous body.
    psi_fixtures::Section s;
    s.tableId = 0x40;
    s.extension = static_cast<std::uint16_t>(size);
    s.body.assign(size - 12, fill);
    // Every seventh body byte holds its own index, cut to 8 bits. A body of one repeated value
    // would compare equal even if pieces of it had been swapped or shifted during assembly.
    for (std::size_t i = 0; i < s.body.size(); i += 7) s.body[i] = static_cast<std::uint8_t>(i);
    return s.build();
}

// A PMT of many streams with descriptors: about 400 bytes, three packets.
Bytes largePmt() {
    // Each entry is 5 bytes plus two 6-byte descriptors, 17 in all, so 24 entries take 408. With
    // 12 bytes in front of the program descriptor, 6 for that descriptor and 4 for the CRC_32, the
    // section has 430 bytes.
    std::vector<PmtEntry> streams;
    for (std::uint16_t i = 0; i < 24; ++i)
        streams.push_back(
            {0x06, static_cast<std::uint16_t>(0x200 + i),
             psi_fixtures::iso639Descriptor("deu", 1) + psi_fixtures::registrationDescriptor("AC-3")});
    // pmtSection needs no qualification because the argument types belong to psi_fixtures, and
    // argument-dependent lookup finds it there. Changing the stream list to a type from elsewhere
    // would break that.
    return pmtSection(1, 0x200, psi_fixtures::registrationDescriptor("HDMV"), streams).build();
}

// Walks the cut point through the section and expects the same two sections each time. The PAT
// behind the PMT proves that the assembler also stopped at the right byte, since a miscounted PMT
// would spoil the start of its neighbour.
TEST(SectionAssembly, SectionsCutAtEveryPacketBoundary) {
    const Bytes pmt = largePmt();
    const Bytes pat = psi_fixtures::patSection(7, {{1, 0x1000}}).build();
    // Keeps the fixture honest: even with 183 bytes in the first packet, 367 are used up after the
    // second, so a longer section still needs a third. A smaller PMT would quietly test fewer
    // boundaries.
    ASSERT_GT(pmt.size(), 2u * 184);
    // The first packet carries 1 to 183 bytes, which puts the packet boundaries
    // at every offset of the PMT, its 3-byte header included.
    for (std::size_t first = 1; first <= 183; ++first) {
        // With first = 1 only the table_id is in the first packet and section_length arrives in
        // the next one, so the size of the section is not yet known when the packet ends. With
        // first = 2 the length field itself is split.
        SCOPED_TRACE(first);
        SectionAssembler assembler;
        Collected out;
        pushPackets(assembler, carrySections(0x1000, {pmt, pat}, first), out);
        ASSERT_EQ(out.good.size(), 2u);
        EXPECT_EQ(out.good[0], pmt);
        EXPECT_EQ(out.good[1], pat);
        EXPECT_TRUE(out.bad.empty());
        // Being cut is ordinary, so it must leave no trace in the counters. Delivery of the right
        // bytes alone would not show a section that was first given up and then picked up again.
        EXPECT_EQ(assembler.counters().dropped, 0u);
        EXPECT_EQ(assembler.counters().malformed, 0u);
    }
}

// The length of the leading section decides where the PMT begins. Sizes 12 to 383 move that start
// across more than two payloads, so the pointer field has to count anything from no leftover bytes
// to nearly a full packet of them.
TEST(SectionAssembly, NextSectionStartsAtEveryOffsetBehindAPointerField) {
    const Bytes pmt = largePmt();
    for (std::size_t size = 12; size <= 12 + 2 * 184 + 3; ++size) {
        SCOPED_TRACE(size);
        // The filler is the value of a sync byte, so section data that looks like the start of a
        // packet must pass through unchanged.
        const Bytes before = sectionOfSize(size, 0x47);
        SectionAssembler assembler;
        Collected out;
        pushPackets(assembler, carrySections(0x1000, {before, pmt}), out);
        ASSERT_EQ(out.good.size(), 2u);
        EXPECT_EQ(out.good[0], before);
        EXPECT_EQ(out.good[1], pmt);
    }
}

// Only the first section is reached through the pointer field. The others are found by going on at
// the byte where the one before ended, and the run stops at the stuffing. The sections are 21, 27
// and 20 bytes, 69 with the pointer field, so they fit one payload with room left.
TEST(SectionAssembly, SeveralSectionsInOnePacketThenStuffing) {
    const std::vector<Bytes> sections = {
        psi_fixtures::pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}}).build(),
        psi_fixtures::pmtSection(2, 0x200, {}, {{0x0F, 0x201, psi_fixtures::iso639Descriptor("fra")}})
            .build(),
        psi_fixtures::sdtSection(1, 2, {{1, {}}}).build(),
    };
    const std::vector<Bytes> packets = carrySections(0x1000, sections);
    ASSERT_EQ(packets.size(), 1u);
    SectionAssembler assembler;
    Collected out;
    pushPackets(assembler, packets, out);
    // Comparing the whole list checks order as well as content. Two PMTs and an SDT share a PID
    // here, since the assembler cuts by length and leaves the meaning of table_id to the parsers.
    EXPECT_EQ(out.good, sections);
    EXPECT_EQ(assembler.counters().sections, 3u);
}

// After a 0xFF the rest of the packet is stuffing, even what looks like a section.
TEST(SectionAssembly, NothingIsReadAfterAStuffingByte) {
    const Bytes pat = psi_fixtures::patSection(1, {{1, 0x1000}}).build();
    psi_fixtures::Packet packet;
    packet.pid = 0;
    packet.payloadUnitStart = true;
    // The second copy is complete and has a good CRC_32, so if it were read it would show up as a
    // second good section. Random bytes in its place could be refused for other reasons and would
    // prove nothing about the stuffing rule.
    packet.payload = Bytes{0x00} + pat + Bytes{0xFF} + pat;
    packet.payload.resize(184, 0xFF);
    SectionAssembler assembler;
    Collected out;
    pushPackets(assembler, {packet.build()}, out);
    ASSERT_EQ(out.good.size(), 1u);
    EXPECT_EQ(out.good[0], pat);
}

// With no section open, a payload without the start flag is passed over, and so are the bytes that
// the pointer field counts as belonging to an earlier section. In this case those are the rest of
// the PMT, whose first 100 bytes went with the erased packet. Neither a bad section nor a bad PAT
// may come of it.
TEST(SectionAssembly, ReadingStartsAtTheFirstPayloadUnitStart) {
    const Bytes pmt = largePmt();
    const Bytes pat = psi_fixtures::patSection(1, {{1, 0x1000}}).build();
    std::vector<Bytes> packets = carrySections(0x1000, {pmt, pat}, 100);
    packets.erase(packets.begin());  // joined mid-section: the PMT's rest must be ignored
    SectionAssembler assembler;
    Collected out;
    pushPackets(assembler, packets, out);
    ASSERT_EQ(out.good.size(), 1u);
    EXPECT_EQ(out.good[0], pat);
    EXPECT_TRUE(out.bad.empty());
}

TEST(SectionAssembly, ALostPacketLosesItsSectionOnly) {
    const Bytes pmt = largePmt();
    const Bytes pat = psi_fixtures::patSection(1, {{1, 0x1000}}).build();
    std::vector<Bytes> packets = carrySections(0x1000, {pmt, pat}, 100);
    packets.erase(packets.begin() + 1);

    {  // The walk saw the continuity gap and said so.
        // The gap is reported between the two pushes, while the PMT is still open. The open
        // section is then dropped at once, and its remaining bytes are skipped until the pointer
        // field leads to the PAT.
        SectionAssembler assembler;
        Collected out;
        pushPackets(assembler, {packets[0]}, out);
        assembler.discontinuity();
        pushPackets(assembler, {packets.begin() + 1, packets.end()}, out);
        ASSERT_EQ(out.good.size(), 1u);
        EXPECT_EQ(out.good[0], pat);
        EXPECT_TRUE(out.bad.empty());
        EXPECT_EQ(assembler.counters().dropped, 1u);
    }
    {  // It did not: the section closes over the wrong bytes and the CRC says so.
        SectionAssembler assembler;
        Collected out;
        pushPackets(assembler, packets, out);
        // Either outcome is accepted, but exactly one of them: the PMT is closed over wrong bytes
        // and handed over as bad, or it is still short when the next section starts and is counted
        // as dropped. Which one happens depends on how many bytes are missing.
        EXPECT_EQ(out.bad.size() + assembler.counters().dropped, 1u);
        ASSERT_EQ(out.good.size(), 1u);
        EXPECT_EQ(out.good[0], pat);
    }
}

// Every byte but section_length hit in turn: the section comes out with its
// CRC marked bad, and the next one is untouched.
TEST(SectionAssembly, ACorruptByteFailsTheCrc) {
    const Bytes pmt =
        psi_fixtures::pmtSection(3, 0x100, {}, {{0x1B, 0x100, psi_fixtures::iso639Descriptor("eng")}})
            .build();
    const Bytes pat = psi_fixtures::patSection(1, {{3, 0x1000}}).build();
    for (std::size_t at = 0; at < pmt.size(); ++at) {
        if (at == 1 || at == 2) continue;  // section_length: see the next test
        SCOPED_TRACE(at);
        Bytes hit = pmt;
        // One flipped bit is enough, since a CRC finds every single-bit error. At offset 0 the
        // table_id goes from 0x02 to 0x12 and not to 0xFF, which would be taken for stuffing and
        // would leave no section to fail.
        hit[at] ^= 0x10;
        SectionAssembler assembler;
        Collected out;
        pushPackets(assembler, carrySections(0x1000, {hit, pat}), out);
        ASSERT_EQ(out.bad.size(), 1u);
        // A failing section is still delivered, byte for byte and merely marked. The relaxed
        // reading of ProgramTables depends on this, because it compares and votes over failing
        // copies.
        EXPECT_EQ(out.bad[0], hit);
        ASSERT_EQ(out.good.size(), 1u);
        EXPECT_EQ(out.good[0], pat);
        EXPECT_EQ(assembler.counters().crcFailures, 1u);
    }
}

// Flips each of the 12 length bits in turn. The PMT's section_length is 18, so bit 0 gives 19 and
// takes in a stuffing byte, bit 1 gives 16 and stops early, bit 4 gives 2, which is below the
// minimum, and bit 11 gives 2066, which waits for bytes that do not come.
TEST(SectionAssembly, AWrongSectionLengthNeverGivesAGoodSection) {
    const Bytes pmt = psi_fixtures::pmtSection(3, 0x100, {}, {{0x1B, 0x100, {}}}).build();
    const Bytes pat = psi_fixtures::patSection(1, {{3, 0x1000}}).build();
    for (int bit = 0; bit < 12; ++bit) {
        SCOPED_TRACE(bit);
        Bytes hit = pmt;
        // Bits 0 to 7 are in byte 2 and bits 8 to 11 are the low half of byte 1. Bit 9, for
        // example, becomes mask 0x02 in byte 1.
        hit[bit < 8 ? 2 : 1] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        SectionAssembler assembler;
        Collected out;
        std::vector<Bytes> packets = carrySections(0x1000, {hit});
        // The PAT travels in a packet of its own. Its start flag and pointer field give the
        // assembler a fixed place to begin again, however far the wrong length reached. Behind the
        // PMT in the same packet it could be swallowed.
        const std::vector<Bytes> next = carrySections(0x1000, {pat}, 183, 1);
        packets.insert(packets.end(), next.begin(), next.end());
        pushPackets(assembler, packets, out);
        ASSERT_EQ(out.good.size(), 1u);
        EXPECT_EQ(out.good[0], pat);
        const auto& c = assembler.counters();
        // A shorter length also leaves the section's last bytes to be read as
        // the start of another, which fails in its turn.
        EXPECT_GE(c.crcFailures + c.dropped + c.malformed, 1u);
    }
}

// Three headers that can be refused before any section is gathered. Each must count as malformed
// once, deliver nothing, not even a bad section, and leave the assembler ready for the PAT in the
// next packet.
TEST(SectionAssembly, MalformedPointerFieldAndLengths) {
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Bytes pat = psi_fixtures::patSection(1, {{3, 0x1000}}).build();
    Bytes tooLong = pat;
    tooLong[1] = 0xBF;
    tooLong[2] = 0xFE;  // section_length 4094
    Bytes tooShort = pat;
    tooShort[1] = 0xB0;
    tooShort[2] = 0x08;  // 8: no room for the long header and CRC_32
    // A payload has 184 bytes and the pointer field is the first, so 183 remain behind it and a
    // pointer of 184 leads past the end. The two length cases use a pointer of 0, so that the
    // damaged header is the first thing read.
    const Case cases[] = {
        {"pointer_beyond_payload", Bytes{184}},
        {"section_length_over_4093", Bytes{0} + tooLong},
        {"long_form_section_length_under_9", Bytes{0} + tooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        psi_fixtures::Packet packet;
        packet.payloadUnitStart = true;
        packet.payload = c.payload;
        packet.payload.resize(184, 0xFF);
        std::vector<Bytes> packets = {packet.build()};
        const std::vector<Bytes> next = carrySections(0, {pat}, 183, 1);
        packets.insert(packets.end(), next.begin(), next.end());
        SectionAssembler assembler;
        Collected out;
        pushPackets(assembler, packets, out);
        EXPECT_EQ(assembler.counters().malformed, 1u);
        ASSERT_EQ(out.good.size(), 1u);
        EXPECT_EQ(out.good[0], pat);
        EXPECT_TRUE(out.bad.empty());
    }
}

// --- parsers -------------------------------------------------------------------

TEST(PsiParsers, PatListsProgramsAndTheNetworkPid) {
    // Program number 0 does not name a program: its PID is the network PID. It goes into
    // network_PID and is kept out of the program list, which is why three entries give two
    // programs.
    const Bytes section =
        psi_fixtures::patSection(0x1234, {{0, 0x0010}, {1, 0x1000}, {0x2345, 0x1FFE}}, 9).build();
    tollvik::Pat pat;
    ASSERT_EQ(tollvik::parsePatSection(section, pat), PsiParse::Ok);
    EXPECT_EQ(pat.transport_stream_id, 0x1234);
    EXPECT_EQ(pat.version_number, 9);
    EXPECT_EQ(pat.network_PID, 0x0010);
    ASSERT_EQ(pat.programs.size(), 2u);
    EXPECT_EQ(pat.programs[0].program_number, 1);
    EXPECT_EQ(pat.programs[0].program_map_PID, 0x1000);
    EXPECT_EQ(pat.programs[1].program_number, 0x2345);
    EXPECT_EQ(pat.programs[1].program_map_PID, 0x1FFE);
    tollvik::Pmt pmt;
    // The parsers look at the table_id first, so a section handed to the wrong one is told apart
    // from a damaged one. The other result for bad input, Truncated, is for a section of the right
    // table.
    EXPECT_EQ(tollvik::parsePmtSection(section, pmt), PsiParse::WrongTable);
}

TEST(PsiParsers, PmtStreamsDescriptorsAndLanguages) {
    using namespace psi_fixtures;
    // Four of the five streams share stream_type 0x06, private data, which says nothing about the
    // codec. What tells them apart has to come from their descriptors, so the test covers each
    // kind that the parser turns into a field: registration, language, subtitling and teletext.
    const Bytes section =
        pmtSection(0x0102, 0x1001, registrationDescriptor("HDMV") + descriptor(0x88, {1, 2, 3}),
                   {
                       {0x1B, 0x1011, {}},
                       {0x06, 0x1100, iso639Descriptor("eng", 3) + descriptor(0x6A, {0x00})},
                       {0x06, 0x1101, registrationDescriptor("DTS1")},
                       {0x06, 0x1200,
                        subtitlingDescriptor("fin", 0x10, 1, 2) + subtitlingDescriptor("swe", 0x20, 3, 4)},
                       {0x06, 0x1201, teletextDescriptor("nor", 2, 1, 0x88)},
                   },
                   17)
            .build();
    tollvik::Pmt pmt;
    ASSERT_EQ(tollvik::parsePmtSection(section, pmt), PsiParse::Ok);
    EXPECT_EQ(pmt.program_number, 0x0102);
    EXPECT_EQ(pmt.version_number, 17);
    EXPECT_EQ(pmt.PCR_PID, 0x1001);
    ASSERT_EQ(pmt.program_info.size(), 2u);
    EXPECT_EQ(pmt.program_info[1].tag, 0x88);
    // A descriptor's body is stored without its tag and length bytes, so offsets into it count
    // from the first content byte.
    EXPECT_EQ(pmt.program_info[1].body, (Bytes{1, 2, 3}));
    EXPECT_EQ(pmt.format_identifier, tollvik::fourCc("HDMV"));
    EXPECT_TRUE(tollvik::isHdmvProgram(pmt));
    ASSERT_EQ(pmt.streams.size(), 5u);
    EXPECT_EQ(pmt.streams[0].stream_type, 0x1B);
    EXPECT_EQ(pmt.streams[0].elementary_PID, 0x1011);
    EXPECT_TRUE(pmt.streams[0].ES_info.empty());
    const tollvik::PmtStream& ac3 = pmt.streams[1];
    EXPECT_EQ(ac3.elementary_PID, 0x1100);
    ASSERT_EQ(ac3.languages.size(), 1u);
    // The language list is filled from three kinds of descriptor, and type means something
    // different for each: the audio type for ISO 639, the subtitling type, or the teletext type.
    // The tag stored with the entry, 0x59 for subtitling, tells a reader which one applies.
    EXPECT_EQ(ac3.languages[0].code, "eng");
    EXPECT_EQ(ac3.languages[0].type, 3);
    ASSERT_NE(tollvik::findDescriptor(ac3.ES_info, 0x6A), nullptr);
    EXPECT_EQ(pmt.streams[2].format_identifier, tollvik::fourCc("DTS1"));
    const auto& subs = pmt.streams[3].languages;
    // Two descriptors of the same kind add two entries in the order of the section. Neither
    // replaces the other.
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].code, "fin");
    EXPECT_EQ(subs[0].type, 0x10);
    EXPECT_EQ(subs[1].code, "swe");
    EXPECT_EQ(subs[1].tag, 0x59);
    ASSERT_EQ(pmt.streams[4].languages.size(), 1u);
    EXPECT_EQ(pmt.streams[4].languages[0].code, "nor");
    EXPECT_EQ(pmt.streams[4].languages[0].type, 2);
}

TEST(PsiParsers, LengthsThatOverrunTheSectionAreTruncated) {
    using namespace psi_fixtures;
    struct Case {
        const char* name;
        Section section;
    };
    // The offsets into body count from behind the 8-byte section header: PCR_PID at 0,
    // program_info_length at 2, then the first stream with its type at 4, its PID at 5 and
    // ES_info_length at 7. Its first descriptor starts at 9.
    Section badEsInfo = pmtSection(1, 0x100, {}, {{0x1B, 0x100, iso639Descriptor("eng")}});
    badEsInfo.body[7] = 0xF1;  // ES_info_length 6 -> 0x106
    Section badDescriptor = pmtSection(1, 0x100, {}, {{0x1B, 0x100, iso639Descriptor("eng")}});
    badDescriptor.body[4 + 5 + 1] = 5;  // descriptor_length 4 -> 5, past ES_info_length
    Section badProgramInfo = pmtSection(1, 0x100, descriptor(0x88, {1}), {});
    badProgramInfo.body[3] = 4;  // program_info_length 3 -> 4
    Section halfStream = pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}});
    // Leaves 4 of the entry's 5 bytes. The loop over the streams has to check for a whole entry,
    // and not merely for bytes left over, before it reads the next one.
    halfStream.body.pop_back();
    const Case cases[] = {
        {"ES_info_length", badEsInfo},
        {"descriptor_length", badDescriptor},
        {"program_info_length", badProgramInfo},
        {"half_a_stream_entry", halfStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tollvik::Pmt pmt;
        // 77 is a marker that none of the four sections carries. Parsing directly into the
        // caller's record would overwrite it with 1 before the overrun is met, so the parser must
        // finish its checks before it changes the record.
        pmt.program_number = 77;
        EXPECT_EQ(tollvik::parsePmtSection(c.section.build(), pmt), PsiParse::Truncated);
        EXPECT_EQ(pmt.program_number, 77) << "a PMT that does not parse leaves the record alone";
    }
    Section shortSdtEntry = sdtSection(1, 2, {{1, serviceDescriptor(1, text("P"), text("Name"))}});
    // Cuts the last two bytes of the service name. The section is then built around the shorter
    // body, so its outer length is right and only the lengths inside the entry reach too far.
    shortSdtEntry.body.resize(shortSdtEntry.body.size() - 2);
    tollvik::Sdt sdt;
    EXPECT_EQ(tollvik::parseSdtSection(shortSdtEntry.build(), sdt), PsiParse::Truncated);
}

TEST(PsiParsers, SdtServiceNamesInTheirCharacterTables) {
    using namespace psi_fixtures;
    // The first byte of a text can select its character table and is not part of the text. 0x15
    // selects UTF-8, 0x10 0x00 0x01 selects ISO 8859-1 and 0x11 selects two-byte characters.
    // Everything comes out as UTF-8, so 0xC4 under ISO 8859-1 becomes C3 84.
    const Bytes section =
        sdtSection(0x0007, 0x2222,
                   {
                       {1, serviceDescriptor(0x01, text("FFmpeg"), text("Service01"))},
                       {2, serviceDescriptor(0x19, Bytes{0x15} + text("Tollvik \xC3\xA5"),
                                             Bytes{'C', 'a', 'f', 0xE9, 0x8A, 'X', 0x86, '!'})},
                       {3, serviceDescriptor(0x01, Bytes{0x10, 0x00, 0x01, 'A', 0xC4},
                                             Bytes{0x11, 0x04, 0x10, 0x00, 'B'})},
                       {4, iso639Descriptor("eng")},  // no service descriptor
                   },
                   4)
            .build();
    tollvik::Sdt sdt;
    ASSERT_EQ(tollvik::parseSdtSection(section, sdt), PsiParse::Ok);
    EXPECT_EQ(sdt.transport_stream_id, 7);
    EXPECT_EQ(sdt.original_network_id, 0x2222);
    EXPECT_EQ(sdt.version_number, 4);
    ASSERT_EQ(sdt.services.size(), 4u);
    EXPECT_EQ(sdt.services[0].service_id, 1);
    EXPECT_EQ(sdt.services[0].service_provider, "FFmpeg");
    EXPECT_EQ(sdt.services[0].service_name, "Service01");
    EXPECT_EQ(sdt.services[1].service_type, 0x19);
    EXPECT_EQ(sdt.services[1].service_provider, "Tollvik \xC3\xA5");
    // A text without a selecting byte. 0xE9 is turned into an e with acute accent, the control
    // code 0x8A becomes a line feed, and 0x86, which only marks emphasis, leaves nothing behind.
    EXPECT_EQ(sdt.services[1].service_name, "Caf\xC3\xA9\nX!");
    EXPECT_EQ(sdt.services[2].service_provider, "A\xC3\x84");
    EXPECT_EQ(sdt.services[2].service_name, "\xD0\x90\x42");  // U+0410 CYRILLIC A, 'B'
    // A service without a service descriptor is still listed. The flag separates it from a service
    // whose descriptor holds an empty name.
    EXPECT_FALSE(sdt.services[3].hasServiceDescriptor);
    EXPECT_TRUE(sdt.services[3].service_name.empty());
}

// --- tables across versions -----------------------------------------------------

void feed(ProgramTables& tables, const std::vector<Bytes>& packets) {
    // Unlike pushPackets this passes the PID on, since ProgramTables decides by it whether a
    // packet matters. Packets on PIDs it does not read can be fed like any others.
    const reference::ReadEnd end = reference::forEachTsPacket(
        psi_fixtures::concat(packets), 188,
        [&](const reference::TsPacket& p) { tables.push(p.pid, p.payload, p.unitStart); });
    EXPECT_EQ(end.error, "");
}

void feedSection(ProgramTables& tables, std::uint16_t pid, const Bytes& section) {
    feed(tables, carrySections(pid, {section}));
}

// A missing PMT gives an empty list, just as a PMT without streams would. Where that difference
// matters, the tests compare the pointer with nullptr instead.
std::vector<std::uint16_t> pidsOf(const tollvik::Pmt* pmt) {
    std::vector<std::uint16_t> pids;
    if (pmt != nullptr)
        for (const tollvik::PmtStream& s : pmt->streams) pids.push_back(s.elementary_PID);
    return pids;
}

TEST(ProgramTables, TwoProgramsWithTheirServices) {
    using namespace psi_fixtures;
    ProgramTables tables;
    // The PAT and SDT PIDs are fixed, so they are read from the start. A PMT's PID is known only
    // from the PAT, and 0x1000 therefore becomes a table PID after the first section is fed.
    EXPECT_TRUE(tables.isTablePid(0x0000));
    EXPECT_TRUE(tables.isTablePid(0x0011));
    EXPECT_FALSE(tables.isTablePid(0x1000));
    EXPECT_EQ(tables.pat(), nullptr);
    EXPECT_FALSE(tables.complete());

    feedSection(tables, 0x0000, patSection(1, {{0, 0x10}, {1, 0x1000}, {2, 0x1001}}).build());
    ASSERT_NE(tables.pat(), nullptr);
    EXPECT_TRUE(tables.isTablePid(0x1000));
    EXPECT_TRUE(tables.isTablePid(0x1001));
    EXPECT_FALSE(tables.isTablePid(0x0010)) << "the NIT is not read";
    feedSection(
        tables, 0x1000,
        pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}, {0x0F, 0x101, iso639Descriptor("eng")}}).build());
    EXPECT_FALSE(tables.complete());
    feedSection(tables, 0x1001, pmtSection(2, 0x200, {}, {{0x02, 0x200, {}}}).build());
    // Completeness needs the PAT and a PMT for each program it lists. The SDT has not been fed at
    // this point, so service names are not waited for.
    EXPECT_TRUE(tables.complete());
    feedSection(tables, 0x0011,
                sdtSection(1, 1,
                           {{1, serviceDescriptor(1, text("P"), text("A"))},
                            {2, serviceDescriptor(1, text("P"), text("B"))}})
                    .build());
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x100, 0x101}));
    EXPECT_EQ(pidsOf(tables.pmt(2)), (std::vector<std::uint16_t>{0x200}));
    ASSERT_NE(tables.service(2), nullptr);
    EXPECT_EQ(tables.service(2)->service_name, "B");
    EXPECT_EQ(tables.service(3), nullptr);
    // The generation goes up by one for each table published: one PAT, two PMTs and one SDT. A
    // caller can compare it with an earlier value to learn whether anything changed.
    EXPECT_EQ(tables.generation(), 4u);
    const tollvik::TableCounters c = tables.counters();
    EXPECT_EQ(c.sections.sections, 4u);
    EXPECT_EQ(c.rejected, 0u);
}

TEST(ProgramTables, VersionsReplaceAndRepeatsChangeNothing) {
    using namespace psi_fixtures;
    ProgramTables tables;
    feedSection(tables, 0x0000, patSection(1, {{1, 0x1000}}, 0).build());
    const Bytes v0 = pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}}, 0).build();
    feedSection(tables, 0x1000, v0);
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x100}));
    // Later steps compare with this value, so each shows whether it published something, even
    // where the PIDs alone would look the same.
    const std::uint64_t afterV0 = tables.generation();

    // The same version again, even with other content, is a repetition.
    feedSection(tables, 0x1000, pmtSection(1, 0x100, {}, {{0x1B, 0x1FF, {}}}, 0).build());
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x100}));
    EXPECT_EQ(tables.generation(), afterV0);

    feedSection(tables, 0x1000, pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}, {0x81, 0x101, {}}}, 1).build());
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x100, 0x101}));
    EXPECT_EQ(tables.generation(), afterV0 + 1);

    // A next version (current_next_indicator 0) is not applied; the same version, current, is.
    Section next = pmtSection(1, 0x100, {}, {{0x24, 0x102, {}}}, 2);
    next.currentNext = false;
    // The refused section must not be remembered as version 2. Otherwise the same section, sent as
    // current a few lines on, would pass for a repetition and be ignored.
    feedSection(tables, 0x1000, next.build());
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x100, 0x101}));
    EXPECT_EQ(tables.counters().notCurrent, 1u);
    next.currentNext = true;
    feedSection(tables, 0x1000, next.build());
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x102}));

    // A bad CRC_32 is dropped and counted; the table stays.
    Bytes bad = pmtSection(1, 0x100, {}, {{0x1B, 0x1AA, {}}}, 3).build();
    bad.back() ^= 1;
    feedSection(tables, 0x1000, bad);
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x102}));
    EXPECT_EQ(tables.counters().sections.crcFailures, 1u);

    // Version numbers wrap: 31 is followed by 0, a change like any other.
    feedSection(tables, 0x1000, pmtSection(1, 0x100, {}, {{0x1B, 0x131, {}}}, 31).build());
    // v0 was already applied at the start and is applied again, because only the version now in
    // force is compared. The test is for difference and not for a higher number.
    feedSection(tables, 0x1000, v0);
    EXPECT_EQ(pidsOf(tables.pmt(1)), (std::vector<std::uint16_t>{0x100}));
}

TEST(ProgramTables, ANewPatForgetsMovedAndRemovedPrograms) {
    using namespace psi_fixtures;
    ProgramTables tables;
    feedSection(tables, 0x0000, patSection(1, {{1, 0x1000}, {2, 0x1001}}, 0).build());
    feedSection(tables, 0x1000, pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}}).build());
    feedSection(tables, 0x1001, pmtSection(2, 0x200, {}, {{0x1B, 0x200, {}}}).build());
    ASSERT_TRUE(tables.complete());

    // Program 1 stays where it was, program 2 moves, program 3 is new.
    feedSection(tables, 0x0000, patSection(1, {{1, 0x1000}, {2, 0x1002}, {3, 0x1003}}, 1).build());
    // A PMT outlives a new PAT only if its program keeps its PID. Program 2 moved from 0x1001 to
    // 0x1002, so its PMT is forgotten, and completeness is lost until programs 2 and 3 have both
    // been read.
    EXPECT_NE(tables.pmt(1), nullptr);
    EXPECT_EQ(tables.pmt(2), nullptr);
    EXPECT_FALSE(tables.complete());
    EXPECT_FALSE(tables.isTablePid(0x1001));
    EXPECT_TRUE(tables.isTablePid(0x1002));

    // The PMT of program 2 on its old PID is no longer read; on the new one it is.
    feedSection(tables, 0x1001, pmtSection(2, 0x200, {}, {{0x1B, 0x201, {}}}, 5).build());
    EXPECT_EQ(tables.pmt(2), nullptr);
    feedSection(tables, 0x1002, pmtSection(2, 0x200, {}, {{0x1B, 0x202, {}}}, 5).build());
    EXPECT_EQ(pidsOf(tables.pmt(2)), (std::vector<std::uint16_t>{0x202}));
    // A PMT for a program on a PID the PAT gives to another program is rejected.
    feedSection(tables, 0x1002, pmtSection(3, 0x300, {}, {{0x1B, 0x300, {}}}).build());
    EXPECT_EQ(tables.pmt(3), nullptr);
    // Only the section for program 3 on program 2's PID counts as rejected. The one sent earlier
    // on 0x1001 does not, because packets on a PID that is no longer listed are passed over before
    // any section is gathered.
    EXPECT_EQ(tables.counters().rejected, 1u);

    // Before its PAT, no PMT is taken.
    ProgramTables fresh;
    feedSection(fresh, 0x1000, pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}}).build());
    EXPECT_TRUE(fresh.pmts().empty());
}

TEST(ProgramTables, TablesOfSeveralSectionsArePublishedWhole) {
    using namespace psi_fixtures;
    ProgramTables tables;
    Section pat0 = patSection(9, {{1, 0x1000}}, 3);
    Section pat1 = patSection(9, {{2, 0x1001}}, 3);
    pat0.lastSectionNumber = pat1.lastSectionNumber = 1;
    pat1.sectionNumber = 1;
    // The second section is sent first. A last section number of 1 means two sections are needed,
    // so nothing is published yet, and the programs later appear in order of section number and
    // not of arrival.
    feedSection(tables, 0x0000, pat1.build());
    EXPECT_EQ(tables.pat(), nullptr);
    feedSection(tables, 0x0000, pat0.build());
    ASSERT_NE(tables.pat(), nullptr);
    ASSERT_EQ(tables.pat()->programs.size(), 2u);
    EXPECT_EQ(tables.pat()->programs[0].program_number, 1);
    EXPECT_EQ(tables.pat()->programs[1].program_number, 2);

    Section sdt0 = sdtSection(9, 1, {{1, serviceDescriptor(1, text("P"), text("One"))}}, 0);
    Section sdt1 = sdtSection(9, 1, {{2, serviceDescriptor(1, text("P"), text("Two"))}}, 0);
    sdt0.lastSectionNumber = sdt1.lastSectionNumber = 1;
    sdt1.sectionNumber = 1;
    feedSection(tables, 0x0011, sdt0.build());
    EXPECT_EQ(tables.sdt(), nullptr);
    // A section of another version in between starts the gathering afresh.
    Section other = sdt1;
    other.version = 1;
    // Trace of the gathering: version 0 holds section 0, then version 1 replaces it with its
    // section 1, then version 0 replaces that with section 1 alone. Section 0 is missing again and
    // has to be repeated before the SDT is published.
    feedSection(tables, 0x0011, other.build());
    feedSection(tables, 0x0011, sdt1.build());
    EXPECT_EQ(tables.sdt(), nullptr);
    feedSection(tables, 0x0011, sdt0.build());
    ASSERT_NE(tables.sdt(), nullptr);
    ASSERT_NE(tables.service(2), nullptr);
    EXPECT_EQ(tables.service(2)->service_name, "Two");
    EXPECT_EQ(tables.service(1)->service_name, "One");
}

}  // namespace

namespace {

// Sections with random bytes changed and the CRC_32 made good again, so the
// parsers, not the CRC, meet the damage: lengths that overrun, section
// numbers past the last, PIDs moved. Nothing may read out of bounds (the
// sanitizer build watches), and what is published stays consistent.
TEST(ProgramTables, HostileSectionsWithGoodCrcs) {
    using namespace psi_fixtures;
    const std::vector<std::pair<std::uint16_t, Section>> seeds = {
        {0x0000, patSection(1, {{1, 0x1000}, {2, 0x1001}})},
        {0x1000, pmtSection(1, 0x100, registrationDescriptor("HDMV"),
                            {{0x1B, 0x100, {}},
                             {0x06, 0x101, iso639Descriptor("eng") + descriptor(0x6A, {0})},
                             {0x06, 0x102, subtitlingDescriptor("fin", 0x10, 1, 2)}})},
        {0x1001, pmtSection(2, 0x200, {}, {{0x06, 0x201, teletextDescriptor("swe", 2, 1, 0)}})},
        {0x0011,
         sdtSection(1, 1, {{1, serviceDescriptor(1, text("P"), text("A"))}, {2, iso639Descriptor("eng")}})},
    };
    // A fixed start value makes a failing round repeatable. The shift by 8 drops the lowest bits,
    // which in a generator of this kind have very short periods and would make the small
    // remainders below fall into a pattern.
    std::uint32_t state = 99;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    ProgramTables tables;
    for (int round = 0; round < 4000; ++round) {
        const auto& [pid, seed] = seeds[next() % seeds.size()];
        Section section = seed;
        // With 32 possible versions, few rounds repeat the one in force. With a constant version
        // most sections would be dismissed as repetitions before their content mattered.
        section.version = static_cast<std::uint8_t>(next() % 32);
        // Both numbers are drawn from 0 to 2 independently, so a section can lie past its last
        // one, and tables of up to three sections are begun and broken off.
        if (next() % 4 == 0) section.sectionNumber = static_cast<std::uint8_t>(next() % 3);
        if (next() % 4 == 0) section.lastSectionNumber = static_cast<std::uint8_t>(next() % 3);
        for (std::uint32_t hits = next() % 4; hits > 0 && !section.body.empty(); --hits)
            section.body[next() % section.body.size()] = static_cast<std::uint8_t>(next());
        // Shortening comes after the byte changes and can leave an empty body. The check for an
        // empty body keeps the remainder from dividing by zero.
        if (next() % 8 == 0 && !section.body.empty()) section.body.resize(next() % section.body.size());
        feedSection(tables, pid, section.build());

        ASSERT_EQ(tables.counters().sections.crcFailures, 0u);
        // What must hold after each round: no PMT without a PAT, each PMT filed under its own
        // program number, and that program listed by the PAT in force on a PID that is being read.
        for (const auto& [program_number, pmt] : tables.pmts()) {
            ASSERT_NE(tables.pat(), nullptr);
            ASSERT_EQ(pmt.program_number, program_number);
            const auto& programs = tables.pat()->programs;
            ASSERT_TRUE(std::any_of(programs.begin(), programs.end(), [&](const tollvik::PatProgram& p) {
                return p.program_number == program_number && tables.isTablePid(p.program_map_PID);
            }));
        }
    }
    const tollvik::TableCounters c = tables.counters();
    // The checks in the loop also hold when no PMT is ever taken. These lower bounds show that the
    // damaged sections reached both paths, publishing and rejecting.
    EXPECT_GT(c.versions, 10u);
    EXPECT_GT(c.rejected, 10u);
}

}  // namespace

namespace {

// --- tables as captures carry them ---------------------------------------------

// ProgramTables read as the table walk reads them, with the offset of each
// packet pushed (its index times 188) for the notes.
struct CapturedTables {
    // The tables are given the address of offset and read it when they write a note. A copied or
    // moved CapturedTables would leave them pointing into the old object, so each test builds its
    // own in place.
    ProgramTables tables;
    std::uint64_t offset = 0;
    std::uint64_t next = 0;

    explicit CapturedTables(bool relaxed = true) {
        tables.setReading({.takeRepeatedCrcFailures = relaxed,
                           .changedContentIsVersion = relaxed,
                           .packetOffset = &offset});
    }
    void section(std::uint16_t pid, const Bytes& bytes) {
        const reference::ReadEnd end = reference::forEachTsPacket(
            psi_fixtures::concat(carrySections(pid, {bytes})), 188, [&](const reference::TsPacket& p) {
                // The offset is set before the push, since a note may be written during it. After
                // section() returns, offset is that of the last packet pushed, while next is
                // already 188 further on.
                offset = next;
                next += 188;
                tables.push(p.pid, p.payload, p.unitStart);
            });
        EXPECT_EQ(end.error, "");
    }
};

Bytes withByteChanged(Bytes section, std::size_t at) {
    // The exclusive or with a nonzero value changes the byte whatever it held, and at() throws if
    // a test names an offset outside the section.
    section.at(at) ^= 0x5A;
    return section;
}

// A PMT that fails its CRC_32 in every copy: taken when the last three copies
// agree byte for byte, or by their byte-wise majority when that passes the
// CRC_32; never from copies that disagree and vote for a failing section.
TEST(CapturedTables, PmtSectionsFailingTheirCrc) {
    using namespace psi_fixtures;
    const Bytes good = pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}, {0x03, 0x101, {}}}).build();
    Bytes wrongCrc = good;
    wrongCrc.back() ^= 0xFF;  // a muxer's wrong CRC_32: the content is good
    // Damage in the stream loop (12: PCR_PID on; 17 is the second row's PID)
    // and in the CRC_32 field itself.
    const Bytes at13 = withByteChanged(good, 13);
    const Bytes at17 = withByteChanged(good, 17);
    const Bytes atCrc = withByteChanged(good, good.size() - 2);
    struct Case {
        const char* what;
        std::vector<Bytes> copies;
        bool taken;
        tollvik::TableNote::Kind kind;
        std::size_t takenAt;  // the copy whose packet the note names
    };
    using Kind = tollvik::TableNote::Kind;
    // Only the last three copies are looked at. In the third case these are wrongCrc, at13,
    // wrongCrc: they do not agree, and their majority is wrongCrc, which fails. In the fifth they
    // are at13, at17, atCrc, whose majority passes, while one copy earlier the vote still gave
    // at13.
    const std::vector<Case> cases = {
        {"three unchanged copies", {wrongCrc, wrongCrc, wrongCrc}, true, Kind::TakenDespiteCrc, 2},
        {"two unchanged copies", {wrongCrc, wrongCrc}, false, Kind::TakenDespiteCrc, 0},
        {"unchanged copies not in a row",
         {wrongCrc, wrongCrc, at13, wrongCrc},
         false,
         Kind::TakenDespiteCrc,
         0},
        {"three copies damaged elsewhere", {at13, at17, atCrc}, true, Kind::TakenByMajority, 2},
        {"a majority only from the fourth copy on",
         {at13, at13, at17, atCrc},
         true,
         Kind::TakenByMajority,
         3},
        {"two the same and one other: their majority fails",
         {at13, at13, at17},
         false,
         Kind::TakenByMajority,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedTables t;
        t.section(0x0000, patSection(1, {{1, 0x1000}}).build());
        std::vector<std::uint64_t> offsets;
        for (const Bytes& copy : c.copies) {
            t.section(0x1000, copy);
            // A copy fits in one packet, so this is the offset of its own packet. The PAT is at 0
            // and the copies follow at 188, 376 and 564; a section taken at the third copy is
            // noted at 564.
            offsets.push_back(t.offset);
        }
        // Failures are counted as they arrive, whether or not a section is taken in the end, so
        // relaxed reading does not hide the damage from the statistics.
        EXPECT_EQ(t.tables.counters().sections.crcFailures, c.copies.size());
        if (!c.taken) {
            EXPECT_EQ(t.tables.pmt(1), nullptr);
            EXPECT_TRUE(t.tables.notes().empty());
            continue;
        }
        EXPECT_EQ(pidsOf(t.tables.pmt(1)), (std::vector<std::uint16_t>{0x100, 0x101}));
        const std::vector<tollvik::TableNote> notes = t.tables.notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].kind, c.kind);
        EXPECT_EQ(notes[0].program_number, 1);
        EXPECT_EQ(notes[0].count, c.copies.size()) << "every failing section of the PMT counts";
        EXPECT_EQ(notes[0].firstOffset, offsets[c.takenAt]);
    }
}

TEST(CapturedTables, AFailingPmtNeverDisplacesOneThatPassed) {
    using namespace psi_fixtures;
    const Bytes good = pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}}).build();
    Bytes other = pmtSection(1, 0x100, {}, {{0x1B, 0x1FF, {}}}, 4).build();
    other.back() ^= 1;
    CapturedTables t;
    t.section(0x0000, patSection(1, {{1, 0x1000}}).build());
    t.section(0x1000, good);
    // Four identical copies are more than the three that would be enough for a program without a
    // PMT, and their version 4 differs from the one in force. They are still not taken, since a
    // PMT that passed its CRC_32 stands.
    for (int i = 0; i < 4; ++i) t.section(0x1000, other);
    EXPECT_EQ(pidsOf(t.tables.pmt(1)), (std::vector<std::uint16_t>{0x100}));
    EXPECT_TRUE(t.tables.notes().empty());

    // One taken from unchanged failing copies gives way to one that passes,
    // and that is no change without a version.
    CapturedTables taken;
    taken.section(0x0000, patSection(1, {{1, 0x1000}}).build());
    for (int i = 0; i < 3; ++i) taken.section(0x1000, other);
    EXPECT_EQ(pidsOf(taken.tables.pmt(1)), (std::vector<std::uint16_t>{0x1FF}));
    // Same version 4 but another PID, and this time a good CRC_32. It replaces the doubtful PMT
    // without a ChangedWithoutVersion note, so the single note left is the one about taking the
    // failing copies.
    taken.section(0x1000, pmtSection(1, 0x100, {}, {{0x1B, 0x1FE, {}}}, 4).build());
    EXPECT_EQ(pidsOf(taken.tables.pmt(1)), (std::vector<std::uint16_t>{0x1FE}));
    ASSERT_EQ(taken.tables.notes().size(), 1u);
    EXPECT_EQ(taken.tables.notes()[0].kind, tollvik::TableNote::Kind::TakenDespiteCrc);

    // Without the relaxed reading (the fixed-PID walk) nothing failing is taken.
    CapturedTables strict(false);
    strict.section(0x0000, patSection(1, {{1, 0x1000}}).build());
    for (int i = 0; i < 4; ++i) strict.section(0x1000, other);
    EXPECT_EQ(strict.tables.pmt(1), nullptr);
}

// Recordings joined: the second one's PMT at the same version_number, other
// content. It is taken, and said once per table; its repeats change nothing.
TEST(CapturedTables, ContentChangedUnderTheSameVersionIsANewVersion) {
    using namespace psi_fixtures;
    CapturedTables t;
    const Bytes pat = patSection(1, {{1, 0x1000}}).build();
    const Bytes first = pmtSection(1, 0x100, {}, {{0x02, 0x100, {}}, {0x03, 0x101, {}}}).build();
    const Bytes second = pmtSection(1, 0x200, {}, {{0x1B, 0x200, {}}, {0x0F, 0x201, {}}}).build();
    t.section(0x0000, pat);
    // PAT and PMT are each sent twice before anything changes. With content compared as well as
    // version, this shows that identical repeats neither publish nor leave a note.
    t.section(0x1000, first);
    t.section(0x0000, pat);
    t.section(0x1000, first);
    const std::uint64_t before = t.tables.generation();
    EXPECT_TRUE(t.tables.notes().empty()) << "the same version and content is a repeat";

    t.section(0x1000, second);
    // Read before the next section moves the offset on. The note has to keep this first change,
    // although a second follows below.
    const std::uint64_t changedAt = t.offset;
    EXPECT_EQ(pidsOf(t.tables.pmt(1)), (std::vector<std::uint16_t>{0x200, 0x201}));
    EXPECT_EQ(t.tables.generation(), before + 1);
    t.section(0x1000, second);
    EXPECT_EQ(t.tables.generation(), before + 1);
    t.section(0x1000, first);
    EXPECT_EQ(pidsOf(t.tables.pmt(1)), (std::vector<std::uint16_t>{0x100, 0x101}));

    const std::vector<tollvik::TableNote> notes = t.tables.notes();
    // Two changes, first to second and back again, give one note with a count of 2. A long
    // recording that alternates between two contents thus adds to a number and not to a list.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].kind, tollvik::TableNote::Kind::ChangedWithoutVersion);
    EXPECT_EQ(notes[0].table_id, 0x02);
    EXPECT_EQ(notes[0].program_number, 1);
    EXPECT_EQ(notes[0].count, 2u);
    EXPECT_EQ(notes[0].firstOffset, changedAt);
}

// A PAT in two sections, one of them changed under the same version: the
// table is gathered anew, the unchanged section with it, and replaces the
// old whole.
TEST(CapturedTables, APatOfTwoSectionsChangedInOne) {
    using namespace psi_fixtures;
    Section pat0 = patSection(9, {{1, 0x1000}}, 3);
    Section pat1 = patSection(9, {{2, 0x1001}}, 3);
    pat0.lastSectionNumber = pat1.lastSectionNumber = 1;
    pat1.sectionNumber = 1;
    Section changed1 = patSection(9, {{3, 0x1003}}, 3);
    changed1.lastSectionNumber = changed1.sectionNumber = 1;
    CapturedTables t;
    t.section(0x0000, pat0.build());
    t.section(0x0000, pat1.build());
    ASSERT_NE(t.tables.pat(), nullptr);
    // Starts a new gathering that holds only section 1, while the old PAT stays in force with
    // program 2 on 0x1001. Replacing the section in place would mix two versions of the table.
    t.section(0x0000, changed1.build());
    EXPECT_EQ(t.tables.pat()->programs.size(), 2u) << "published when both sections are in";
    EXPECT_TRUE(t.tables.isTablePid(0x1001));
    t.section(0x0000, pat0.build());
    // The old and the new PAT both have two programs, so the count cannot show the exchange. The
    // program number and the two PID checks below do: 3 on 0x1003 has taken the place of 2 on
    // 0x1001.
    ASSERT_EQ(t.tables.pat()->programs.size(), 2u);
    EXPECT_EQ(t.tables.pat()->programs[1].program_number, 3);
    EXPECT_FALSE(t.tables.isTablePid(0x1001));
    EXPECT_TRUE(t.tables.isTablePid(0x1003));
    ASSERT_EQ(t.tables.notes().size(), 1u);
    EXPECT_EQ(t.tables.notes()[0].table_id, 0x00);

    // The fixed-PID walk's reading keeps the version in force.
    CapturedTables strict(false);
    strict.section(0x0000, pat0.build());
    strict.section(0x0000, pat1.build());
    strict.section(0x0000, changed1.build());
    strict.section(0x0000, pat0.build());
    EXPECT_EQ(strict.tables.pat()->programs[1].program_number, 2);
}

}  // namespace
