// The transport-stream walk that follows the program tables: streams found
// through the PAT and PMT, packet sizes, sync, PES assembly and the damage it
// counts. Expected bytes are the payloads the fixtures carry.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "byte_difference.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"
#include "psi_fixtures.h"
#include "report/report_builder.h"
#include "reference_reader.h"
#include "run_helpers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using psi_fixtures::concat;
using fixtures::operator+;

constexpr std::uint16_t kPmtPid = 0x1000;

Bytes pesBytes(std::uint8_t streamId, const Bytes& payload, bool bounded, std::uint64_t pts = 900000) {
    return fixtures::Mpeg2Pes{
        .streamId = streamId, .ptsValue = pts, .payload = payload, .unbounded = !bounded}
        .build();
}

// The PES bytes cut into packets of one PID, counting on from `counter`.
std::vector<Bytes> carryPes(std::uint16_t pid, const Bytes& pes, std::uint8_t& counter) {
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        psi_fixtures::Packet packet;
        packet.pid = pid;
        packet.payloadUnitStart = at == 0;
        packet.counter = counter;
        counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
        packet.payload.assign(pes.begin() + static_cast<std::ptrdiff_t>(at),
                              pes.begin() + static_cast<std::ptrdiff_t>(std::min(pes.size(), at + 184)));
        packets.push_back(packet.build());
    }
    return packets;
}

std::vector<Bytes> tables(const std::vector<psi_fixtures::PmtEntry>& streams, std::uint16_t program = 1) {
    std::vector<Bytes> packets =
        psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, {{program, kPmtPid}}).build()});
    for (const Bytes& packet : psi_fixtures::carrySections(
             kPmtPid, {psi_fixtures::pmtSection(program, 0x100, {}, streams).build()}))
        packets.push_back(packet);
    return packets;
}

struct TableRun : fixtures::JobRun {
    std::map<std::string, Bytes> files;  // by name, without the folder
};

TableRun runTables(const Bytes& input, int program = -1) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.ts"), input);
    tollvik::DemuxJob job;
    job.inputs = {dir.file("in.ts")};
    job.baseName = dir.file("Out");
    job.programTables = true;
    job.program = program;
    TableRun run;
    static_cast<fixtures::JobRun&>(run) = fixtures::runJob(job);
    for (const std::string& name : dir.list())
        if (name != "in.ts") run.files[name] = fixtures::readFile(dir.file(name));
    return run;
}

const tollvik::ListedStream* listed(const TableRun& run, std::uint16_t pid) {
    for (const tollvik::ListedStream& row : run.outcome.tsStreams)
        if (row.identity.key == pid) return &row;
    return nullptr;
}

const tollvik::StreamTally* stream(const TableRun& run, std::uint16_t pid) {
    const tollvik::ListedStream* row = listed(run, pid);
    return row != nullptr ? &row->tally : nullptr;
}

// Two streams: H.264 with unbounded PES on 0x100, AC-3 with bounded PES on 0x101.
struct TwoStreams {
    std::vector<Bytes> packets;
    Bytes video;
    Bytes audio;
};

TwoStreams twoStreams(int pesCount = 4) {
    TwoStreams s;
    s.packets = tables({{0x1B, 0x100, {}}, {0x81, 0x101, {}}, {0x99, 0x102, {}}});
    std::uint8_t videoCounter = 0;
    std::uint8_t audioCounter = 0;
    for (int i = 0; i < pesCount; ++i) {
        const Bytes video =
            fixtures::counting(1000 + 37 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        const Bytes audio = fixtures::counting(400, static_cast<std::uint8_t>(i + 3));
        for (const Bytes& packet : carryPes(0x100, pesBytes(0xE0, video, false), videoCounter))
            s.packets.push_back(packet);
        for (const Bytes& packet : carryPes(0x101, pesBytes(0xBD, audio, true), audioCounter))
            s.packets.push_back(packet);
        s.video.insert(s.video.end(), video.begin(), video.end());
        s.audio.insert(s.audio.end(), audio.begin(), audio.end());
    }
    return s;
}

void expectStreams(const TableRun& run, const TwoStreams& s) {
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.files.count("Out_100.h264"), 1u);
    ASSERT_EQ(run.files.count("Out_101.ac3"), 1u);
    EXPECT_EQ(fixtures::describeDifference(s.video, run.files.at("Out_100.h264")), "");
    EXPECT_EQ(fixtures::describeDifference(s.audio, run.files.at("Out_101.ac3")), "");
    EXPECT_EQ(run.files.size(), 2u) << "the unknown stream type is reported, not written";
}

TEST(TsTableWalk, StreamsComeFromThePmtWhateverTheirPids) {
    const TwoStreams s = twoStreams();
    const TableRun run = runTables(concat(s.packets));
    expectStreams(run, s);
    ASSERT_NE(stream(run, 0x102), nullptr);
    EXPECT_EQ(listed(run, 0x102)->identity.fileName, "");
    EXPECT_EQ(stream(run, 0x100)->pesPackets, 4u);
    EXPECT_TRUE(stream(run, 0x101)->hasPts);
    EXPECT_EQ(stream(run, 0x101)->firstPts, 900000u);
    EXPECT_EQ(run.outcome.packetSize, 188);
    EXPECT_FALSE(run.outcome.damage.any());
}

TEST(TsTableWalk, EveryPacketSizeGivesTheSameStreams) {
    const TwoStreams s = twoStreams();
    // A 0x47 in every byte of the prefixes, and in the parity.
    const std::vector<Bytes> prefixes = {
        {0x47, 0, 0, 0}, {0, 0x47, 0, 0}, {0, 0, 0x47, 0}, {0, 0, 0, 0x47}, {0x47, 0x47, 0x47, 0x47}};
    const struct {
        const char* what;
        Bytes input;
        int size;
    } cases[] = {
        {"188", concat(s.packets), 188},
        {"192 with 0x47 in the prefixes", psi_fixtures::withPrefixes(s.packets, prefixes), 192},
        {"204 with 0x47 parity", psi_fixtures::withParity(s.packets, 0x47), 204},
        {"junk in front", fixtures::counting(333) + concat(s.packets), 188},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TableRun run = runTables(c.input);
        expectStreams(run, s);
        EXPECT_EQ(run.outcome.packetSize, c.size);
    }
}

TEST(TsTableWalk, JunkBetweenPacketsIsSkippedAndCounted) {
    const TwoStreams s = twoStreams();
    std::vector<Bytes> packets = s.packets;
    const std::size_t at = packets.size() / 2;
    packets.insert(packets.begin() + static_cast<std::ptrdiff_t>(at), fixtures::counting(50));
    const TableRun run = runTables(concat(packets));
    expectStreams(run, s);
    EXPECT_EQ(run.outcome.damage.junkBytes, 50u);
    EXPECT_EQ(run.outcome.damage.firstJunkOffset, at * 188);
}

TEST(TsTableWalk, DroppedPacketsAreCountedAsContinuityGapsAndOtherStreamsStayExact) {
    TwoStreams s = twoStreams(8);
    // Drop the 3rd, 4th and 9th packet of the video PID.
    std::vector<Bytes> kept;
    int videoPackets = 0;
    const reference::ReadEnd end =
        reference::forEachTsPacket(concat(s.packets), 188, [&](const reference::TsPacket& p) {
            if (p.pid == 0x100) {
                ++videoPackets;
                if (videoPackets == 3 || videoPackets == 4 || videoPackets == 9) return;
            }
            kept.emplace_back(p.bytes.begin(), p.bytes.end());
        });
    ASSERT_EQ(end.error, "");
    const TableRun run = runTables(concat(kept));
    EXPECT_EQ(stream(run, 0x100)->continuityGaps, 3u);
    EXPECT_EQ(stream(run, 0x101)->continuityGaps, 0u);
    EXPECT_EQ(fixtures::describeDifference(s.audio, run.files.at("Out_101.ac3")), "");
}

TEST(TsTableWalk, ErrorAndScrambledPacketsAreSkippedAndCounted) {
    TwoStreams s = twoStreams();
    std::vector<Bytes> packets = s.packets;
    psi_fixtures::Packet error;
    error.pid = 0x101;
    error.transportError = true;
    error.payload = fixtures::repeat(0xEE, 184);
    psi_fixtures::Packet scrambled;
    scrambled.pid = 0x100;
    scrambled.scrambling = 2;
    scrambled.counter = 0;  // a duplicate of nothing: counted as scrambled only
    scrambled.payload = fixtures::repeat(0xCC, 184);
    packets.insert(packets.begin() + 3, error.build());
    const TableRun run = runTables(concat(packets) + scrambled.build());
    expectStreams(run, s);
    EXPECT_EQ(stream(run, 0x101)->errorPackets, 1u);
    EXPECT_EQ(stream(run, 0x100)->scrambledPackets, 1u);
}

TEST(TsTableWalk, OneProgramCanBeChosen) {
    std::vector<Bytes> packets =
        psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, {{1, 0x1000}, {2, 0x1001}}).build()});
    for (const Bytes& p : psi_fixtures::carrySections(
             0x1000, {psi_fixtures::pmtSection(1, 0x100, {}, {{0x1B, 0x100, {}}}).build()}))
        packets.push_back(p);
    for (const Bytes& p : psi_fixtures::carrySections(
             0x1001, {psi_fixtures::pmtSection(2, 0x200, {}, {{0x0F, 0x200, {}}}).build()}))
        packets.push_back(p);
    std::uint8_t c1 = 0;
    std::uint8_t c2 = 0;
    for (const Bytes& p : carryPes(0x100, pesBytes(0xE0, fixtures::counting(500), false), c1))
        packets.push_back(p);
    for (const Bytes& p : carryPes(0x200, pesBytes(0xC0, fixtures::counting(300), true), c2))
        packets.push_back(p);
    const Bytes input = concat(packets);

    const TableRun all = runTables(input);
    EXPECT_EQ(all.files.size(), 2u);
    const TableRun second = runTables(input, 2);
    ASSERT_EQ(second.files.size(), 1u);
    EXPECT_EQ(fixtures::describeDifference(fixtures::counting(300), second.files.at("Out_200.aac")), "");
}

TEST(TsTableWalk, PgsSegmentsGetTheirSupHeaders) {
    std::vector<Bytes> packets = tables({{0x90, 0x1200, {}}});
    // Two segments in one PES: a presentation composition and an end segment.
    const Bytes segments = {0x16, 0x00, 0x03, 1, 2, 3, 0x80, 0x00, 0x00};
    std::uint8_t counter = 0;
    for (const Bytes& p : carryPes(0x1200, pesBytes(0xBD, segments, true, 0x123456789), counter))
        packets.push_back(p);
    const TableRun run = runTables(concat(packets));
    // "PG", the low 32 bits of PTS and DTS (no DTS: the PTS), then the segment.
    const Bytes header = {'P', 'G', 0x23, 0x45, 0x67, 0x89, 0x23, 0x45, 0x67, 0x89};
    const Bytes expected = header + Bytes{0x16, 0x00, 0x03, 1, 2, 3} + header + Bytes{0x80, 0x00, 0x00};
    ASSERT_EQ(run.files.count("Out_1200.sup"), 1u);
    EXPECT_EQ(fixtures::describeDifference(expected, run.files.at("Out_1200.sup")), "");
}

TEST(TsTableWalk, APesThatRunsPastItsLengthIsCutThereAndCounted) {
    std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
    Bytes pes = pesBytes(0xBD, fixtures::counting(100), true);
    const Bytes extra = fixtures::repeat(0x99, 20);  // after the stated end, in the same packet
    pes.insert(pes.end(), extra.begin(), extra.end());
    std::uint8_t counter = 0;
    for (const Bytes& p : carryPes(0x101, pes, counter)) packets.push_back(p);
    const TableRun run = runTables(concat(packets));
    EXPECT_EQ(fixtures::describeDifference(fixtures::counting(100), run.files.at("Out_101.ac3")), "");
    EXPECT_EQ(stream(run, 0x101)->pesDamage, 1u);
}

}  // namespace

namespace {

// The fixed-PID walk on 192-byte packets takes a 0x47 in a prefix for a
// packet start; the packet behind it is lost, and the run counts it.
TEST(FixedPidWalk, CountsThePacketsLostToA47InAPrefix) {
    std::vector<Bytes> packets;
    for (std::uint8_t i = 0; i < 10; ++i) {
        psi_fixtures::Packet packet;
        packet.pid = 0xE0;
        packet.counter = i;
        packet.payload = fixtures::repeat(0x11, 184);
        packets.push_back(packet.build());
    }
    std::vector<Bytes> prefixes(10, Bytes{0, 0, 0, 0});
    // A header with payload: 188 bytes from the prefix on, so the real packet is gone.
    prefixes[3] = {0x47, 0x00, 0xE0, 0x10};
    // adaptation_field_control 0 in the bogus header: 4 bytes, then the real one.
    prefixes[5] = {0x47, 0x00, 0x00, 0x00};
    // The bogus header takes the real sync byte: that packet is gone.
    prefixes[7] = {0, 0, 0x47, 0};
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.m2ts"), psi_fixtures::withPrefixes(packets, prefixes));
    tollvik::DemuxJob job;
    job.inputs = {dir.file("in.m2ts")};
    job.baseName = dir.file("Out");
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    tollvik::DemuxOutcome outcome;
    ASSERT_EQ(tollvik::demuxWith(reader, sinks, job, outcome), 0);
    EXPECT_EQ(outcome.packetSize, 192);
    EXPECT_EQ(outcome.prefixPacketsLost, 2u);

    job.programTables = true;  // no tables here: nothing is written, and nothing is lost
    ASSERT_EQ(tollvik::demuxWith(reader, sinks, job, outcome), 0);
    EXPECT_EQ(outcome.prefixPacketsLost, 0u);
    EXPECT_EQ(outcome.packetSize, 192);
}

// Every stream the tables list has a slot of its own, however many there are:
// two programs of 200 streams each, and the 380th carries a PES packet.
TEST(TsTableWalk, StreamsPastTheProgramStreamKeysAreWritten) {
    std::vector<Bytes> packets = psi_fixtures::carrySections(
        0,
        {psi_fixtures::patSection(1, {{1, kPmtPid}, {2, static_cast<std::uint16_t>(kPmtPid + 1)}}).build()});
    for (const std::uint16_t program : {std::uint16_t{1}, std::uint16_t{2}}) {
        std::vector<psi_fixtures::PmtEntry> rows;
        for (std::uint16_t i = 0; i < 200; ++i)
            rows.push_back({0x02, static_cast<std::uint16_t>(0x200 + (program - 1) * 200 + i), {}});
        for (const Bytes& packet :
             psi_fixtures::carrySections(static_cast<std::uint16_t>(kPmtPid + program - 1),
                                         {psi_fixtures::pmtSection(program, 0x1FFF, {}, rows).build()}))
            packets.push_back(packet);
    }
    const Bytes payload = fixtures::counting(100);
    std::uint8_t counter = 0;
    for (const Bytes& packet : carryPes(0x200 + 379, pesBytes(0xE0, payload, true), counter))
        packets.push_back(packet);
    const TableRun run = runTables(concat(packets));
    EXPECT_EQ(run.outcome.tsStreams.size(), 400u);
    ASSERT_EQ(run.files.count("Out_37b.m2v"), 1u);
    EXPECT_EQ(fixtures::describeDifference(payload, run.files.at("Out_37b.m2v")), "");
    EXPECT_EQ(run.files.size(), 1u);
}

// The report takes what a stream is from its identity, also for a stream the
// walk met no packet of, and lists the files a run wrote whichever walk wrote them.
tollvik::ReportBuilder reportOf(tollvik::DemuxJob job, fixtures::JobRun& run) {
    tollvik::ReportBuilder builder;
    builder.attach(job);
    run = fixtures::runJob(job);
    builder.finish(job, run.outcome);
    return builder;
}

const tollvik::StreamRecord* recordOf(const std::vector<tollvik::StreamRecord>& records, std::uint32_t key) {
    for (const tollvik::StreamRecord& r : records)
        if (r.key == key) return &r;
    return nullptr;
}

TEST(TsTableWalkReport, AStreamWithoutPacketsHasTheKindOfItsPmtRow) {
    std::vector<Bytes> packets = tables({{0x1B, 0x100, {}}, {0x0F, 0x7A, {}}, {0x06, 0x7B, {}}});
    std::uint8_t counter = 0;
    for (const Bytes& packet : carryPes(0x100, pesBytes(0xE0, fixtures::counting(500), false), counter))
        packets.push_back(packet);
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.ts"), concat(packets));
    tollvik::DemuxJob job;
    job.inputs = {dir.file("in.ts")};
    job.baseName = dir.file("Out");
    job.programTables = true;
    fixtures::JobRun run;
    const tollvik::ReportBuilder builder = reportOf(job, run);
    const auto records = builder.report().records();
    ASSERT_NE(recordOf(records, 0x7A), nullptr);
    EXPECT_EQ(recordOf(records, 0x7A)->kind, tollvik::StreamKind::Audio) << "stream_type 0x0F is AAC";
    EXPECT_EQ(recordOf(records, 0x7A)->packets, 0u);
    EXPECT_EQ(recordOf(records, 0x7A)->transport.streamType, 0x0F);
    EXPECT_EQ(recordOf(records, 0x7B)->kind, tollvik::StreamKind::Other) << "private data, no descriptor";
    ASSERT_NE(recordOf(records, 0x100), nullptr);
    EXPECT_EQ(recordOf(records, 0x100)->kind, tollvik::StreamKind::Video);
    EXPECT_EQ(recordOf(records, 0x100)->file, dir.file("Out_100.h264"));
}

TEST(TsTableWalkReport, AProgramStreamRunWithTheTablesOptionReportsItsFiles) {
    const Bytes source = fixtures::mpeg2Pack() +
                         fixtures::Mpeg2Pes{.payload = fixtures::counting(300)}.build() + fixtures::endCode();
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.mpg"), source);
    tollvik::DemuxJob job;
    job.inputs = {dir.file("in.mpg")};
    job.baseName = dir.file("Out");
    job.programTables = true;  // read through the tables, were it a transport stream
    fixtures::JobRun run;
    const tollvik::ReportBuilder builder = reportOf(job, run);
    ASSERT_EQ(run.outcome.outputs.size(), 1u);
    const auto records = builder.report().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, dir.file("Out_e0.m2v"));
    EXPECT_EQ(records[0].bytes, 300u);
    EXPECT_EQ(records[0].omission, tollvik::Omission::None);
}

}  // namespace
