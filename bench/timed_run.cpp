// tollvik-timed-run: runs one command and reports what it cost.
//
//   tollvik-timed-run RESULT_FILE COMMAND [ARG...]
//
// Writes one line to RESULT_FILE: wall seconds, user seconds, system seconds,
// peak resident memory in KiB and the exit status (128 + signal when killed),
// and exits with that status. Wall time is taken from just before the fork to
// just after the wait, on the monotonic clock; the rest comes from wait4.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: tollvik-timed-run RESULT_FILE COMMAND [ARG...]\n", stderr);
        return 2;
    }
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        std::fprintf(stderr, "tollvik-timed-run: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }

    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "tollvik-timed-run: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "tollvik-timed-run: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "tollvik-timed-run: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    }
    const double wall = now() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::fprintf(result, "%.6f %.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
                 usage.ru_maxrss, code);
    if (std::fclose(result) != 0) return 2;
    return code;
}
