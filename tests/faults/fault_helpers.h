// The real command-line tool's message of a failed run, and a program stream
// of three streams with the bytes each output must hold.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cli_run.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"

namespace faults {

using fixtures::Bytes;
using fixtures::Outputs;
using fixtures::ProcessResult;

// What tollvik-demux prints on standard error when it cannot process `input`:
// the message, the path and the cause.
std::string failureText(const std::string& input, const std::string& cause);

// A program stream with video (0xE0), MPEG audio (0xC0) and AC-3 (0x180):
// `packets` rounds of one packet each with `payload` bytes, and the bytes each
// output must hold.
struct ThreeStreams {
    Bytes input;
    Outputs outputs;  // by file name under base name "Out"
};
ThreeStreams threeStreams(int packets, int payload);

}  // namespace faults
