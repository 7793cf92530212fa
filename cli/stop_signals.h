// How the command line asks a run to stop, and how it keeps its standard
// streams safe to write to.
#pragma once

#include <csignal>

#include "exit_status.h"

namespace tollvik::cli {

// SIGINT and SIGTERM (on Windows the console's Ctrl-C and Ctrl-Break) set the
// flag that the engine reads at each block, and on POSIX also while a pipe or
// FIFO source waits for bytes; the run then ends as if the input had ended
// there. A second one of the same kind ends the program at once (on Windows
// the way out of a source that sends nothing).
void installStopHandlers();
const volatile std::sig_atomic_t* stopFlag();

// Interrupted or Terminated once a stop was asked for, else Success.
ExitStatus stopStatus();

// Writes to a reader that has gone fail instead of ending the program, and a
// closed standard stream is reopened on the null device, so that no output
// file takes its number and the messages meant for it.
void prepareStandardStreams();

}  // namespace tollvik::cli
