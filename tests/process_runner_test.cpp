// The runner the CLI, fault and interop tests start their child processes
// with: what they assert on is only as good as what it captures.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "child_process.h"
#include "files.h"

using fixtures::ProcessResult;
using fixtures::runProgram;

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

}  // namespace
