// Writes seed inputs for the fuzz target, built with the tests' fixture
// writers: small program and transport streams that reach every header form
// the walks parse. Each seed starts with the target's setup byte (0: video on,
// the source at the start of the file).
//
//   tollvik_fuzz_seeds FOLDER
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "fixtures.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::operator+;

namespace {

using fixtures::Mpeg1Pes;
using fixtures::Mpeg2Pes;
using fixtures::TsPacket;

std::vector<std::pair<std::string, Bytes>> seeds() {
    const Bytes pack = fixtures::mpeg2Pack(3) + fixtures::systemHeader(3);
    const Bytes substreams =
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0x80, 1, 0, 1} + counting(30)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0x88, 1, 0, 1} + counting(30)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0xA0, 1, 0, 1, 0, 0, 0} + counting(30)}
            .build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0x20} + counting(30)}.build() +
        Mpeg2Pes{.streamId = 0xBD, .stuffing = 2, .payload = Bytes{0xC5} + counting(30)}.build();
    // ESCR, ES_rate, trick mode, copy info, CRC, and an extension with private
    // data, sequence counter, P-STD buffer and a second extension of 2 bytes.
    const Bytes allFields = Bytes(6, 0x11) + Bytes(3, 0x22) + Bytes{0x33, 0x44} + Bytes{0x55, 0x66} +
                            Bytes{0xB1} + Bytes(16, 0x77) + Bytes{0x80, 0x80} + Bytes{0x40, 0x00} +
                            Bytes{0x82, 0xAB, 0xCD};
    const Bytes tsVideo = fixtures::tsPesHeader(0xE0, 5);
    const Bytes tsAc3 = fixtures::tsPesHeader(0xBD, 5) + Bytes{0x80, 1, 0, 1};
    return {
        {"ps-mpeg2-video-audio",
         pack + Mpeg2Pes{.streamId = 0xE0, .stuffing = 2, .payload = counting(60)}.build() +
             Mpeg2Pes{.streamId = 0xC0, .stuffing = 2, .payload = counting(50)}.build() +
             fixtures::plainPes(0xBE, Bytes(20, 0xFF)) + fixtures::endCode()},
        {"ps-mpeg2-substreams", pack + substreams + fixtures::plainPes(0xBF, counting(16))},
        {"ps-mpeg2-header-fields",
         fixtures::mpeg2Pack() +
             Mpeg2Pes{.flags2Extra = 0x3F, .extraHeader = allFields, .stuffing = 2, .payload = counting(20)}
                 .build()},
        {"ps-mpeg2-pack-in-pes",
         fixtures::mpeg2Pack() +
             Mpeg2Pes{.flags2Extra = 0x01, .extraHeader = {0x40, 0x00}, .stuffing = 2, .payload = counting(8)}
                 .build()},
        {"ps-mpeg2-junk-between",
         pack + Bytes{0x47, 0x00, 0x00, 0x01, 0xB3, 0x12} +
             Mpeg2Pes{.streamId = 0xE1, .stuffing = 2, .payload = counting(9)}.build() +
             Mpeg2Pes{.streamId = 0xC0, .stuffing = 2, .payload = counting(9)}.build()},
        {"ps-mpeg1",
         fixtures::mpeg1Pack() + fixtures::systemHeader(2) +
             Mpeg1Pes{.streamId = 0xE0, .stuffing = 2, .stdBuffer = true, .payload = counting(40)}.build() +
             Mpeg1Pes{.streamId = 0xC0, .timestamps = Mpeg1Pes::PtsDts, .payload = counting(40)}.build() +
             Mpeg1Pes{.streamId = 0xBD, .stuffing = 1, .timestamps = Mpeg1Pes::None, .payload = counting(40)}
                 .build() +
             Mpeg1Pes{.streamId = 0xC1, .stdBuffer = true, .payload = counting(40)}.build() +
             fixtures::endCode()},
        {"ts-pes-and-continuation",
         TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = tsVideo + counting(100)}.build() +
             TsPacket{.pid = 0xE0}.build() +
             TsPacket{.pid = 0xC0,
                      .payloadUnitStart = true,
                      .adaptationFieldControl = 3,
                      .adaptationFieldLength = 7,
                      .payload = fixtures::tsPesHeader(0xC0, 0) + counting(20)}
                 .build() +
             TsPacket{.pid = 0x100, .payloadUnitStart = true, .payload = tsVideo}.build()},
        {"ts-adaptation",
         TsPacket{.pid = 0xC0, .adaptationFieldControl = 2, .adaptationFieldLength = 183}.build() +
             TsPacket{.pid = 0xC0, .adaptationFieldControl = 3, .adaptationFieldLength = 0}.build() +
             TsPacket{.pid = 0xC0, .adaptationFieldControl = 0}.build() +
             TsPacket{.pid = 0x11, .payloadUnitStart = true, .payload = tsVideo}.build()},
        {"ts-private-stream-1",
         TsPacket{.pid = 0xBD, .payloadUnitStart = true, .payload = tsAc3 + counting(20)}.build() +
             TsPacket{.pid = 0xBD,
                      .payloadUnitStart = true,
                      .payload = fixtures::tsPesHeader(0xBD, 5) + Bytes{0x40}}
                 .build() +
             TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = fixtures::tsPesHeader(0xBE, 0)}
                 .build()},
        {"m2ts-prefixes", Bytes{0x00, 0x01, 0x02, 0x03} +
                              TsPacket{.pid = 0xE0, .payloadUnitStart = true, .payload = tsVideo}.build() +
                              Bytes{0x00, 0x01, 0x47, 0x03} + TsPacket{.pid = 0xC0}.build()},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const auto& [name, bytes] : seeds()) {
        const std::string path = std::string(argv[1]) + "/fixture-" + name;
        fixtures::writeFile(path, Bytes{0x00} + bytes);
    }
    return 0;
}
