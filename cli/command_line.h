// The command line of tollvik-demux, parsed into what the run needs.
//
//   tollvik-demux [OPTIONS] INPUT... BASENAME
#pragma once

#include <string>
#include <vector>

namespace tollvik::cli {

struct CommandLine {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string baseName;
    bool noVideo = false;
    bool quiet = false;
    bool titleSet = false;
};

struct ParsedCommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::UsageError;
    CommandLine line;
    std::string error;  // for UsageError: one line naming the problem, without the program's name
};

ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

// The text of --help.
const char* helpText();

}  // namespace tollvik::cli
