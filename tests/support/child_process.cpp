/*
 * Runs a program through fork and execv, capturing its output in temporary files. The constructor
 * prepares the streams and starts the child; wait() reaps it once, reads the captures and keeps
 * the result for later calls; the destructor kills and reaps a child that was never waited for.
 * Failing to make the streams or to fork is told in result_.failure, whereas a failed chdir or
 * execv in the child shows only as exit status 127.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fixtures {

// Single quotes make everything literal but the quote itself, which closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(std::string_view word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

std::string because(const std::string& what) { return what + ": " + std::strerror(errno); }

// An anonymous file for a captured stream, closed in every program exec'd
// from here but the child that gets it as its own stream.
std::FILE* captureFile() {
    std::FILE* file = std::tmpfile();
    if (file != nullptr) ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
    return file;
}

std::string contentOf(std::FILE* file) {
    std::string text;
    if (file == nullptr) return text;
    const int fd = ::fileno(file);
    char chunk[65536];
    for (off_t at = 0;;) {
        // The child's descriptor shares this file's offset and has moved it, so the read names its
        // own position, from 0 on.
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// In the child: descriptor `from` becomes number `to`; kClosed closes it.
void place(int from, int to) {
    if (from == StandardStreams::kClosed)
        ::close(to);
    else if (from != to)
        ::dup2(from, to);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options)
    : program_(program),
      deadline_(std::chrono::steady_clock::now() + options.timeout),
      hasDeadline_(options.timeout.count() > 0) {
    // execv wants writable char pointers. They point into argvText, which must not change once
    // they are taken.
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    const StandardStreams& streams = options.streams;
    const bool nullInput = streams.in == StandardStreams::kDefault;
    const int in = nullInput ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : streams.in;
    if (streams.out == StandardStreams::kDefault) out_ = captureFile();
    if (streams.err == StandardStreams::kDefault) err_ = captureFile();
    const int out = out_ != nullptr ? ::fileno(out_) : streams.out;
    const int err = err_ != nullptr ? ::fileno(err_) : streams.err;
    // Here -1 can only mean that open or tmpfile failed, since kClosed is -2. pid_ stays -1, so
    // wait() returns this failure at once.
    if (in == StandardStreams::kDefault || out == StandardStreams::kDefault ||
        err == StandardStreams::kDefault) {
        result_.failure = because("cannot make the child's standard streams");
        if (nullInput && in >= 0) ::close(in);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Out of the way of 0, 1 and 2 first, so that no dup2 overwrites another.
        const int moved[3] = {in < 0 ? in : ::fcntl(in, F_DUPFD, 10),
                              out < 0 ? out : ::fcntl(out, F_DUPFD, 10),
                              err < 0 ? err : ::fcntl(err, F_DUPFD, 10)};
        for (int number = 0; number < 3; ++number) place(moved[number], number);
        // F_DUPFD copies do not carry close-on-exec, so the program would inherit them if they
        // stayed open.
        for (const int fd : moved)
            if (fd >= 10) ::close(fd);
        // The folder changes before execv, so a relative program path is looked up from workDir.
        // _exit keeps the forked copy from flushing the parent's stdio buffers a second time.
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(127);
        if (options.inChild) options.inChild();
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (nullInput) ::close(in);
    if (pid_ < 0) result_.failure = because("cannot fork");
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so only a child not yet waited for gets
    // the signal.
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ != nullptr) std::fclose(out_);
    if (err_ != nullptr) std::fclose(err_);
}

ProcessResult ChildProcess::wait() {
    if (waited_ || pid_ < 0) return result_;
    waited_ = true;
    int raw = 0;
    pid_t waited = 0;
    if (hasDeadline_) {
        // Looks again after a pause that grows to 10 ms, so that a short run
        // costs little more than its own time.
        auto pause = std::chrono::microseconds(100);
        while ((waited = ::waitpid(pid_, &raw, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() >= deadline_) {
                result_.timedOut = true;
                ::kill(pid_, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
        }
    }
    // `waited` is 0 without a deadline or after the kill, and negative when polling was
    // interrupted or failed. The blocking wait settles these cases and reaps a killed child, whose
    // output so far is still collected.
    if (waited <= 0) {
        while ((waited = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
        }
    }
    if (waited != pid_) {
        result_.failure = because("cannot wait for " + program_);
        return result_;
    }
    // An exited child keeps signal 0, and a signalled one keeps status -1.
    if (WIFEXITED(raw)) result_.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result_.signal = WTERMSIG(raw);
    result_.out = contentOf(out_);
    result_.err = contentOf(err_);
    return result_;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const RunOptions& options) {
    ChildProcess child(program, arguments, options);
    return child.wait();
}

bool becomeNobody() {
    if (::geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    // The order matters: groups can be changed only while still root, so setuid comes last.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

bool nobodyCanRun(const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path at = fs::absolute(program, error);
    if (error || (fs::status(at, error).permissions() & fs::perms::others_exec) == fs::perms::none)
        return false;
    for (at = at.parent_path(); !at.empty(); at = at.parent_path()) {
        if ((fs::status(at, error).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
        // The parent of the root is the root itself, so without this break the walk would not end.
        if (at == at.root_path()) break;
    }
    return true;
}

}  // namespace fixtures
