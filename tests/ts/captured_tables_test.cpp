// The table walk on tables as captures carry them: a PMT that fails its
// CRC_32 in every copy, recordings joined whose PMTs share a version_number,
// and the report's words for listed streams that gave no file (no packet,
// scrambled). Expected bytes are the payloads the fixtures carry.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "psi_fixtures.h"
#include "report/report_builder.h"
#include "run_helpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using fixtures::operator+;
using psi_fixtures::concat;
using tollvik::TableNote;

constexpr std::uint16_t kPmtPid = 0x1000;

// A bounded PES of the stream id, cut into packets of the PID.
void carryPes(std::vector<Bytes>& packets, std::uint16_t pid, std::uint8_t streamId, const Bytes& payload,
              std::uint8_t& counter, std::uint8_t scrambling = 0) {
    const Bytes pes =
        fixtures::Mpeg2Pes{.streamId = streamId, .ptsValue = 900000, .payload = payload}.build();
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        psi_fixtures::Packet packet;
        packet.pid = pid;
        packet.payloadUnitStart = at == 0;
        packet.scrambling = scrambling;
        packet.counter = counter;
        counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
        packet.payload.assign(pes.begin() + static_cast<std::ptrdiff_t>(at),
                              pes.begin() + static_cast<std::ptrdiff_t>(std::min(pes.size(), at + 184)));
        packets.push_back(packet.build());
    }
}

void carry(std::vector<Bytes>& packets, std::uint16_t pid, const Bytes& section, std::uint8_t& counter) {
    for (const Bytes& p : psi_fixtures::carrySections(pid, {section}, 183, counter)) {
        packets.push_back(p);
        counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
    }
}

struct Walked {
    fixtures::JobRun run;
    std::map<std::string, Bytes> files;  // by name, without the folder
    std::vector<tollvik::StreamRecord> records;
    std::string text;
    std::string json;
};

Walked walk(const std::vector<Bytes>& packets, int program = -1) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.ts"), concat(packets));
    tollvik::DemuxJob job;
    job.inputs = {dir.file("in.ts")};
    job.baseName = dir.file("Out");
    job.programTables = true;
    job.program = program;
    tollvik::ReportBuilder builder;
    builder.attach(job);
    Walked w;
    w.run = fixtures::runJob(job);
    builder.finish(job, w.run.outcome);
    w.records = builder.report().records();
    w.text = builder.report().text();
    w.json = builder.json(job, w.run.outcome, {});
    for (const std::string& name : dir.list())
        if (name != "in.ts") w.files[name] = fixtures::readFile(dir.file(name));
    return w;
}

// The PMT's copies, each followed by a PES of the AC-3 stream it lists on 0x101.
std::vector<Bytes> pmtCopiesThenPes(const std::vector<Bytes>& copies, const Bytes& audio) {
    std::vector<Bytes> packets;
    std::uint8_t patCounter = 0;
    std::uint8_t pmtCounter = 0;
    std::uint8_t audioCounter = 0;
    for (const Bytes& copy : copies) {
        carry(packets, 0, psi_fixtures::patSection(1, {{1, kPmtPid}}).build(), patCounter);
        carry(packets, kPmtPid, copy, pmtCounter);
        carryPes(packets, 0x101, 0xBD, audio, audioCounter);
    }
    return packets;
}

TEST(CapturedTablesWalk, APmtFailingItsCrcIsTakenFromItsCopiesAndItsStreamWritten) {
    const Bytes good = psi_fixtures::pmtSection(1, 0x101, {}, {{0x81, 0x101, {}}}).build();
    Bytes wrongCrc = good;
    wrongCrc.back() ^= 0x01;
    Bytes at13 = good;
    at13[13] ^= 0x40;  // the stream row's PID
    Bytes at15 = good;
    at15[15] ^= 0x40;  // its ES_info_length
    const Bytes audio = fixtures::counting(300, 7);

    // Taken at the third copy; the packets held before it go to the stream
    // too, so it starts at its first PES in the file.
    const Walked repeated = walk(pmtCopiesThenPes({wrongCrc, wrongCrc, wrongCrc, wrongCrc}, audio));
    EXPECT_EQ(repeated.files.at("Out_101.ac3"), audio + audio + audio + audio);
    ASSERT_EQ(repeated.run.outcome.tableNotes.size(), 1u);
    EXPECT_EQ(repeated.run.outcome.tableNotes[0].kind, TableNote::Kind::TakenDespiteCrc);
    EXPECT_EQ(repeated.run.outcome.tableNotes[0].count, 4u);
    EXPECT_EQ(repeated.run.outcome.tableCrcFailures, 4u);
    EXPECT_NE(repeated.json.find("\"pid\":257"), std::string::npos);

    const Walked voted = walk(pmtCopiesThenPes({at13, at15, wrongCrc}, audio));
    EXPECT_EQ(voted.files.at("Out_101.ac3"), audio + audio + audio);
    ASSERT_EQ(voted.run.outcome.tableNotes.size(), 1u);
    EXPECT_EQ(voted.run.outcome.tableNotes[0].kind, TableNote::Kind::TakenByMajority);

    // Copies that differ, whose majority is a copy that fails: nothing is taken.
    const Walked dropped = walk(pmtCopiesThenPes({at13, at13, at15}, audio));
    EXPECT_TRUE(dropped.files.empty());
    EXPECT_TRUE(dropped.run.outcome.tsStreams.empty());
    EXPECT_TRUE(dropped.run.outcome.tableNotes.empty());
}

// Two recordings joined: the second's PMT at version 0 too, listing other
// PIDs. Both recordings' streams are written, and the change is noted.
TEST(CapturedTablesWalk, JoinedRecordingsWithPmtsOfOneVersionGiveBothStreams) {
    const Bytes first = fixtures::counting(500, 1);
    const Bytes second = fixtures::counting(400, 2);
    std::vector<Bytes> packets;
    std::uint8_t pat = 0, pmt = 0, a = 0, b = 0;
    carry(packets, 0, psi_fixtures::patSection(1, {{1, kPmtPid}}).build(), pat);
    carry(packets, kPmtPid, psi_fixtures::pmtSection(1, 0x100, {}, {{0x81, 0x100, {}}}).build(), pmt);
    carryPes(packets, 0x100, 0xBD, first, a);
    const std::size_t joint = packets.size();
    pat = pmt = 9;  // the second recording's counters, a gap at the joint
    carry(packets, 0, psi_fixtures::patSection(1, {{1, kPmtPid}}).build(), pat);
    carry(packets, kPmtPid, psi_fixtures::pmtSection(1, 0x200, {}, {{0x03, 0x200, {}}}).build(), pmt);
    carryPes(packets, 0x200, 0xC0, second, b);

    const Walked w = walk(packets);
    EXPECT_EQ(w.files.at("Out_100.ac3"), first);
    EXPECT_EQ(w.files.at("Out_200.m2a"), second);
    ASSERT_EQ(w.run.outcome.tableNotes.size(), 1u);
    const TableNote& note = w.run.outcome.tableNotes[0];
    EXPECT_EQ(note.kind, TableNote::Kind::ChangedWithoutVersion);
    EXPECT_EQ(note.table_id, 0x02);
    EXPECT_EQ(note.count, 1u);
    EXPECT_EQ(note.firstOffset, 188 * (joint + 1)) << "the packet that ends the second PMT";
    EXPECT_NE(w.json.find("\"table_changes_unversioned\":1"), std::string::npos);
}

// The words for streams the PMT lists that got no file.
TEST(CapturedTablesReport, ListedStreamsWithoutAFile) {
    std::vector<Bytes> packets;
    std::uint8_t pat = 0, pmt1 = 0, pmt2 = 0;
    carry(packets, 0, psi_fixtures::patSection(1, {{1, kPmtPid}, {2, kPmtPid + 1}}).build(), pat);
    carry(packets, kPmtPid,
          psi_fixtures::pmtSection(1, 0x100, {},
                                   {{0x1B, 0x100, {}},
                                    {0x0F, 0x7A, {}},
                                    {0x99, 0x7B, {}},
                                    {0x81, 0x101, {}},
                                    {0x03, 0x102, {}},
                                    {0x99, 0x103, {}}})
              .build(),
          pmt1);
    carry(packets, kPmtPid + 1, psi_fixtures::pmtSection(2, 0x200, {}, {{0x81, 0x200, {}}}).build(), pmt2);
    std::uint8_t c100 = 0, c101 = 0, c102 = 0, c103 = 0, c200 = 0;
    carryPes(packets, 0x100, 0xE0, fixtures::counting(300), c100);
    carryPes(packets, 0x101, 0xBD, fixtures::counting(400), c101, 2);  // every packet scrambled
    carryPes(packets, 0x102, 0xC0, fixtures::counting(200), c102);     // its start only clear
    packets.back()[3] |= 0xC0;
    carryPes(packets, 0x103, 0xBD, fixtures::counting(100), c103);     // unknown stream_type, carried
    carryPes(packets, 0x200, 0xBD, fixtures::counting(100), c200, 3);  // scrambled, program not chosen
    // Two packets of 0x102: the second scrambled, its PES start clear.
    ASSERT_EQ(c102, 2);

    const Walked w = walk(packets, 1);
    struct Case {
        std::uint32_t key;
        tollvik::Omission omission;
        const char* line;  // the line's start, up to its timing
    };
    using tollvik::Omission;
    const Case cases[] = {
        {0x7A, Omission::NoPackets,
         "stream 7a (audio), listed in the PMT, no packet carried, program 1, stream_type 0x0f, AAC (ADTS) "
         "by "
         "its stream_type, no PTS"},
        {0x7B, Omission::NoPackets,
         "stream 7b (other), listed in the PMT, no packet carried, program 1, "
         "stream_type 0x99, no PTS"},
        {0x101, Omission::Scrambled,
         "stream 101 (ac3), scrambled: all 3 of its packets, program 1, stream_type 0x81, AC-3 by its "
         "stream_type, no PTS"},
        {0x103, Omission::NotExtracted, "stream 103 (other), not extracted: 1 packet, program 1"},
        {0x200, Omission::NotExtracted, "stream 200 (ac3), not extracted: 0 packets, program 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const tollvik::StreamRecord* record = nullptr;
        for (const tollvik::StreamRecord& r : w.records)
            if (r.key == c.key) record = &r;
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->omission, c.omission);
        EXPECT_NE(("\n" + w.text).find(std::string("\n") + c.line), std::string::npos) << w.text;
    }
    // A PES begun in the clear and gone on scrambled is read: not "scrambled".
    EXPECT_NE(w.text.find("Out_102.m2a"), std::string::npos) << w.text;
    EXPECT_NE(w.json.find("\"key\":\"7a\",\"kind\":\"audio\",\"file\":null,\"skipped\":\"no-packets\""),
              std::string::npos);
    EXPECT_NE(w.json.find("\"key\":\"101\",\"kind\":\"ac3\",\"file\":null,\"skipped\":\"scrambled\""),
              std::string::npos);
    EXPECT_NE(w.json.find("\"scrambled_packets\":3"), std::string::npos);
}

}  // namespace
