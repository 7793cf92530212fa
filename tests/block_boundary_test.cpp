// The reader hands the walks their source in 1 MiB blocks. The same packets
// placed at every offset across the first block end must give the same
// outputs: no byte lost or repeated at the seam, whichever field of a header
// or payload it cuts.
#include <gtest/gtest.h>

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

struct Seam {
    const char* name;
    const char* inputName;
    Filler filler;
    Bytes packets;  // placed `shift` bytes before the block end, for every shift over them
    Outputs outputs;
};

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
    };
}

class BlockBoundary : public ::testing::TestWithParam<Seam> {};

TEST_P(BlockBoundary, PacketsAtEveryOffsetAcrossTheFirstBlockEndGiveTheSameOutputs) {
    const Seam& seam = GetParam();
    // Shift 0 puts all of the packets in the second block, the last shifts all of them in the first.
    for (std::size_t shift = 0; shift <= seam.packets.size() + 8; ++shift) {
        SCOPED_TRACE("the packets start " + std::to_string(shift) + " bytes before the block end");
        const fixtures::DemuxResult run =
            fixtures::demuxBytes(seam.filler(kBlock - shift) + seam.packets, false, seam.inputName);
        fixtures::expectOutputs(run, 0, seam.outputs);
        if (::testing::Test::HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Walks, BlockBoundary, ::testing::ValuesIn(seams()),
                         [](const ::testing::TestParamInfo<Seam>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
