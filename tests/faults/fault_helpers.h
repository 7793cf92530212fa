// Running the real command-line tool in a child process that a test sets up
// first (resource limits, another user), and the engine on a file of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "demux_run.h"
#include "fixtures.h"

namespace faults {

using fixtures::Bytes;
using Outputs = std::map<std::string, Bytes>;

struct CliResult {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs tollvik-demux with the arguments. Standard output and standard error go
// to files in `dir` (left there as .stdout and .stderr only while it runs);
// inChild runs in the child before exec.
CliResult runCli(const fixtures::TempDir& dir, const std::vector<std::string>& arguments,
                 const std::function<void()>& inChild = {});

// In a child being set up: gives up root for an unprivileged user, since root
// passes every permission check. Does nothing when not root. Returns false
// when it cannot.
bool becomeUnprivileged();

// The files of `folder` other than the named ones, with their contents.
Outputs filesIn(const std::string& folder, const std::vector<std::string>& except = {});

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
