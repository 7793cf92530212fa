// tollvik-demux: the command-line front end of the engine.
//
//   tollvik-demux [OPTIONS] INPUT... BASENAME
//
// Standard output belongs to the engine (and to --help and --version);
// everything this front end says about a run goes to standard error.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "command_line.h"
#include "exit_status.h"
#include "output/stream_sinks.h"
#include "run_command.h"
#include "stop_signals.h"
#include "version.h"

namespace {

using tollvik::cli::ExitStatus;
using tollvik::cli::ParsedCommandLine;

int run(int argc, const char* const* argv) {
    tollvik::cli::prepareStandardStreams();
    // Each stream written holds a file open: as many as the system allows.
    tollvik::raiseOpenFileLimit();
    const ParsedCommandLine parsed = tollvik::cli::parseCommandLine(argc, argv);
    switch (parsed.action) {
        case ParsedCommandLine::Action::Help:
            std::fputs(tollvik::cli::helpText(), stdout);
            return code(ExitStatus::Success);
        case ParsedCommandLine::Action::Version:
            std::printf("tollvik-demux %s\n", TOLLVIK_VERSION);
            return code(ExitStatus::Success);
        case ParsedCommandLine::Action::UsageError:
            return code(tollvik::cli::usageError(parsed.error));
        case ParsedCommandLine::Action::Run:
            break;
    }
    return code(tollvik::cli::runCommand(parsed.line));
}

}  // namespace

#ifdef _WIN32
// The narrow argv of a Windows program is in the ANSI code page, which cannot
// hold every file name; the wide one is converted to the UTF-8 the engine takes.
// MinGW links this entry point with -municode (cli/CMakeLists.txt).
int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> arguments;
    try {
        for (int i = 0; i < argc; ++i) {
            const std::u8string text = std::filesystem::path(wideArgv[i]).u8string();
            arguments.emplace_back(text.begin(), text.end());
        }
    } catch (const std::exception&) {
        std::fputs("tollvik-demux: an argument is not valid UTF-16 text\n", stderr);
        return code(ExitStatus::Usage);
    }
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
