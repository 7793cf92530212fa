// Running programs in a child process, as a user or a script runs them
// (POSIX only).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

// Quotes a word for /bin/sh.
std::string shellQuote(std::string_view word);

struct RunOptions {
    std::string workDir = {};              // the child's working folder; empty: this one's
    std::chrono::milliseconds timeout{0};  // 0: none; else the child is killed when it is up
    std::function<void()> inChild = {};    // runs in the child before exec (limits, another user)
};

struct ProcessResult {
    int status = -1;        // exit status, or -1 when the child did not exit normally
    int signal = 0;         // the signal that ended it, if one did
    bool timedOut = false;  // killed when its time was up
    std::string out;        // standard output
    std::string err;        // standard error
    std::string failure;    // why the child could not be run, empty when it was
};

// Runs `program` (a path) with the arguments, standard input /dev/null,
// standard output and standard error captured apart.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

}  // namespace fixtures
