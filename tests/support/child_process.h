// Running programs in a child process, as a user or a script runs them
// (POSIX only): started and waited for in one call, or started now and
// waited for later while the test feeds or signals the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

// Quotes a word for /bin/sh.
std::string shellQuote(std::string_view word);

// The child's standard input, output and error. kDefault is /dev/null for
// input and a capture for output and error (ProcessResult's out and err);
// kClosed leaves the number closed in the child; any other value is a
// descriptor of this process that the child gets as that stream.
struct StandardStreams {
    static constexpr int kDefault = -1;
    static constexpr int kClosed = -2;
    int in = kDefault;
    int out = kDefault;
    int err = kDefault;
};

struct RunOptions {
    std::string workDir = {};              // the child's working folder; empty: this one's
    std::chrono::milliseconds timeout{0};  // 0: none; else the child is killed when it is up
    std::function<void()> inChild = {};    // runs in the child before exec (limits, another user)
    StandardStreams streams = {};
};

struct ProcessResult {
    int status = -1;        // exit status, or -1 when the child did not exit normally
    int signal = 0;         // the signal that ended it, if one did
    bool timedOut = false;  // killed when its time was up
    std::string out;        // standard output, when captured
    std::string err;        // standard error, when captured
    std::string failure;    // why the child could not be run, empty when it was
};

// `program` (a path) with the arguments in a child process, started by the
// constructor. Captured output goes to anonymous files, so a child never
// waits for the test to read it.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const RunOptions& options = {});
    // A child not waited for is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // -1 when it could not be started (wait() says why).
    pid_t pid() const { return pid_; }
    // Waits for the child's end, killing it when the timeout (counted from
    // the start) comes first, and gives what it did; again: the same.
    ProcessResult wait();

private:
    std::string program_;
    std::chrono::steady_clock::time_point deadline_;
    bool hasDeadline_ = false;
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    bool waited_ = false;
    ProcessResult result_;
};

// Starts and waits.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options = {});

// For RunOptions::inChild: gives up root for the user nobody, since root
// passes every permission check; does nothing when not root. False when it
// cannot.
bool becomeNobody();

// Whether the user nobody can reach and run the program: every folder on its
// path searchable by others, the file executable by others (a build in a
// private folder, such as mktemp -d makes, is not).
bool nobodyCanRun(const std::string& program);

}  // namespace fixtures
