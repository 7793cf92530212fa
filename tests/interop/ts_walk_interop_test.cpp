// --pmt on transport streams as captures have them, against ffmpeg's stream
// copy (every packet from the first: -copyinkf, no wait for a key frame): a
// capture cut from a running stream before its tables, read from a file and
// from a pipe; a PID that two programs share; PES packets whose stated
// length disagrees with their data (tsduck_test-072.ts, where it is there).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "peer_tools.h"
#include "reference_reader.h"

namespace interop {
namespace {

std::string hexPid(unsigned pid) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", pid);
    return text;
}

#define REQUIRE_FFMPEG()                                                                \
    do {                                                                                \
        if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";             \
        if (!haveTool("jq")) GTEST_SKIP() << "jq is not installed (it reads the JSON)"; \
    } while (0)

// ffmpeg's stream copy of one PID, its packets' payloads as they come.
Bytes ffmpegCopy(const fs::path& input, unsigned pid, const fs::path& dir) {
    const std::string out = "ffmpeg_" + hexPid(pid) + ".raw";
    const CommandResult r = run(kFfmpeg + " -i " + shellQuote(input.string()) + " -map 0:i:0x" + hexPid(pid) +
                                    " -c copy -copyinkf -f data " + shellQuote((dir / out).string()),
                                dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? readFile(dir / out) : Bytes{};
}

// A transport stream that ffmpeg muxes in dir from the lavfi sources.
fs::path mux(const fs::path& dir, const std::string& name, const std::string& options) {
    const fs::path file = dir / name;
    const CommandResult r =
        run(kFfmpeg + " " + kExact + " " + kCifVideo + " " + kTone + " " + kNoise + " -t 3" + options + " " +
                kExact + " -f mpegts " + shellQuote(file.string()),
            dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? file : fs::path{};
}

struct Written {
    unsigned pid;
    const char* extension;
};

void expectFfmpegsCopies(const fs::path& input, const fs::path& dir, const std::vector<Written>& streams) {
    for (const Written& s : streams) {
        SCOPED_TRACE("PID 0x" + hexPid(s.pid));
        const fs::path ours = dir / ("Out_" + hexPid(s.pid) + "." + s.extension);
        ASSERT_TRUE(fs::exists(ours)) << ours;
        const Bytes theirs = ffmpegCopy(input, s.pid, dir);
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(describeDifference(theirs, readFile(ours), "ffmpeg's copy", "ours"), "");
    }
}

const std::vector<Written> kAvStreams = {{0x100, "h264"}, {0x101, "aac"}, {0x102, "ac3"}};

// A capture cut from a running stream: it starts inside PES packets, and its
// PAT and PMT come half a second in. Every stream starts at its first PES in
// the file, as ffmpeg's copy does, whether the file is read from its name or
// from standard input.
TEST(TsWalkInterop, ACaptureCutBeforeItsTablesGivesFfmpegsCopyFromAFileAndAPipe) {
    REQUIRE_FFMPEG();
    const fs::path dir = freshWorkDir();
    const fs::path whole = mux(dir, "whole.ts",
                               " -map 0:v -map 1:a -map 2:a -c:v libx264 -g 25 -c:a:0 aac -c:a:1 ac3 "
                               "-pat_period 1.5 -sdt_period 1.5");
    ASSERT_FALSE(whole.empty());
    const Bytes bytes = readFile(whole);
    std::vector<std::size_t> pats;
    const reference::ReadEnd end = reference::forEachTsPacket(bytes, 188, [&](const reference::TsPacket& p) {
        if (p.pid == 0) pats.push_back(p.offset);
    });
    ASSERT_EQ(end.error, "");
    ASSERT_GE(pats.size(), 2u);
    // Half way from the first PAT to the second, on a packet boundary.
    const std::size_t cutAt = (pats[0] + pats[1]) / 2 / 188 * 188;
    ASSERT_GT(pats[1] - cutAt, 100u * 188) << "too few packets before the tables to show anything";
    const fs::path cut = dir / "cut.ts";
    writeFile(cut, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(cutAt), bytes.end()));

    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "standard input" : "file");
        const fs::path out = dir / (pipe ? "pipe" : "file");
        fs::create_directories(out);
        const std::string input = pipe ? "- < " + shellQuote(cut.string()) : shellQuote(cut.string());
        const CommandResult r =
            run(shellQuote(TOLLVIK_DEMUX) + " -q --pmt --json report.json " + input + " Out", out);
        ASSERT_EQ(r.status, 0) << r.err;
        expectFfmpegsCopies(cut, out, kAvStreams);
        // Only the video's first PES, cut at its start, is damage; the hold lost nothing.
        const CommandResult held =
            run("jq -c '[.damage.held_bytes_dropped, [.streams[].damage.pes_errors]]' report.json", out);
        EXPECT_EQ(held.out, "[0,[1,0,0]]\n") << held.err;
    }
}

// A PID that two programs list is one stream, written when either is chosen,
// and its report names both programs.
TEST(TsWalkInterop, APidInTwoProgramsIsWrittenForEitherProgram) {
    REQUIRE_FFMPEG();
    const fs::path dir = freshWorkDir();
    const fs::path input = mux(dir, "shared.ts",
                               " -map 0:v -map 1:a -map 2:a -c:v libx264 -c:a:0 aac -c:a:1 ac3"
                               " -program title=a:st=0:st=1 -program title=b:st=0:st=2");
    ASSERT_FALSE(input.empty());
    const struct {
        int program;
        std::vector<Written> written;
    } cases[] = {
        {1, {{0x100, "h264"}, {0x101, "aac"}}},
        {2, {{0x100, "h264"}, {0x102, "ac3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("--program " + std::to_string(c.program));
        const fs::path out = dir / ("program" + std::to_string(c.program));
        fs::create_directories(out);
        const CommandResult r =
            run(shellQuote(TOLLVIK_DEMUX) + " -q --pmt --program " + std::to_string(c.program) +
                    " --json report.json " + shellQuote(input.string()) + " Out",
                out);
        ASSERT_EQ(r.status, 0) << r.err;
        expectFfmpegsCopies(input, out, c.written);
        EXPECT_EQ(filesWithPrefix(out, "Out_").size(), c.written.size());
        const CommandResult programs =
            run("jq -c '[.streams[] | [.pid, .program, .programs, .skipped]]' report.json", out);
        const std::string skipped1 = c.program == 1 ? "null" : "\"not-extracted\"";
        const std::string skipped2 = c.program == 2 ? "null" : "\"not-extracted\"";
        EXPECT_EQ(programs.out,
                  "[[256,1,[1,2],null],[257,1,[1]," + skipped1 + "],[258,2,[2]," + skipped2 + "]]\n")
            << programs.err;
    }
}

// tsduck_test-072.ts: every video PES carries a byte past its
// PES_packet_length, and the first states 2 for 65,539 bytes, its length
// past 16 bits. ffmpeg takes each to the next start, and so must --pmt,
// with each such PES told.
TEST(TsWalkInterop, PesLengthsThatDisagreeWithTheDataGiveFfmpegsCopy) {
    REQUIRE_FFMPEG();
    const fs::path capture = fs::path(TOLLVIK_TS_CAPTURES) / "tsduck_test-072.ts";
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " is not there";
    const fs::path dir = freshWorkDir();
    const CommandResult r =
        run(shellQuote(TOLLVIK_DEMUX) + " --pmt " + shellQuote(capture.string()) + " Out", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expectFfmpegsCopies(capture, dir, {{0x64, "m2a"}, {0x65, "h264"}});
    EXPECT_NE(r.err.find("PID 0x65: "), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find(" PES packets whose stated length disagrees with their data, taken to the next start"),
        std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace interop
