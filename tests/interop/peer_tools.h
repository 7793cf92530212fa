// Helpers for the comparisons with real muxers and demuxers: running ffmpeg,
// dvdauthor and tollvik-demux through the shell, the folders they work in,
// and how one output is another with runs of bytes cut out.
#pragma once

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

// True when the shell finds the program on PATH.
bool haveTool(const std::string& name);

using CommandResult = fixtures::ProcessResult;

// Runs a shell command line in workDir, capturing stdout and stderr apart.
CommandResult run(const std::string& commandLine, const fs::path& workDir);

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
