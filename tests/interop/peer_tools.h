// Helpers for the comparisons with real muxers and demuxers: running ffmpeg,
// dvdauthor and tollvik-demux through the shell, reading their files, and
// describing where two byte strings part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace interop {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// True when the shell finds the program on PATH.
bool haveTool(const std::string& name);

// Quotes a word for /bin/sh.
std::string quote(const std::string& word);

struct CommandResult {
    int status = -1;  // exit status; -1 when the command did not exit normally
    std::string out;  // what it wrote to stdout
    std::string err;  // what it wrote to stderr
};

// Runs a shell command line, capturing stdout and stderr apart.
CommandResult run(const std::string& commandLine, const fs::path& workDir);

// A fresh, empty folder for the running test in the build tree, kept after the
// test so that its media can be looked at.
fs::path freshWorkDir();

Bytes readFile(const fs::path& path);
void writeFile(const fs::path& path, const Bytes& bytes);

// Names of the files in dir that begin with prefix, with the prefix removed, sorted.
std::vector<std::string> filesWithPrefix(const fs::path& dir, const std::string& prefix);

// Empty when equal; otherwise the sizes, the first differing offset and a hex
// window of both sides around it.
std::string describeDifference(const Bytes& ours, const Bytes& theirs, const char* theirName);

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
