#include "fault_helpers.h"

#include <grp.h>
#include <unistd.h>

using fixtures::operator+;
using fixtures::operator+=;

namespace faults {

CliResult runCli(const std::vector<std::string>& arguments, const std::function<void()>& inChild,
                 std::chrono::milliseconds timeout) {
    CliResult result =
        fixtures::runProgram(TOLLVIK_DEMUX, arguments, {.timeout = timeout, .inChild = inChild});
    if (!result.failure.empty()) ADD_FAILURE() << "cannot run " << TOLLVIK_DEMUX << ": " << result.failure;
    if (result.timedOut)
        ADD_FAILURE() << TOLLVIK_DEMUX << " was still running after " << timeout.count() << " ms";
    return result;
}

bool becomeUnprivileged() {
    if (::geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

std::string failureText(const std::string& input) { return "Unable to process file\n" + input + "\n"; }

ThreeStreams threeStreams(int packets, int payload) {
    using fixtures::counting;
    using fixtures::Mpeg2Pes;
    ThreeStreams streams;
    streams.input = fixtures::mpeg2Pack();
    Bytes& video = streams.outputs["Out_e0.m2v"];
    Bytes& audio = streams.outputs["Out_c0.m2a"];
    Bytes& ac3 = streams.outputs["Out_180.ac3"];
    for (int i = 0; i < packets; ++i) {
        const auto start = static_cast<std::uint8_t>(i);
        const Bytes videoPayload = counting(static_cast<std::size_t>(payload), start);
        const Bytes audioPayload = counting(static_cast<std::size_t>(payload / 4), start + 7);
        const Bytes samples = counting(static_cast<std::size_t>(payload / 8), start + 3);
        streams.input += Mpeg2Pes{.payload = videoPayload}.build();
        streams.input += Mpeg2Pes{.streamId = 0xC0, .payload = audioPayload}.build();
        streams.input +=
            Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x80, 0x01, 0x00, 0x01} + samples}.build();
        video += videoPayload;
        audio += audioPayload;
        ac3 += samples;
    }
    return streams;
}

}  // namespace faults
