// The runner the CLI, fault and interop tests start their child processes
// with: what they assert on is only as good as what it captures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "files.h"

using fixtures::ChildProcess;
using fixtures::ProcessResult;
using fixtures::runProgram;
using fixtures::StandardStreams;

namespace {

TEST(ProcessRunner, KeepsStandardOutputAndErrorApartAndGivesTheExitStatus) {
    // More than a pipe holds on each stream, written in turns: neither may block the other.
    const std::string script =
        "for i in 1 2 3 4 5 6 7 8; do head -c 40000 /dev/zero | tr '\\0' o; head -c 40000 /dev/zero | tr "
        "'\\0' e >&2; "
        "done; exit 3";
    const ProcessResult r = runProgram("/bin/sh", {"-c", script});
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, std::string(320000, 'o'));
    EXPECT_EQ(r.err, std::string(320000, 'e'));
}

TEST(ProcessRunner, RunsInTheWorkingFolderAfterTheHookWithNoInput) {
    fixtures::TempDir dir;
    const ProcessResult r =
        runProgram("/bin/sh", {"-c", "pwd; printf %s \"$TOLLVIK_HOOK\"; cat"},
                   {.workDir = dir.path().string(), .inChild = [] { ::setenv("TOLLVIK_HOOK", "set", 1); }});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\nset");
}

TEST(ProcessRunner, KillsAChildThatOutlivesItsTimeout) {
    const ProcessResult r = runProgram("/bin/sh", {"-c", "printf started; exec sleep 60"},
                                       {.timeout = std::chrono::milliseconds(300)});
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "started");
}

TEST(ProcessRunner, AProgramThatCannotBeRunExitsWith127) {
    fixtures::TempDir dir;
    const ProcessResult r = runProgram(dir.file("missing"), {});
    EXPECT_EQ(r.status, 127);
    EXPECT_FALSE(r.timedOut);
}

TEST(ProcessRunner, GivesTheChildTheStreamsAskedFor) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in"), {'f', 'e', 'd'});
    const int in = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // Standard input and output swapped onto each other's numbers on the way
    // must still arrive apart; a closed standard error cannot be written.
    const ProcessResult r =
        runProgram("/bin/sh", {"-c", "cat; printf more; if printf x >&2; then exit 4; fi; exit 5"},
                   {.streams = {.in = in, .out = out, .err = StandardStreams::kClosed}});
    ::close(in);
    ::close(out);
    EXPECT_EQ(r.status, 5) << "standard error was open";
    EXPECT_EQ(r.out, "") << "standard output went to the descriptor given";
    EXPECT_EQ(r.err, "");
    const fixtures::Bytes written = fixtures::readFile(dir.file("out"));
    EXPECT_EQ(std::string(written.begin(), written.end()), "fedmore");
}

TEST(ProcessRunner, AChildStartedNowIsWaitedForLater) {
    ChildProcess child("/bin/sh", {"-c", "printf ready; printf e >&2; exec sleep 60"});
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    const ProcessResult r = child.wait();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(child.wait().signal, SIGTERM) << "a second wait gives the same";
}

}  // namespace
