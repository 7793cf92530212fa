/*
 * Builds what the fault tests compare against: the tool's failure text, and an input stream grown
 * in step with the bytes expected in each output.
 */
#include "fault_helpers.h"

using fixtures::operator+;
using fixtures::operator+=;

namespace faults {

std::string failureText(const std::string& input, const std::string& cause) {
    return "Unable to process file\n" + input + "\n" + cause + "\n";
}

ThreeStreams threeStreams(int packets, int payload) {
    using fixtures::counting;
    using fixtures::Mpeg2Pes;
    ThreeStreams streams;
    streams.input = fixtures::mpeg2Pack();
    // These lookups create all three entries, so zero `packets` still gives three names with empty
    // contents.
    Bytes& video = streams.outputs["Out_e0.m2v"];
    Bytes& audio = streams.outputs["Out_c0.m2a"];
    Bytes& ac3 = streams.outputs["Out_180.ac3"];
    for (int i = 0; i < packets; ++i) {
        // Narrowed to a byte: round 256 starts at 0 again.
        const auto start = static_cast<std::uint8_t>(i);
        const Bytes videoPayload = counting(static_cast<std::size_t>(payload), start);
        // Integer division: a `payload` of 2400 gives 600 audio and 300 AC-3 bytes; below 8, no
        // AC-3 samples.
        const Bytes audioPayload = counting(static_cast<std::size_t>(payload / 4), start + 7);
        const Bytes samples = counting(static_cast<std::size_t>(payload / 8), start + 3);
        streams.input += Mpeg2Pes{.payload = videoPayload}.build();
        streams.input += Mpeg2Pes{.streamId = 0xC0, .payload = audioPayload}.build();
        // The four bytes before the samples are left out of `ac3`.
        streams.input +=
            Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x80, 0x01, 0x00, 0x01} + samples}.build();
        video += videoPayload;
        audio += audioPayload;
        ac3 += samples;
    }
    return streams;
}

}  // namespace faults
