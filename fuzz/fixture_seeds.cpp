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

#include "fixtures.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::operator+;

namespace {

Bytes mpeg2Pes(std::uint8_t streamId, const Bytes& payload, std::uint8_t flags2Extra = 0,
               const Bytes& extra = {}) {
    fixtures::Mpeg2Pes pes;
    pes.streamId = streamId;
    pes.payload = payload;
    pes.flags2Extra = flags2Extra;
    pes.extraHeader = extra;
    pes.stuffing = 2;
    return pes.build();
}

Bytes mpeg1Pes(std::uint8_t streamId, fixtures::Mpeg1Pes::Timestamps timestamps, int stuffing,
               bool stdBuffer) {
    fixtures::Mpeg1Pes pes;
    pes.streamId = streamId;
    pes.timestamps = timestamps;
    pes.stuffing = stuffing;
    pes.stdBuffer = stdBuffer;
    pes.payload = counting(40);
    return pes.build();
}

std::vector<std::pair<std::string, Bytes>> seeds() {
    using fixtures::Mpeg1Pes;
    const Bytes pack = fixtures::mpeg2Pack(3) + fixtures::systemHeader(3);
    const Bytes substreams = mpeg2Pes(0xBD, Bytes{0x80, 1, 0, 1} + counting(30)) +
                             mpeg2Pes(0xBD, Bytes{0x88, 1, 0, 1} + counting(30)) +
                             mpeg2Pes(0xBD, Bytes{0xA0, 1, 0, 1, 0, 0, 0} + counting(30)) +
                             mpeg2Pes(0xBD, Bytes{0x20} + counting(30)) +
                             mpeg2Pes(0xBD, Bytes{0xC5} + counting(30));
    // ESCR, ES_rate, trick mode, copy info, CRC, and an extension with private
    // data, sequence counter, P-STD buffer and a second extension of 2 bytes.
    const Bytes allFields = Bytes(6, 0x11) + Bytes(3, 0x22) + Bytes{0x33, 0x44} + Bytes{0x55, 0x66} +
                            Bytes{0xB1} + Bytes(16, 0x77) + Bytes{0x80, 0x80} + Bytes{0x40, 0x00} +
                            Bytes{0x82, 0xAB, 0xCD};
    const Bytes tsVideo = fixtures::tsPesHeader(0xE0, 5);
    const Bytes tsAc3 = fixtures::tsPesHeader(0xBD, 5) + Bytes{0x80, 1, 0, 1};
    return {
        {"ps-mpeg2-video-audio", pack + mpeg2Pes(0xE0, counting(60)) + mpeg2Pes(0xC0, counting(50)) +
                                     fixtures::plainPes(0xBE, Bytes(20, 0xFF)) + fixtures::endCode()},
        {"ps-mpeg2-substreams", pack + substreams + fixtures::plainPes(0xBF, counting(16))},
        {"ps-mpeg2-header-fields", fixtures::mpeg2Pack() + mpeg2Pes(0xE0, counting(20), 0x3F, allFields)},
        {"ps-mpeg2-pack-in-pes",
         fixtures::mpeg2Pack() + mpeg2Pes(0xE0, counting(8), 0x01, Bytes{0x40, 0x00})},
        {"ps-mpeg2-junk-between", pack + Bytes{0x47, 0x00, 0x00, 0x01, 0xB3, 0x12} +
                                      mpeg2Pes(0xE1, counting(9)) + mpeg2Pes(0xC0, counting(9))},
        {"ps-mpeg1", fixtures::mpeg1Pack() + fixtures::systemHeader(2) +
                         mpeg1Pes(0xE0, Mpeg1Pes::Pts, 2, true) + mpeg1Pes(0xC0, Mpeg1Pes::PtsDts, 0, false) +
                         mpeg1Pes(0xBD, Mpeg1Pes::None, 1, false) + mpeg1Pes(0xC1, Mpeg1Pes::Pts, 0, true) +
                         fixtures::endCode()},
        {"ts-pes-and-continuation",
         fixtures::tsPacket(0xE0, true, 1, -1, tsVideo + counting(100)).build() +
             fixtures::tsPacket(0xE0, false, 1, -1, {}).build() +
             fixtures::tsPacket(0xC0, true, 3, 7, fixtures::tsPesHeader(0xC0, 0) + counting(20)).build() +
             fixtures::tsPacket(0x100, true, 1, -1, tsVideo).build()},
        {"ts-adaptation", fixtures::tsPacket(0xC0, false, 2, 183, {}).build() +
                              fixtures::tsPacket(0xC0, false, 3, 0, {}).build() +
                              fixtures::tsPacket(0xC0, false, 0, -1, {}).build() +
                              fixtures::tsPacket(0x11, true, 1, -1, tsVideo).build()},
        {"ts-private-stream-1",
         fixtures::tsPacket(0xBD, true, 1, -1, tsAc3 + counting(20)).build() +
             fixtures::tsPacket(0xBD, true, 1, -1, fixtures::tsPesHeader(0xBD, 5) + Bytes{0x40}).build() +
             fixtures::tsPacket(0xE0, true, 1, -1, fixtures::tsPesHeader(0xBE, 0)).build()},
        {"m2ts-prefixes",
         Bytes{0x00, 0x01, 0x02, 0x03} + fixtures::tsPacket(0xE0, true, 1, -1, tsVideo).build() +
             Bytes{0x00, 0x01, 0x47, 0x03} + fixtures::tsPacket(0xC0, false, 1, -1, {}).build()},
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
