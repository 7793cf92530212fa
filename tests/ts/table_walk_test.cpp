// The transport-stream walk that follows the program tables: streams found
// through the PAT and PMT, packet sizes, sync, PES assembly and the damage it
// counts. Expected bytes are the payloads the fixtures carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "byte_difference.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"
#include "psi_fixtures.h"
#include "reference_reader.h"
#include "report/report_builder.h"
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

using psi_fixtures::carryPes;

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

// The inputs read as one source, each its own file ("in1.ts", ...).
TableRun runTables(const std::vector<Bytes>& inputs, int program = -1) {
    fixtures::TempDir dir;
    tollvik::DemuxJob job;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = "in" + std::to_string(i + 1) + ".ts";
        fixtures::writeFile(dir.file(name), inputs[i]);
        job.inputs.push_back(dir.file(name));
    }
    job.baseName = dir.file("Out");
    job.programTables = true;
    job.program = program;
    TableRun run;
    static_cast<fixtures::JobRun&>(run) = fixtures::runJob(job);
    for (const std::string& name : dir.list())
        if (!name.starts_with("in")) run.files[name] = fixtures::readFile(dir.file(name));
    return run;
}

TableRun runTables(const Bytes& input, int program = -1) {
    return runTables(std::vector<Bytes>{input}, program);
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

// One packet of a PID, its payload as given (adaptation-field stuffing in
// front of a short one).
Bytes packetOf(std::uint16_t pid, const Bytes& payload, std::uint8_t& counter, bool start = false) {
    psi_fixtures::Packet packet;
    packet.pid = pid;
    packet.payloadUnitStart = start;
    packet.counter = counter;
    counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
    packet.payload = payload;
    return packet.build();
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

TEST(TsTableWalk, APesHeaderSplitAcrossPacketsIsGatheredWhereverTheCutFalls) {
    const Bytes payload = fixtures::counting(300, 9);
    const Bytes pes = pesBytes(0xBD, payload, true, 0x123456789);  // a 14-byte header
    for (std::size_t cut = 1; cut <= 15; ++cut) {
        SCOPED_TRACE("the first packet holds " + std::to_string(cut) + " bytes of the PES");
        std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
        std::uint8_t counter = 0;
        packets.push_back(packetOf(0x101, slice(pes, 0, cut), counter, true));
        for (std::size_t at = cut; at < pes.size(); at += 184)
            packets.push_back(packetOf(0x101, slice(pes, at, at + 184), counter));
        const TableRun run = runTables(concat(packets));
        ASSERT_EQ(run.files.count("Out_101.ac3"), 1u);
        EXPECT_EQ(fixtures::describeDifference(payload, run.files.at("Out_101.ac3")), "");
        const tollvik::StreamTally* info = stream(run, 0x101);
        EXPECT_EQ(info->pesPackets, 1u);
        EXPECT_EQ(info->firstPts, 0x123456789u);
        EXPECT_EQ(info->pesDamage, 0u);
        EXPECT_EQ(info->bytesSkipped, 0u);
    }
}

// Payload bytes that a stream's packets carry but that are not delivered are
// counted for it, from the first such packet on; what is delivered stays exact.
TEST(TsTableWalk, PayloadNotDeliveredIsCountedAsSkipped) {
    const Bytes first = fixtures::counting(200, 3);
    const Bytes second = fixtures::counting(150, 7);
    const Bytes firstPes = pesBytes(0xBD, first, true);
    const Bytes secondPes = pesBytes(0xBD, second, true);
    Bytes badPrefix = pesBytes(0xBD, fixtures::counting(60), true);
    badPrefix[2] = 0x02;
    const Bytes stuffing = fixtures::repeat(0xFF, 20);
    const Bytes filler = fixtures::repeat(0xCC, 184);

    const struct {
        const char* what;
        // The packets of PID 0x101 between the two good PES packets.
        std::function<std::vector<Bytes>(std::uint8_t&)> damage;
        std::uint64_t skipped;
        bool damaged;   // counted as a broken PES packet
        Bytes between;  // delivered between the two payloads
    } cases[] = {
        {"an error packet",
         [&](std::uint8_t& counter) {
             psi_fixtures::Packet p;
             p.pid = 0x101;
             p.transportError = true;
             p.counter = counter;  // not counted on: skipped before the counter is checked
             p.payload = filler;
             return std::vector<Bytes>{p.build()};
         },
         184,
         false,
         {}},
        {"a scrambled packet",
         [&](std::uint8_t& counter) {
             psi_fixtures::Packet p;
             p.pid = 0x101;
             p.scrambling = 2;
             p.counter = counter;
             counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
             p.payload = filler;
             return std::vector<Bytes>{p.build()};
         },
         184,
         false,
         {}},
        {"payload after a PES's end, in a packet of its own",
         [&](std::uint8_t& counter) { return std::vector<Bytes>{packetOf(0x101, filler, counter)}; },
         184,
         true,
         {}},
        {"a bad start code prefix",
         [&](std::uint8_t& counter) { return carryPes(0x101, badPrefix, counter); },
         badPrefix.size(),
         true,
         {}},
        {"stuffing after the stated end in the same packet",
         [&](std::uint8_t& counter) {
             return std::vector<Bytes>{
                 packetOf(0x101, pesBytes(0xBD, fixtures::counting(30, 5), true) + stuffing, counter, true)};
         },
         20, true, fixtures::counting(30, 5)},
        {"a header that never completes",
         [&](std::uint8_t& counter) {
             return std::vector<Bytes>{packetOf(0x101, slice(firstPes, 0, 8), counter, true)};
         },
         8,
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
        std::uint8_t counter = 0;
        for (const Bytes& p : carryPes(0x101, firstPes, counter)) packets.push_back(p);
        const std::size_t damageAt = packets.size() * 188;
        for (const Bytes& p : c.damage(counter)) packets.push_back(p);
        for (const Bytes& p : carryPes(0x101, secondPes, counter)) packets.push_back(p);
        const TableRun run = runTables(concat(packets));
        EXPECT_EQ(fixtures::describeDifference(first + c.between + second, run.files.at("Out_101.ac3")), "");
        const tollvik::StreamTally* info = stream(run, 0x101);
        EXPECT_EQ(info->bytesSkipped, c.skipped);
        EXPECT_EQ(info->firstSkipOffset, damageAt);
        EXPECT_EQ(info->pesDamage, c.damaged ? 1u : 0u);
        EXPECT_EQ(info->continuityGaps, 0u);
    }
}

// A PES whose PES_packet_length disagrees with the data before the next
// start (a length past 65,535 that overflowed, an encoder one byte off) is
// taken to that start, as ffmpeg's stream copy takes it, and counted;
// stuffing after a right length and a PES cut short keep their ends.
TEST(TsTableWalk, APesWhoseStatedLengthDisagreesIsTakenToTheNextStart) {
    const Bytes payload = fixtures::counting(600, 4);
    const Bytes next = fixtures::counting(150, 8);
    // PES_packet_length as the header states it, for `payload`.
    const auto withLength = [&](std::size_t statedPayload) {
        Bytes pes = pesBytes(0xE0, payload, true);
        const std::size_t length = statedPayload + (pes.size() - payload.size()) - 6;
        pes[4] = static_cast<std::uint8_t>(length >> 8);
        pes[5] = static_cast<std::uint8_t>(length);
        return pes;
    };
    Bytes overflowed = withLength(payload.size());
    overflowed[4] = 0;
    overflowed[5] = 2;  // 65,538 as 16 bits: it ends inside the header
    const struct {
        const char* what;
        Bytes pes;  // of `payload`, carried from a packet start
        Bytes written;
        bool disagrees;
        std::uint64_t skipped;
    } cases[] = {
        {"one byte short", withLength(payload.size() - 1), payload, true, 0},
        {"ending inside a packet of the middle", withLength(250), payload, true, 0},
        {"ending inside the header", overflowed, payload, true, 0},
        {"right, then stuffing", withLength(payload.size()) + fixtures::repeat(0xFF, 30), payload, false, 30},
        {"longer than its data", withLength(payload.size() + 40), payload, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> packets = tables({{0x1B, 0x100, {}}});
        std::uint8_t counter = 0;
        for (const Bytes& p : carryPes(0x100, c.pes, counter)) packets.push_back(p);
        for (const Bytes& p : carryPes(0x100, pesBytes(0xE0, next, true), counter)) packets.push_back(p);
        const TableRun run = runTables(concat(packets));
        ASSERT_EQ(run.files.count("Out_100.h264"), 1u);
        EXPECT_EQ(fixtures::describeDifference(c.written + next, run.files.at("Out_100.h264")), "");
        const tollvik::StreamTally* info = stream(run, 0x100);
        EXPECT_EQ(info->lengthDisagrees, c.disagrees ? 1u : 0u);
        EXPECT_EQ(info->firstLengthDisagreesOffset, c.disagrees ? 2 * 188u : 0u);
        EXPECT_EQ(info->pesDamage, 1u);
        EXPECT_EQ(info->bytesSkipped, c.skipped);
    }
}

// A PMT long enough for three packets; `last` is the PID of its last stream.
Bytes longPmt(std::uint16_t last) {
    std::vector<psi_fixtures::PmtEntry> entries;
    for (std::uint16_t pid = 0x200; pid < 0x250; ++pid) entries.push_back({0x81, pid, {}});
    entries.push_back({0x81, last, {}});
    return psi_fixtures::pmtSection(1, 0x200, {}, entries).build();
}

std::vector<Bytes> pmtPackets(const Bytes& section, std::uint8_t firstCounter) {
    return psi_fixtures::carrySections(kPmtPid, {section}, 183, firstCounter);
}

bool lists(const TableRun& run, std::uint16_t pid) { return stream(run, pid) != nullptr; }

// The packets of a table PID are checked for continuity like those of the
// streams: a gap drops the section in progress, whose bytes are missing,
// and a repeated packet is passed over.
TEST(TsTableWalk, TablePacketsAreCheckedForContinuity) {
    const Bytes pmt = longPmt(0x300);
    // The same PMT but for its last stream: its first packet is the same.
    const Bytes other = longPmt(0x301);
    const std::vector<Bytes> pmtCopy = pmtPackets(pmt, 0);
    const std::vector<Bytes> otherCopy = pmtPackets(other, 0);
    ASSERT_EQ(pmtCopy.size(), 3u);
    ASSERT_EQ(pmtCopy[0], otherCopy[0]);
    ASSERT_EQ(pmtCopy[1], otherCopy[1]);
    const Bytes pat =
        concat(psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, {{1, kPmtPid}}).build()}));

    // The first two packets, then the other PMT's third where the PMT's own
    // third was lost (counter 3 after 1): they would make a good section.
    const Bytes gap = pat + pmtCopy[0] + pmtCopy[1] + pmtPackets(other, 1)[2] + concat(pmtPackets(pmt, 4));
    const TableRun afterGap = runTables(gap);
    EXPECT_TRUE(lists(afterGap, 0x300)) << "the later whole copy is read";
    EXPECT_FALSE(lists(afterGap, 0x301)) << "a section that lost bytes was taken";

    // A repeat of the second packet (the same counter): the PMT is read.
    const Bytes repeated = pat + pmtCopy[0] + pmtCopy[1] + pmtCopy[1] + pmtCopy[2];
    const TableRun afterRepeat = runTables(repeated);
    EXPECT_TRUE(lists(afterRepeat, 0x300)) << "the repeated packet was taken into the section";

    // The same input through the fixed-PID walk, which lists the tables it reads.
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.ts"), gap);
    tollvik::DemuxJob job;
    job.inputs = {dir.file("in.ts")};
    job.baseName = dir.file("Out");
    const fixtures::JobRun fixed = fixtures::runJob(job);
    const auto listed = [&](std::uint16_t pid) {
        return std::any_of(fixed.outcome.tsStreams.begin(), fixed.outcome.tsStreams.end(),
                           [&](const tollvik::ListedStream& row) { return row.identity.key == pid; });
    };
    EXPECT_TRUE(listed(0x300));
    EXPECT_FALSE(listed(0x301));
}

// A source that ends inside its last packet: the part is dropped, with no
// padding, as ffmpeg's stream copy of such a file drops it
// (PmtInterop.ASourceCutInsideItsLastPacketGivesFfmpegsCopy compares the two);
// it is counted as junk, and the payload bytes it holds as skipped for its stream.
TEST(TsTableWalk, ASourceCutInsideItsLastPacketDropsThePart) {
    const Bytes payload = fixtures::counting(600, 11);
    std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
    std::uint8_t counter = 0;
    for (const Bytes& p : carryPes(0x101, pesBytes(0xBD, payload, true), counter)) packets.push_back(p);
    // The last packet: 20 bytes of adaptation field, then 164 of payload.
    const Bytes whole = concat(packets);
    const std::size_t lastAt = whole.size() - 188;
    Bytes lastPayload;
    reference::forEachTsPacket(std::span(whole).subspan(lastAt), 188, [&](const reference::TsPacket& packet) {
        lastPayload.assign(packet.payload.begin(), packet.payload.end());
    });
    const std::size_t lastStart = 188 - lastPayload.size();
    ASSERT_GT(lastStart, 5u) << "the last packet has an adaptation field";
    const Bytes delivered = slice(payload, 0, payload.size() - lastPayload.size());
    for (const std::size_t have : {std::size_t{1}, std::size_t{4}, std::size_t{5}, lastStart, lastStart + 1,
                                   std::size_t{100}, std::size_t{187}}) {
        SCOPED_TRACE("the source ends " + std::to_string(have) + " bytes into its last packet");
        const TableRun run = runTables(slice(whole, 0, lastAt + have));
        EXPECT_EQ(fixtures::describeDifference(delivered, run.files.at("Out_101.ac3")), "");
        EXPECT_EQ(run.outcome.damage.junkBytes, have);
        EXPECT_EQ(run.outcome.damage.firstJunkOffset, lastAt);
        EXPECT_EQ(run.outcome.damage.zeroFilledBytes, 0u);
        const tollvik::StreamTally* info = stream(run, 0x101);
        EXPECT_EQ(info->bytesSkipped, have > lastStart ? have - lastStart : 0u);
        EXPECT_EQ(info->pesDamage, 1u) << "the PES ended short";
    }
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

// What a capture's receiver leaves in it is no gap and no damage: an error
// packet with its own counter (the next counter follows it), and null
// packets whatever their adaptation field says.
TEST(TsTableWalk, ErrorAndNullPacketsAreNoGapsAndNoDamage) {
    const Bytes first = fixtures::counting(400, 3);
    std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
    std::uint8_t counter = 0;
    for (const Bytes& p : carryPes(0x101, pesBytes(0xBD, first, true), counter)) packets.push_back(p);
    psi_fixtures::Packet error;
    error.pid = 0x101;
    error.transportError = true;
    error.counter = counter;  // its own: the next packet has the one after
    counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
    error.payload = fixtures::repeat(0xCC, 184);
    packets.push_back(error.build());
    // A null packet whose adaptation_field_length (255) runs past the packet.
    Bytes null = {0x47, 0x1F, 0xFF, 0x30, 0xFF};
    null.resize(188, 0xFF);
    packets.push_back(null);
    const Bytes second = fixtures::counting(300, 9);
    for (const Bytes& p : carryPes(0x101, pesBytes(0xBD, second, true), counter)) packets.push_back(p);

    const TableRun run = runTables(concat(packets));
    EXPECT_EQ(run.files.at("Out_101.ac3"), first + second);
    const tollvik::StreamTally* info = stream(run, 0x101);
    EXPECT_EQ(info->errorPackets, 1u);
    EXPECT_EQ(info->continuityGaps, 0u);
    EXPECT_EQ(run.outcome.damage.overrunPackets, 0u);
    // A packet missing after it is still a gap: the first of the second PES.
    std::vector<Bytes> lost = packets;
    lost.erase(lost.end() - 2);
    const TableRun lossy = runTables(concat(lost));
    EXPECT_EQ(stream(lossy, 0x101)->continuityGaps, 1u);
}

// Table sections whose CRC_32 fails are counted for the warning.
TEST(TsTableWalk, TableSectionsFailingTheirCrcAreCounted) {
    std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
    // Spoil a byte inside the PMT section: current_next_indicator, which its CRC_32 covers.
    Bytes& pmtPacket = packets.back();
    pmtPacket[10] ^= 0x01;
    const TableRun run = runTables(concat(packets));
    EXPECT_GE(run.outcome.tableCrcFailures, 1u);
    EXPECT_GE(run.outcome.tableSections, 2u);
}

// A service's name comes whenever the SDT comes, after the PMT too.
TEST(TsTableWalk, AnSdtAfterThePmtStillNamesTheService) {
    std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
    std::uint8_t counter = 0;
    for (const Bytes& p : carryPes(0x101, pesBytes(0xBD, fixtures::counting(100), true), counter))
        packets.push_back(p);
    // service_descriptor 0x48: type 1, no provider, the name "News".
    const Bytes service = {0x48, 0x07, 0x01, 0x00, 0x04, 'N', 'e', 'w', 's'};
    for (const Bytes& p :
         psi_fixtures::carrySections(0x11, {psi_fixtures::sdtSection(1, 1, {{1, service}}).build()}))
        packets.push_back(p);
    const TableRun run = runTables(concat(packets));
    const tollvik::ListedStream* listed = nullptr;
    for (const tollvik::ListedStream& s : run.outcome.tsStreams)
        if (s.identity.key == 0x101) listed = &s;
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->identity.transport.serviceName, "News");
}

// --- packets before the tables, packet sizes and stream types that change --------

// Appends the PES packets of `payloads` on one PID, each PES unbounded.
void appendPes(std::vector<Bytes>& packets, std::uint16_t pid, const std::vector<Bytes>& payloads,
               std::uint8_t& counter, std::uint8_t streamId = 0xE0) {
    for (const Bytes& payload : payloads)
        for (const Bytes& p : carryPes(pid, pesBytes(streamId, payload, false), counter))
            packets.push_back(p);
}

// A capture cut from a running stream: its packets before the first PAT and
// PMT are held and handed to their streams once the PMT lists them, so every
// stream starts at its first PES in the file; the part of a PES in front of
// it is damage as before, and a PID no table lists costs nothing.
TEST(TsTableWalk, PacketsBeforeTheTablesGoToTheStreamsTheyListLater) {
    const Bytes early = fixtures::counting(700, 1);
    const Bytes late = fixtures::counting(500, 2);
    const Bytes audio = fixtures::counting(300, 3);
    std::vector<Bytes> packets;
    std::uint8_t video = 0;
    std::uint8_t other = 0;
    std::uint8_t sound = 5;
    // The tail of a PES whose start the cut took away, then a whole one.
    packets.push_back(packetOf(0x100, fixtures::repeat(0x33, 184), video));
    appendPes(packets, 0x100, {early}, video);
    appendPes(packets, 0x300, {fixtures::counting(400)}, other);  // listed nowhere
    for (const Bytes& p : carryPes(0x101, pesBytes(0xBD, audio, true), sound)) packets.push_back(p);
    const std::size_t tablesAt = packets.size();
    for (const Bytes& p : tables({{0x1B, 0x100, {}}, {0x81, 0x101, {}}})) packets.push_back(p);
    appendPes(packets, 0x100, {late}, video);
    appendPes(packets, 0x300, {fixtures::counting(400)}, other);
    ASSERT_GT(tablesAt, 6u);

    const TableRun run = runTables(concat(packets));
    EXPECT_EQ(fixtures::describeDifference(early + late, run.files.at("Out_100.h264")), "");
    EXPECT_EQ(fixtures::describeDifference(audio, run.files.at("Out_101.ac3")), "");
    const tollvik::StreamTally* info = stream(run, 0x100);
    EXPECT_EQ(info->pesPackets, 2u);
    EXPECT_EQ(info->bytesSkipped, 184u);
    EXPECT_EQ(info->firstSkipOffset, 0u);
    EXPECT_EQ(info->continuityGaps, 0u);
    EXPECT_EQ(stream(run, 0x101)->pesDamage, 0u);
    EXPECT_EQ(stream(run, 0x300), nullptr);
    EXPECT_FALSE(run.outcome.damage.any());
    EXPECT_EQ(run.files.size(), 2u);
}

// The hold keeps 16 MiB of packets: past it the oldest go, and those of a PID
// that comes to be listed are counted, from the first that went; a PID no
// table lists is not the streams' loss.
TEST(TsTableWalk, PacketsHeldPastTheBoundAreDroppedAndCounted) {
    constexpr std::size_t kHeld = (16u << 20) / 188;  // packets the hold keeps
    std::vector<Bytes> packets;
    std::uint8_t unlisted = 0;
    std::uint8_t video = 0;
    for (int i = 0; i < 40; ++i)
        packets.push_back(packetOf(0x300, fixtures::repeat(0x44, 184), unlisted, i == 0));
    // A PES of 30 packets that goes at the bound, then one of kHeld - 80 that stays.
    appendPes(packets, 0x100, {fixtures::counting(30 * 184 - 14, 6)}, video);
    const Bytes kept = fixtures::counting((kHeld - 80) * 184 - 14, 7);
    appendPes(packets, 0x100, {kept}, video);
    ASSERT_EQ(packets.size(), kHeld - 10);
    // 80 more: 70 over the bound, the first 40 packets of 0x300 and the 30 of the first PES.
    for (int i = 0; i < 80; ++i) packets.push_back(packetOf(0x300, fixtures::repeat(0x45, 184), unlisted));
    const Bytes later = fixtures::counting(900, 8);
    for (const Bytes& p : tables({{0x1B, 0x100, {}}})) packets.push_back(p);
    appendPes(packets, 0x100, {later}, video);

    const TableRun run = runTables(concat(packets));
    EXPECT_EQ(fixtures::describeDifference(kept + later, run.files.at("Out_100.h264")), "");
    EXPECT_EQ(run.outcome.damage.heldBytesDropped, 30u * 188);
    EXPECT_EQ(run.outcome.damage.firstHeldDropOffset, 40u * 188);
    const tollvik::StreamTally* info = stream(run, 0x100);
    EXPECT_EQ(info->continuityGaps, 0u);
    EXPECT_EQ(info->pesPackets, 2u);
    EXPECT_EQ(info->bytesSkipped, 0u);
}

// A new PMT version that gives a PID another stream_type: the stream so far
// is closed whole in its file, the new one goes on in "<name>-2.<ext>", and
// the report lists both.
TEST(TsTableWalk, AStreamTypeChangedByANewPmtVersionGoesOnInAFileOfItsOwn) {
    const Bytes ac3 = fixtures::counting(400, 1);
    const Bytes aac = fixtures::counting(300, 2);
    std::vector<Bytes> packets = tables({{0x81, 0x101, {}}});
    std::uint8_t counter = 0;
    for (const Bytes& p : carryPes(0x101, pesBytes(0xBD, ac3, true), counter)) packets.push_back(p);
    for (const Bytes& p : psi_fixtures::carrySections(
             kPmtPid, {psi_fixtures::pmtSection(1, 0x100, {}, {{0x0F, 0x101, {}}}, 1).build()}, 183, 1))
        packets.push_back(p);
    for (const Bytes& p : carryPes(0x101, pesBytes(0xC0, aac, true), counter)) packets.push_back(p);

    const TableRun run = runTables(concat(packets));
    EXPECT_EQ(fixtures::describeDifference(ac3, run.files.at("Out_101.ac3")), "");
    EXPECT_EQ(fixtures::describeDifference(aac, run.files.at("Out_101-2.aac")), "");
    EXPECT_EQ(run.files.size(), 2u);
    ASSERT_EQ(run.outcome.tsStreams.size(), 2u);
    EXPECT_EQ(run.outcome.tsStreams[0].identity.transport.streamType, 0x81);
    EXPECT_EQ(run.outcome.tsStreams[0].tally.pesPackets, 1u);
    EXPECT_EQ(run.outcome.tsStreams[1].identity.transport.streamType, 0x0F);
    EXPECT_EQ(run.outcome.tsStreams[1].tally.pesPackets, 1u);
    EXPECT_EQ(run.outcome.tsStreams[1].tally.continuityGaps, 0u);
}

// Every file of the source keeps the packet size it was found with: a
// recording in 204-byte packets joined to one in 188, and the other way
// round, as inputs one after the other and as one file.
TEST(TsTableWalk, EachFileOfTheSourceHasItsOwnPacketSize) {
    const TwoStreams s = twoStreams(6);
    const std::size_t half = s.packets.size() / 2;
    const std::vector<Bytes> front(s.packets.begin(), s.packets.begin() + static_cast<std::ptrdiff_t>(half));
    const std::vector<Bytes> back(s.packets.begin() + static_cast<std::ptrdiff_t>(half), s.packets.end());
    const Bytes front188 = concat(front);
    const Bytes back188 = concat(back);
    const Bytes front204 = psi_fixtures::withParity(front, 0x47);
    const Bytes back204 = psi_fixtures::withParity(back, 0x47);
    const std::vector<Bytes> prefixes = {{0, 0, 0, 0x47}};
    const Bytes back192 = psi_fixtures::withPrefixes(back, prefixes);
    const struct {
        const char* what;
        std::vector<Bytes> inputs;
        std::uint64_t junk;  // where the size changes inside one file
    } cases[] = {
        {"188 then 204", {front188, back204}, 0},
        {"204 then 188", {front204, back188}, 0},
        {"188 then 192", {front188, back192}, 0},
        // Parity of 0x5A: in one file nothing says where the size changes
        // but the sync bytes, which parity of 0x47 would mimic.
        {"188 then 204 in one file", {front188 + psi_fixtures::withParity(back)}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TableRun run = runTables(c.inputs);
        expectStreams(run, s);
        EXPECT_EQ(run.outcome.damage.junkBytes, c.junk);
        EXPECT_EQ(stream(run, 0x100)->continuityGaps, 0u);
        EXPECT_EQ(stream(run, 0x101)->continuityGaps, 0u);
    }
}
