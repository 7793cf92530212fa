// Helpers for the comparisons with real muxers and demuxers: running ffmpeg,
// dvdauthor and tollvik-demux through the shell, the folders they work in,
// and how one output is another with runs of bytes cut out.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_difference.h"
#include "child_process.h"
#include "files.h"
#include "fixtures.h"

namespace interop {

using fixtures::Bytes;
using fixtures::describeDifference;
using fixtures::readFile;
using fixtures::shellQuote;
using fixtures::writeFile;
namespace fs = std::filesystem;

// ffmpeg as the tests call it: quiet, never asking, overwriting; kExact goes
// before inputs and outputs so that files come out the same on every run.
inline const std::string kFfmpeg = "ffmpeg -hide_banner -loglevel error -nostdin -y";
inline const std::string kExact = "-fflags +bitexact -flags +bitexact -threads 1";
// ffmpeg's sources. Full-size PAL pictures at DVD bit rates make DVD titles and
// transport streams larger than one 1 MiB input block, and their video outputs
// larger than one 1 MiB output block. A beeping tone and pink noise: neither
// repeats itself packet after packet, so a lost, doubled or shifted packet
// cannot go unnoticed.
inline const std::string kPalVideo = "-f lavfi -i testsrc2=size=720x576:rate=25";
inline const std::string kCifVideo = "-f lavfi -i testsrc2=size=352x288:rate=25";
inline const std::string kTone = "-f lavfi -i sine=frequency=440:beep_factor=4:sample_rate=48000";
inline const std::string kNoise = "-f lavfi -i anoisesrc=color=pink:seed=11:amplitude=0.25:sample_rate=48000";

// True when the shell finds the program on PATH.
// 20- and 24-bit DVD LPCM does not store its samples one after the other: two
// sample frames form a group, first the upper 16 bits of each of their 2 x C
// samples (big-endian), then the low byte of each. Our file holds the payload
// as it is, in this packing; ffmpeg has no raw copy of it and decodes it, to
// s24be here, which gives the same bytes in sample order. This puts ours in
// sample order too, so the two can be compared byte for byte.
Bytes inDecodeOrder(const Bytes& packed, int channels);

bool haveTool(const std::string& name);

// Skips the test when the program is not on PATH.
#define REQUIRE_TOOL(name)                                                                        \
    do {                                                                                          \
        if (!haveTool(name)) GTEST_SKIP() << name " is not installed (scripts/test installs it)"; \
    } while (0)

// The same for several programs.
#define REQUIRE_TOOLS(...)                                                                                 \
    do {                                                                                                   \
        for (const char* tool_ : {__VA_ARGS__})                                                            \
            if (!haveTool(tool_)) GTEST_SKIP() << tool_ << " is not installed (scripts/test installs it)"; \
    } while (0)

using CommandResult = fixtures::ProcessResult;

// Runs a shell command line in workDir, capturing stdout and stderr apart.
CommandResult run(const std::string& commandLine, const fs::path& workDir);

// Runs a command that must succeed; on failure the test fails with its stderr.
#define ASSERT_RUNS(dir, line)                                                               \
    do {                                                                                     \
        const CommandResult result_ = run((line), (dir));                                    \
        ASSERT_EQ(result_.status, 0) << "command failed: " << (line) << "\n" << result_.err; \
    } while (0)

// A fresh, empty folder for the running test in the build tree, kept after the
// test so that its media can be looked at.
fs::path freshWorkDir();

// Names of the files in dir that begin with prefix, with the prefix removed, sorted.
std::vector<std::string> filesWithPrefix(const fs::path& dir, const std::string& prefix);

// How `shorter` is `longer` with runs of bytes cut out.
struct Cut {
    std::size_t offset;  // in longer
    std::size_t length;
};
struct Cuts {
    std::vector<Cut> runs;  // in order
    std::size_t bytes = 0;  // bytes cut in all
    std::string error;      // empty when shorter is longer with runs cut out and nothing else changed
};
Cuts findCuts(const Bytes& longer, const Bytes& shorter);

}  // namespace interop
