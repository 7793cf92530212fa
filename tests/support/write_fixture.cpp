// Writes a named multiplex built with the fixture writers, for scripts that
// need a small input of known content without ffmpeg.
//
//   tollvik-write-fixture NAME FILE
//
// transport-stream: 60 packets, a PES start on PID 0xE0 (video) and on 0xC0
//   (MPEG audio), then continuations of both, the audio ones behind an
//   adaptation field of 7 bytes.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "files.h"
#include "fixtures.h"

namespace {

using fixtures::Bytes;
using fixtures::operator+;
using fixtures::operator+=;
using fixtures::repeat;
using fixtures::TsPacket;

Bytes transportStream() {
    Bytes bytes;
    for (const std::uint8_t id : {std::uint8_t{0xE0}, std::uint8_t{0xC0}}) {
        const Bytes header = fixtures::tsPesHeader(id, 5);  // the stream id is the PID's
        const Bytes payload = header + repeat(id == 0xE0 ? 0x11 : 0x22, 184 - header.size());
        bytes += TsPacket{.pid = id, .payloadUnitStart = true, .payload = payload}.build();
    }
    for (int i = 0; i < 29; ++i) {
        bytes += TsPacket{.pid = 0xE0, .payload = repeat(0x0D, 184)}.build();
        bytes += TsPacket{.pid = 0xC0,
                          .adaptationFieldControl = 3,
                          .adaptationFieldLength = 7,
                          .payload = repeat(0x1A, 176)}
                     .build();
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "transport-stream") {
        std::fprintf(stderr, "usage: %s transport-stream FILE\n", argv[0]);
        return 2;
    }
    try {
        fixtures::writeFile(argv[2], transportStream());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
