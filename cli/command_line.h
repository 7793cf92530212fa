// The command line of tollvik-demux, parsed into what the run needs.
//
//   tollvik-demux [OPTIONS] INPUT... BASENAME
//   tollvik-demux --info [OPTIONS] INPUT...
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
    bool wav = false;            // LPCM to WAV
    bool subtitles = false;      // sub-pictures to VobSub
    bool programTables = false;  // transport streams through their PAT and PMT
    int program = -1;            // with programTables: this program only
    std::string json;            // the report as JSON to this file, "-" for standard output
    bool info = false;           // report only: no BASENAME, no file written
    std::string titles;          // --title: "5", "1,3-4", "all"; empty for the longest
    bool mkvmerge = false;       // BASENAME.mkvmerge.json, with --wav and --subs
    std::string ifo;             // with --subs: the IFO whose palette the .idx files take
    bool noOverwrite = false;    // -n: no output takes a name that exists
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
