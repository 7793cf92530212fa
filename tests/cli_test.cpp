// The command-line front end, run as a user runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "fixtures.h"

using fixtures::Bytes;
using fixtures::operator+;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result runCli(const fixtures::TempDir& dir, const std::string& arguments) {
    const std::string out = dir.file(".stdout"), err = dir.file(".stderr");
    const std::string command = std::string(TOLLVIK_DEMUX) + " " + arguments + " >" + quote(out) + " 2>" + quote(err) +
                                " </dev/null";
    const int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
    const Bytes o = fixtures::readFile(out), e = fixtures::readFile(err);
    result.out.assign(o.begin(), o.end());
    result.err.assign(e.begin(), e.end());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return result;
}

Bytes programStream() {
    fixtures::Mpeg2Pes video;
    video.payload = fixtures::counting(100);
    fixtures::Mpeg2Pes audio;
    audio.streamId = 0xC0;
    audio.payload = fixtures::counting(50);
    return fixtures::mpeg2Pack() + video.build() + audio.build();
}

}  // namespace

TEST(Cli, SuccessListsTheFilesWrittenOnStandardErrorAndKeepsStandardOutputEmpty) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), programStream());
    const Result r = runCli(dir, quote(dir.file("in.vob")) + " " + quote(dir.file("Out")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("         100  " + dir.file("Out_e0.m2v")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("          50  " + dir.file("Out_c0.m2a")), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::readFile(dir.file("Out_e0.m2v")), fixtures::counting(100));
}

TEST(Cli, NoVideoAndQuiet) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), programStream());
    const Result r = runCli(dir, "--no-video -q " + quote(dir.file("in.vob")) + " " + quote(dir.file("Out")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"Out_c0.m2a", "in.vob"}));
}

TEST(Cli, FailureSaysSoWithThePathAndCreatesNothing) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("noise.bin"), fixtures::repeat(0x11, 5000));
    for (const std::string& input : {dir.file("missing.vob"), dir.file("noise.bin")}) {
        const Result r = runCli(dir, quote(input) + " " + quote(dir.file("Out")));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Unable to process file\n" + input + "\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"noise.bin"});
}

TEST(Cli, TransportStreamAnnouncementIsTheOnlyStandardOutput) {
    fixtures::TempDir dir;
    fixtures::TsPacket packet;
    packet.pid = 0xC0;
    fixtures::writeFile(dir.file("in.ts"), packet.build() + packet.build());
    const Result r = runCli(dir, "-q " + quote(dir.file("in.ts")) + " " + quote(dir.file("Out")));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "File " + dir.file("in.ts") + " is an MPEG-2 Transport Stream\n\n");
}

TEST(Cli, UsageErrorsHelpAndVersion) {
    fixtures::TempDir dir;
    const std::pair<const char*, int> cases[] = {
        {"", 2}, {"only-one", 2}, {"a b c", 2}, {"--bogus a b", 2}, {"--help", 0}, {"--version", 0},
    };
    for (const auto& [arguments, status] : cases) {
        const Result r = runCli(dir, arguments);
        EXPECT_EQ(r.status, status) << arguments;
        if (status == 2) {
            EXPECT_NE(r.err.find("Usage: tollvik-demux"), std::string::npos) << arguments;
        }
    }
    EXPECT_NE(runCli(dir, "--help").out.find("Usage: tollvik-demux"), std::string::npos);
    EXPECT_EQ(runCli(dir, "--version").out, "tollvik-demux 1.0.0.1\n");
    EXPECT_TRUE(dir.list().empty());
}
