/*
 * Runs the command-line tool in a forked child and hands back its exit state and output. The
 * constructor opens or borrows the three streams, forks, wires them to 0, 1 and 2 and execs;
 * wait() reaps the child and then reads the capture files, which the destructor deletes. Call
 * wait() once per object: it is what marks the child as reaped, and the destructor kills and reaps
 * a child still unmarked.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace clitest {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts from on to in the child; -2 closes to.
void place(int from, int to) {
    if (from == -2) {
        ::close(to);
    } else if (from != to) {
        ::dup2(from, to);
    }
}

}  // namespace

CliProcess::CliProcess(const std::string& folder, const std::vector<std::string>& arguments,
                       const Streams& streams)
    : outPath_(folder + "/.stdout"), errPath_(folder + "/.stderr") {
    std::vector<std::string> argvText = {TOLLVIK_DEMUX};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers refer into argvText, so it must not grow or change before execv.
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    const int in = streams.in == -1 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : streams.in;
    const int out = streams.out == -1
                        ? ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                        : streams.out;
    const int err = streams.err == -1
                        ? ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                        : streams.err;
    // A -2 passes this test on purpose and reaches place(), which closes the number.
    if (in == -1 || out == -1 || err == -1) throw std::runtime_error("cannot open the child's streams");
    pid_ = ::fork();
    if (pid_ == 0) {
        // Out of the way of 0, 1 and 2 first, so that no dup2 overwrites another.
        const int movedIn = in < 0 ? in : ::fcntl(in, F_DUPFD, 10);
        const int movedOut = out < 0 ? out : ::fcntl(out, F_DUPFD, 10);
        const int movedErr = err < 0 ? err : ::fcntl(err, F_DUPFD, 10);
        place(movedIn, 0);
        place(movedOut, 1);
        place(movedErr, 2);
        // F_DUPFD copies do not carry close-on-exec, so without this the program would inherit
        // them.
        for (int fd : {movedIn, movedOut, movedErr})
            if (fd >= 10) ::close(fd);
        if (streams.inChild) streams.inChild();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Only descriptors opened here are closed; those passed in streams stay the caller's.
    if (streams.in == -1) ::close(in);
    if (streams.out == -1) ::close(out);
    if (streams.err == -1) ::close(err);
    if (pid_ < 0) throw std::runtime_error("cannot fork");
}

CliProcess::~CliProcess() {
    // A reaped pid may be reused, so it must not be signalled again.
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(outPath_.c_str());
    ::unlink(errPath_.c_str());
}

Finished CliProcess::wait() {
    Finished finished;
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) != pid_) throw std::runtime_error("cannot wait for the child");
    waited_ = true;
    if (WIFEXITED(raw)) finished.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) finished.signal = WTERMSIG(raw);
    // Read after waitpid, once the child has finished writing. A file that cannot be opened gives
    // an empty string.
    finished.out = slurp(outPath_);
    finished.err = slurp(errPath_);
    return finished;
}

Finished runCli(const std::string& folder, const std::vector<std::string>& arguments,
                const Streams& streams) {
    CliProcess process(folder, arguments, streams);
    return process.wait();
}

bool becomeNobody() {
    if (::geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    // The groups go first, since setuid gives up the right to change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

}  // namespace clitest
