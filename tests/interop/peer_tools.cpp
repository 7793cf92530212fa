/*
 * Runs peer programs through the shell, gives each test its own folder, and relates two outputs
 * that differ by removed or regrouped bytes. Commands all pass through one runner, which adds a
 * timeout or launch problem to the captured stderr so that a failing assertion shows it. The byte
 * comparisons work on buffers already in memory and share no state with the rest.
 */
#include "peer_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace interop {

// Longer than any peer takes for the short multiplexes made here.
constexpr std::chrono::seconds kCommandTimeout{240};

bool haveTool(const std::string& name) {
    // command -v is built into the shell, so the lookup needs no extra program; the folder is
    // irrelevant to it.
    return run("command -v " + shellQuote(name) + " >/dev/null 2>&1", fs::current_path()).status == 0;
}

CommandResult run(const std::string& commandLine, const fs::path& workDir) {
    CommandResult result = fixtures::runProgram("/bin/sh", {"-c", commandLine},
                                                {.workDir = workDir.string(), .timeout = kCommandTimeout});
    if (result.timedOut) result.err += "\n(killed after " + std::to_string(kCommandTimeout.count()) + " s)";
    if (!result.failure.empty()) result.err += "\n(" + result.failure + ")";
    return result;
}

// Needs a running test, whose names form the path. A second call in the same test wipes what the
// first one's folder held.
fs::path freshWorkDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::path(INTEROP_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    // Parameterized tests have slashes in their names, so several levels may need creating.
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> filesWithPrefix(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with(prefix)) names.push_back(name.substr(prefix.size()));
    }
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

Cuts findCuts(const Bytes& longer, const Bytes& shorter) {
    Cuts cuts;
    std::size_t a = 0;  // in longer
    std::size_t b = 0;  // in shorter
    while (b < shorter.size()) {
        if (a < longer.size() && longer[a] == shorter[b]) {
            ++a;
            ++b;
            continue;
        }
        // The next 64 bytes of shorter (or what is left of it) must reappear
        // further on in longer; the nearest place is taken as the cut's end.
        const std::size_t probe = std::min<std::size_t>(64, shorter.size() - b);
        const auto next = shorter.begin() + static_cast<std::ptrdiff_t>(b);
        // Starting at a + 1 makes each cut at least one byte long, so the loop advances. With
        // longer 1 2 3 4 5 and shorter 1 2 5, the mismatch at 2 finds the 5 at 4: cut {2, 2}.
        const auto found =
            std::search(longer.begin() + static_cast<std::ptrdiff_t>(std::min(a + 1, longer.size())),
                        longer.end(), next, next + static_cast<std::ptrdiff_t>(probe));
        if (found == longer.end()) {
            std::ostringstream text;
            text << "bytes at offset " << b << " of the shorter output do not appear after offset " << a
                 << " of the longer one:\n";
            text << fixtures::hexWindow("longer", longer, a) << fixtures::hexWindow("shorter", shorter, b);
            cuts.error = text.str();
            return cuts;
        }
        const std::size_t end = static_cast<std::size_t>(found - longer.begin());
        cuts.runs.push_back({a, end - a});
        cuts.bytes += end - a;
        a = end;
    }
    // Whatever longer has left is a final cut; an empty shorter gives one cut of everything.
    if (a < longer.size()) {
        cuts.runs.push_back({a, longer.size() - a});
        cuts.bytes += longer.size() - a;
    }
    return cuts;
}

Bytes inDecodeOrder(const Bytes& packed, int channels) {
    const std::size_t samples = 2 * static_cast<std::size_t>(channels);
    // Three bytes a sample. For stereo, samples is 4 and group 12; sample 1 takes bytes 2, 3 and
    // 9. channels must be at least 1, or the loop would never advance.
    const std::size_t group = 3 * samples;
    Bytes ordered;
    ordered.reserve(packed.size());
    std::size_t at = 0;
    for (; at + group <= packed.size(); at += group) {
        for (std::size_t k = 0; k < samples; ++k) {
            ordered.push_back(packed[at + 2 * k]);
            ordered.push_back(packed[at + 2 * k + 1]);
            ordered.push_back(packed[at + 2 * samples + k]);
        }
    }
    // A partial group (the caller checks there is none) stays as it is.
    ordered.insert(ordered.end(), packed.begin() + static_cast<std::ptrdiff_t>(at), packed.end());
    return ordered;
}

}  // namespace interop
