// tollvik-demux run as a child process, with its standard streams where a
// test wants them and its output collected.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace clitest {

struct Finished {
    int status = -1;  // exit status, -1 when it did not exit
    int signal = 0;   // the signal that ended it, 0 when none did
    std::string out;
    std::string err;
};

struct Streams {
    // Descriptors for the child's 0, 1 and 2: -1 is /dev/null for standard
    // input and a capture file for the others; -2 leaves the number closed.
    int in = -1;
    int out = -1;
    int err = -1;
    // Run in the child just before exec (e.g. to drop privileges).
    std::function<void()> inChild;
};

class CliProcess {
public:
    // Starts tollvik-demux with the arguments; folder holds the capture files.
    CliProcess(const std::string& folder, const std::vector<std::string>& arguments,
               const Streams& streams = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    Finished wait();

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
    bool waited_ = false;
};

// Starts, waits, returns.
Finished runCli(const std::string& folder, const std::vector<std::string>& arguments,
                const Streams& streams = {});

// Drops root to nobody in a child; true when the process is not root after it.
bool becomeNobody();

}  // namespace clitest
