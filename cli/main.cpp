// tollvik-demux: the command-line front end of the engine.
//
//   tollvik-demux [--no-video] [-q] INPUT BASENAME
//
// Standard output belongs to the engine; everything this front end says goes
// to standard error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define TOLLVIK_ISATTY _isatty
#define TOLLVIK_FILENO _fileno
#else
#include <unistd.h>
#define TOLLVIK_ISATTY isatty
#define TOLLVIK_FILENO fileno
#endif

#include "engine.h"

#ifndef TOLLVIK_VERSION
#define TOLLVIK_VERSION "0"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: tollvik-demux [--no-video] [-q] INPUT BASENAME\n"
    "Splits a DVD video object file, an MPEG program stream or an MPEG-2\n"
    "transport stream into its elementary streams, one file each:\n"
    "BASENAME_e0.m2v, BASENAME_c0.m2a, BASENAME_180.ac3, BASENAME_1a0.pcm, ...\n"
    "\n"
    "  --no-video  write no video stream (key e0)\n"
    "  -q          no progress line and no list of the files written\n"
    "  --help      show this text\n"
    "  --version   show the version\n";

struct Progress {
    bool shown = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last{};
};

void showProgress(void* context, std::uint64_t bytesRead, std::uint64_t totalBytes) {
    auto* progress = static_cast<Progress*>(context);
    const auto now = std::chrono::steady_clock::now();
    // Ten updates a second are enough for the eye; the last block always shows.
    if (progress->shown && now - progress->last < std::chrono::milliseconds(100) && bytesRead < totalBytes) return;
    progress->last = now;
    const double seconds = std::chrono::duration<double>(now - progress->start).count();
    const double mib = static_cast<double>(bytesRead) / (1024.0 * 1024.0);
    const double rate = seconds > 0 ? mib / seconds : 0.0;
    if (totalBytes > 0) {
        const double percent = 100.0 * static_cast<double>(bytesRead) / static_cast<double>(totalBytes);
        std::fprintf(stderr, "\r%5.1f%%  %.1f MiB  %.1f MiB/s   ", percent > 100 ? 100.0 : percent, mib, rate);
    } else {
        std::fprintf(stderr, "\r%.1f MiB  %.1f MiB/s   ", mib, rate);
    }
    std::fflush(stderr);
    progress->shown = true;
}

void collectOutput(void* context, const char* fileName) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(fileName);
}

// The engine's names are UTF-8; a narrow std::filesystem::path would take them
// in the ANSI code page on Windows.
std::filesystem::path utf8Path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

int run(int argc, char** argv) {
    bool noVideo = false;
    bool quiet = false;
    std::vector<const char*> operands;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsDone && std::strcmp(arg, "--") == 0) {
            optionsDone = true;
        } else if (!optionsDone && std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!optionsDone && std::strcmp(arg, "--version") == 0) {
            std::printf("tollvik-demux %s\n", TOLLVIK_VERSION);
            return 0;
        } else if (!optionsDone && std::strcmp(arg, "--no-video") == 0) {
            noVideo = true;
        } else if (!optionsDone && std::strcmp(arg, "-q") == 0) {
            quiet = true;
        } else if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "tollvik-demux: unknown option %s\n%s", arg, kUsage);
            return 2;
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* input = operands[0];
    const char* baseName = operands[1];

    Progress progress;
    std::vector<std::string> outputs;
    if (!quiet && TOLLVIK_ISATTY(TOLLVIK_FILENO(stderr))) tollvik::setProgressObserver(showProgress, &progress);
    tollvik::setOutputObserver(collectOutput, &outputs);

    tollvik::setVideoDisabled(noVideo ? 1 : 0);
    const int result = tollvik::demuxFile(input, baseName);

    if (progress.shown) std::fputs("\n", stderr);
    if (result != 0) {
        std::fprintf(stderr, "Unable to process file\n%s\n", input);
        return 1;
    }
    if (!quiet) {
        for (const std::string& name : outputs) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(utf8Path(name), error);
            std::fprintf(stderr, "%12ju  %s\n", error ? std::uintmax_t{0} : size, name.c_str());
        }
    }
    return 0;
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
        return 2;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
