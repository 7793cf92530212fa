#include "peer_tools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace interop {

bool haveTool(const std::string& name) {
    const std::string line = "command -v " + quote(name) + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

CommandResult run(const std::string& commandLine, const fs::path& workDir) {
    const fs::path errFile = workDir / "last_command.stderr";
    const std::string line = "cd " + quote(workDir.string()) + " && { " + commandLine + " ; } 2>" +
                             quote(errFile.string()) + " </dev/null";
    CommandResult result;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.out.append(chunk, n);
    const int status = pclose(pipe);
    result.status = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    result.err = readText(errFile);
    return result;
}

fs::path freshWorkDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::path(INTEROP_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> filesWithPrefix(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with(prefix)) names.push_back(name.substr(prefix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void hexWindow(std::ostringstream& text, const char* label, const Bytes& bytes, std::size_t from,
               std::size_t at) {
    char head[32];
    std::snprintf(head, sizeof head, "%-8s", label);
    text << "  " << head;
    for (std::size_t i = from; i < from + 32 && i < bytes.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, i == at ? "[%02x]" : " %02x ", bytes[i]);
        text << hex;
    }
    if (at >= bytes.size()) text << " (ends here)";
    text << "\n";
}

}  // namespace

std::string describeDifference(const Bytes& ours, const Bytes& theirs, const char* theirName) {
    if (ours == theirs) return {};
    const auto mismatch = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
    const std::size_t at = static_cast<std::size_t>(mismatch.first - ours.begin());
    const std::size_t from = at >= 8 ? at - 8 : 0;
    std::ostringstream text;
    char offset[64];
    std::snprintf(offset, sizeof offset, "%zu (0x%zx)", at, at);
    text << "ours has " << ours.size() << " bytes, " << theirName << " " << theirs.size()
         << "; first difference at offset " << offset << ", window from offset " << from << ":\n";
    hexWindow(text, "ours", ours, from, at);
    hexWindow(text, theirName, theirs, from, at);
    return text.str();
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
        const auto found =
            std::search(longer.begin() + static_cast<std::ptrdiff_t>(std::min(a + 1, longer.size())),
                        longer.end(), next, next + static_cast<std::ptrdiff_t>(probe));
        if (found == longer.end()) {
            std::ostringstream text;
            text << "bytes at offset " << b << " of the shorter output do not appear after offset " << a
                 << " of the longer one:\n";
            const std::size_t fromA = a >= 8 ? a - 8 : 0;
            const std::size_t fromB = b >= 8 ? b - 8 : 0;
            hexWindow(text, "longer", longer, fromA, a);
            hexWindow(text, "shorter", shorter, fromB, b);
            cuts.error = text.str();
            return cuts;
        }
        const std::size_t end = static_cast<std::size_t>(found - longer.begin());
        cuts.runs.push_back({a, end - a});
        cuts.bytes += end - a;
        a = end;
    }
    if (a < longer.size()) {
        cuts.runs.push_back({a, longer.size() - a});
        cuts.bytes += longer.size() - a;
    }
    return cuts;
}

}  // namespace interop
