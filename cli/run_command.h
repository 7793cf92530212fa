// One run of tollvik-demux from its parsed command line: the job for the
// engine, and what is said about it.
#pragma once

#include "command_line.h"
#include "exit_status.h"

namespace tollvik::cli {

ExitStatus runCommand(CommandLine line);

// Prints the usage error and the hint to --help.
ExitStatus usageError(const std::string& problem);

}  // namespace tollvik::cli
