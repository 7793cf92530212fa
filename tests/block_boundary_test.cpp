// The reader hands the walks their source in 1 MiB blocks. The same packets
// placed at every offset across the first block end must give the same
// outputs: no byte lost or repeated at the seam, whichever field of a header
// or payload it cuts. The table walk (--pmt) reads through a window of its
// own, which buffers a packet that straddles the block end.
#include <gtest/gtest.h>

#include <map>

#include "psi_fixtures.h"
#include "reference_reader.h"
#include "run_helpers.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::Mpeg1Pes;
using fixtures::Mpeg2Pes;
using fixtures::operator+;
using fixtures::operator+=;
using fixtures::Outputs;
using fixtures::TsPacket;

namespace {

constexpr std::size_t kBlock = 0x100000;

// Bytes from which the walk writes nothing, `size` of them.
using Filler = Bytes (*)(std::size_t size);

Bytes mpeg2Filler(std::size_t size) {
    const Bytes pack = fixtures::mpeg2Pack();
    return pack + fixtures::paddingPackets(size - pack.size());
}

Bytes mpeg1Filler(std::size_t size) {
    const Bytes pack = fixtures::mpeg1Pack();
    return pack + fixtures::paddingPackets(size - pack.size());
}

// Null packets, then bytes that are no sync byte, passed over one by one.
Bytes transportFiller(std::size_t size) {
    const Bytes null = TsPacket{.pid = 0x1FFF, .payload = fixtures::repeat(0xFF, 184)}.build();
    Bytes bytes;
    bytes.reserve(size);
    while (bytes.size() + null.size() <= size) bytes += null;
    bytes.resize(size, 0xFF);
    return bytes;
}

// --pmt on 192-byte packets: the PAT and a PMT of MPEG-2 video on PID 0x100
// and AC-3 on PID 0x101, then null packets; the few bytes that do not make a
// whole packet are zeros before all of them, which detection passes over.
constexpr std::uint16_t kPmtPid = 0x1000;
const std::map<std::uint16_t, std::string> kTableFiles = {{0x100, "Out_100.m2v"}, {0x101, "Out_101.ac3"}};
const Bytes kM2tsPrefix = {0x00, 0x01, 0x02, 0x03};

Bytes packet(std::uint16_t pid, bool unitStart, std::uint8_t counter, Bytes payload) {
    psi_fixtures::Packet p;
    p.pid = pid;
    p.payloadUnitStart = unitStart;
    p.counter = static_cast<std::uint8_t>(counter & 0xF);
    p.payload = std::move(payload);
    return p.build();
}

Bytes m2tsTablesFiller(std::size_t size) {
    std::vector<Bytes> packets =
        psi_fixtures::carrySections(0x0000, {psi_fixtures::patSection(1, {{1, kPmtPid}}).build()});
    for (Bytes& p : psi_fixtures::carrySections(
             kPmtPid,
             {psi_fixtures::pmtSection(1, 0x100, {}, {{0x02, 0x100, {}}, {0x81, 0x101, {}}}).build()}))
        packets.push_back(std::move(p));
    const std::size_t count = size / 192;
    for (std::uint8_t counter = 0; packets.size() < count; ++counter)
        packets.push_back(packet(0x1FFF, false, counter, fixtures::repeat(0xFF, 184)));
    return Bytes(size % 192, 0x00) + psi_fixtures::withPrefixes(packets, {kM2tsPrefix});
}

// What the table walk writes for the seam's packets: each PID's PES payloads
// as the reference reader gathers them.
Outputs tableOutputs(const Bytes& m2ts) {
    Outputs outputs;
    const reference::ReadEnd end =
        reference::forEachTsPes(m2ts, 192, {}, [&](const reference::PesPacket& packet) {
            outputs[kTableFiles.at(packet.pid)] += Bytes(packet.payload.begin(), packet.payload.end());
        });
    EXPECT_EQ(end.error, "");
    return outputs;
}

fixtures::DemuxResult demuxTables(const Bytes& input, const std::string& inputName) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file(inputName), input);
    tollvik::DemuxJob job;
    job.inputs = {dir.file(inputName)};
    job.baseName = dir.file("Out");
    job.programTables = true;
    const fixtures::JobRun run = fixtures::runJob(job);
    return {run.result, fixtures::filesIn(dir.path(), {inputName})};
}

struct Seam {
    const char* name;
    const char* inputName;
    Filler filler;
    Bytes packets;  // placed `shift` bytes before the block end, for every shift over them
    Outputs outputs;
    bool programTables = false;
};

// The seam's packets for --pmt: video on PID 0x100 over two packets, AC-3 on
// PID 0x101 between them behind adaptation-field stuffing; one prefix holds
// 0x47 twice, which the stride passes over.
Bytes m2tsSeamPackets() {
    const Bytes video =
        fixtures::Mpeg2Pes{.streamId = 0xE0, .payload = counting(300, 21), .unbounded = true}.build();
    const Bytes ac3 =
        fixtures::Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x0B, 0x77} + counting(60, 33)}.build();
    const std::vector<Bytes> packets = {
        packet(0x100, true, 0, Bytes(video.begin(), video.begin() + 184)),
        packet(0x101, true, 0, ac3),
        packet(0x100, false, 1, Bytes(video.begin() + 184, video.end())),
    };
    return psi_fixtures::withPrefixes(packets, {kM2tsPrefix, Bytes{0x00, 0x47, 0x47, 0x10}, kM2tsPrefix});
}

void PrintTo(const Seam& seam, std::ostream* os) { *os << seam.name; }

std::vector<Seam> seams() {
    const Bytes video = counting(8), lpcm = counting(11, 40), audio = counting(9, 70);
    const Bytes tsVideo = counting(170, 5), tsAudio = counting(176, 9), tsAc3 = counting(166, 13);
    const Bytes tsMoreVideo = counting(184, 17);
    return {
        {"mpeg2_program_stream",
         "in.vob",
         mpeg2Filler,
         Mpeg2Pes{.streamId = 0xE0, .payload = video}.build() +
             Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0xA0, 1, 0, 2, 1, 0, 0x80} + lpcm}.build() +
             fixtures::systemHeader(2) + fixtures::mpeg2Pack(5) +
             Mpeg2Pes{.streamId = 0xC0, .stuffing = 2, .payload = audio}.build(),
         {{"Out_1a0.pcm", lpcm}, {"Out_c0.m2a", audio}, {"Out_e0.m2v", video}}},
        {"mpeg1_program_stream",
         "in.mpg",
         mpeg1Filler,
         Mpeg1Pes{.streamId = 0xE0,
                  .stuffing = 3,
                  .stdBuffer = true,
                  .timestamps = Mpeg1Pes::PtsDts,
                  .payload = video}
                 .build() +
             fixtures::mpeg1Pack() + Mpeg1Pes{.timestamps = Mpeg1Pes::None, .payload = audio}.build(),
         {{"Out_c0.m2a", audio}, {"Out_e0.m2v", video}}},
        {"transport_stream",
         "in.ts",
         transportFiller,
         TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = fixtures::tsPesHeader(0xE0, 5) + tsVideo}
                 .build() +
             TsPacket{
                 .pid = 0xC0, .adaptationFieldControl = 3, .adaptationFieldLength = 7, .payload = tsAudio}
                 .build() +
             TsPacket{.pid = 0xBD,
                      .payloadUnitStart = true,
                      .payload = fixtures::tsPesHeader(0xBD, 5) + Bytes{0x80, 1, 0, 2} + tsAc3}
                 .build() +
             TsPacket{.pid = 0xE0, .payload = tsMoreVideo}.build(),
         {{"Out_bd.mpg", tsAc3}, {"Out_c0.m2a", tsAudio}, {"Out_e0.m2v", tsVideo + tsMoreVideo}}},
        {"pmt_192_byte_packets", "in.m2ts", m2tsTablesFiller, m2tsSeamPackets(),
         tableOutputs(m2tsSeamPackets()), true},
    };
}

class BlockBoundary : public ::testing::TestWithParam<Seam> {};

TEST_P(BlockBoundary, PacketsAtEveryOffsetAcrossTheFirstBlockEndGiveTheSameOutputs) {
    const Seam& seam = GetParam();
    // Shift 0 puts all of the packets in the second block, the last shifts all of them in the first.
    for (std::size_t shift = 0; shift <= seam.packets.size() + 8; ++shift) {
        SCOPED_TRACE("the packets start " + std::to_string(shift) + " bytes before the block end");
        const Bytes input = seam.filler(kBlock - shift) + seam.packets;
        const fixtures::DemuxResult run = seam.programTables
                                              ? demuxTables(input, seam.inputName)
                                              : fixtures::demuxBytes(input, false, seam.inputName);
        fixtures::expectOutputs(run, 0, seam.outputs);
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, BlockBoundary, ::testing::ValuesIn(seams()),
                         [](const ::testing::TestParamInfo<Seam>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
