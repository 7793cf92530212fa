// The command-line front end, run as a user runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "fixtures.h"

using fixtures::Bytes;
using fixtures::operator+;
using fixtures::ProcessResult;

namespace {

// Far more than any of these runs takes, even on a loaded machine.
constexpr std::chrono::seconds kTimeout{120};

// Runs the TOLLVIK_DEMUX program with the given arguments and hands back what it captured. That it
// started and ended in time is checked here for all callers, with EXPECT rather than ASSERT, so
// the result is returned even then. The exit status is left to the caller, since some tests want 1
// or 2.
ProcessResult runCli(const std::vector<std::string>& arguments, const std::string& workDir = {}) {
    ProcessResult result =
        fixtures::runProgram(TOLLVIK_DEMUX, arguments, {.workDir = workDir, .timeout = kTimeout});
    EXPECT_EQ(result.failure, "");
    EXPECT_FALSE(result.timedOut);
    return result;
}

// One pack, then 100 bytes of video on the default stream id and 50 bytes of audio on 0xC0. The
// two sizes differ so that a listing which mixed up the streams would show.
Bytes programStream() {
    return fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.payload = fixtures::counting(100)}.build() +
           fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = fixtures::counting(50)}.build();
}

}  // namespace

TEST(Cli, SuccessListsTheFilesWrittenOnStandardErrorAndKeepsStandardOutputEmpty) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), programStream());
    const ProcessResult r = runCli({dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The byte count is right-aligned in 12 columns with two spaces after it: nine spaces before
    // 100 here, ten before 50 below.
    EXPECT_NE(r.err.find("         100  " + dir.file("Out_e0.m2v")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("          50  " + dir.file("Out_c0.m2a")), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::readFile(dir.file("Out_e0.m2v")), fixtures::counting(100));
}

TEST(Cli, NoVideoAndQuiet) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), programStream());
    const ProcessResult r = runCli({"--no-video", "-q", dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The whole folder is compared, so a stray Out_e0.m2v would fail the test. The names stand in
    // byte order, capital O before small i.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"Out_c0.m2a", "in.vob"}));
}

TEST(Cli, FailureSaysSoWithThePathAndCreatesNothing) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("noise.bin"), fixtures::repeat(0x11, 5000));
    // A source that is not there and one of 5000 bytes without a signature must give the same two
    // lines and the same status.
    for (const std::string& input : {dir.file("missing.vob"), dir.file("noise.bin")}) {
        const ProcessResult r = runCli({input, dir.file("Out")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Unable to process file\n" + input + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"noise.bin"});
}

TEST(Cli, TransportStreamAnnouncementIsTheOnlyStandardOutput) {
    fixtures::TempDir dir;
    const Bytes packet = fixtures::TsPacket{.pid = 0xC0}.build();
    fixtures::writeFile(dir.file("in.ts"), packet + packet);
    const ProcessResult r = runCli({"-q", dir.file("in.ts"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    // The announcement appears although -q is given, so -q cannot be relied on for an empty
    // standard output.
    EXPECT_EQ(r.out, "File " + dir.file("in.ts") + " is an MPEG-2 Transport Stream\n\n");
}

TEST(Cli, UsageErrorsHelpAndVersion) {
    fixtures::TempDir dir;
    // Status 2 stands for a wrong number of names or an unknown option, 0 for a request that is
    // answered without any source.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{}, 2},         {{"only-one"}, 2},  {{"a", "b", "c"}, 2}, {{"--bogus", "a", "b"}, 2},
        {{"--help"}, 0}, {{"--version"}, 0},
    };
    for (const auto& [arguments, status] : cases) {
        std::string line;
        for (const std::string& argument : arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const ProcessResult r = runCli(arguments, dir.path().string());  // relative names land in dir
        EXPECT_EQ(r.status, status);
        if (status == 2) {
            EXPECT_NE(r.err.find("Usage: tollvik-demux"), std::string::npos);
        }
    }
    // Help asked for goes to standard output, while the same usage line after an error is looked
    // for on standard error above.
    EXPECT_NE(runCli({"--help"}, dir.path().string()).out.find("Usage: tollvik-demux"), std::string::npos);
    EXPECT_EQ(runCli({"--version"}, dir.path().string()).out, "tollvik-demux 1.0.0.1\n");
    EXPECT_TRUE(dir.list().empty());
}
