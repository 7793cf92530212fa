// Running the real command-line tool in a child process that a test sets up
// first (resource limits, another user), and the engine on a file of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"

namespace faults {

using fixtures::Bytes;
using fixtures::Outputs;
using CliResult = fixtures::ProcessResult;

// Far more than any run of these tests takes on a loaded machine, and less
// than the test's own time limit.
constexpr std::chrono::seconds kCliTimeout{240};

// Runs tollvik-demux with the arguments, killed after `timeout`; inChild runs
// in the child before exec. A child that cannot be run is a failure of the test.
CliResult runCli(const std::vector<std::string>& arguments, const std::function<void()>& inChild = {},
                 std::chrono::milliseconds timeout = kCliTimeout);

// In a child being set up: gives up root for an unprivileged user, since root
// passes every permission check. Does nothing when not root. Returns false
// when it cannot.
bool becomeUnprivileged();

std::string failureText(const std::string& input);

// A program stream with video (0xE0), MPEG audio (0xC0) and AC-3 (0x180):
// `packets` rounds of one packet each with `payload` bytes, and the bytes each
// output must hold.
struct ThreeStreams {
    Bytes input;
    Outputs outputs;  // by file name under base name "Out"
};
ThreeStreams threeStreams(int packets, int payload);

}  // namespace faults
