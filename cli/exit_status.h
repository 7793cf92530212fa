// The exit statuses of tollvik-demux, as --help and the manual page list them.
#pragma once

namespace tollvik::cli {

enum class ExitStatus : int {
    Success = 0,           // the run read the whole source and wrote at least one file
    CannotProcess = 1,     // the source or an output failed; the cause is printed
    Usage = 2,             // the command line is wrong; nothing was read
    NothingExtracted = 3,  // the run ended well but the source held no stream that is written
    Interrupted = 130,     // SIGINT (Ctrl-C): stopped at a block boundary, every file closed
    Terminated = 143,      // SIGTERM (Ctrl-Break on Windows): the same
};

constexpr int code(ExitStatus status) { return static_cast<int>(status); }

}  // namespace tollvik::cli
