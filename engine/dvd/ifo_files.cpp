// The information files read from a VIDEO_TS folder, each with its backup
// copy (.BUP) to fall back on.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "dvd/ifo.h"
#include "io/file_io.h"

namespace tollvik::dvd {

namespace {

// An information file is a few hundred kilobytes; a larger one is no IFO.
constexpr std::uint64_t kMaxIfoBytes = 64ULL << 20;

// Paths are UTF-8; a narrow std::filesystem::path would take them in the
// ANSI code page on Windows.
std::filesystem::path utf8Path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string utf8Name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool sameLetters(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// The file's name in the folder as it is spelt there (wanted is upper case):
// the exact spelling when it exists, else the first match in any case, else
// wanted itself.
std::string spellingIn(const std::string& folder, const std::string& wanted) {
    std::error_code error;
    if (std::filesystem::is_regular_file(utf8Path(joined(folder, wanted)), error)) return wanted;
    std::string found;
    std::filesystem::directory_iterator entries(
        folder.empty() ? std::filesystem::path(".") : utf8Path(folder), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = utf8Name(entries->path().filename());
        if (sameLetters(name, wanted) && (found.empty() || name < found)) found = name;
    }
    return found.empty() ? wanted : found;
}

IfoError readWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    if (pathKind(path.c_str()) != PathKind::Regular) return {"the file is missing"};
    const std::uint64_t size = fileSize(path.c_str());
    if (size > kMaxIfoBytes) return {"the file is too large for an information file"};
    std::FILE* file = openFile(path.c_str(), "rb");
    if (file == nullptr) return {"the file cannot be opened"};
    bytes.assign(static_cast<std::size_t>(size), 0);
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || read != bytes.size()) return {"the file cannot be read"};
    return {};
}

template <typename Ifo>
IfoError readWithBackup(const std::string& folder, const std::string& stem,
                        IfoError (*parse)(std::span<const std::uint8_t>, Ifo&), Ifo& out) {
    const std::string ifoName = spellingIn(folder, stem + ".IFO");
    std::vector<std::uint8_t> bytes;
    IfoError ifoError = readWhole(joined(folder, ifoName), bytes);
    if (ifoError.ok()) ifoError = parse(bytes, out);
    if (ifoError.ok()) return {};

    const std::string backupName = spellingIn(folder, stem + ".BUP");
    IfoError backupError = readWhole(joined(folder, backupName), bytes);
    if (backupError.ok()) backupError = parse(bytes, out);
    if (backupError.ok()) return {};
    out = {};
    return {ifoName + ": " + ifoError.what};
}

}  // namespace

std::string discFilePath(const std::string& videoTsFolder, const std::string& upperName) {
    return joined(videoTsFolder, spellingIn(videoTsFolder, upperName));
}

IfoError readManagerIfo(const std::string& videoTsFolder, ManagerIfo& out) {
    return readWithBackup(videoTsFolder, "VIDEO_TS", parseManagerIfo, out);
}

IfoError readTitleSetIfo(const std::string& videoTsFolder, int titleSet, TitleSetIfo& out) {
    if (titleSet < 1 || titleSet > 99) {
        out = {};
        return {"there is no title set " + std::to_string(titleSet) + " (1 to 99 are possible)"};
    }
    const std::string stem = std::string("VTS_") + static_cast<char>('0' + titleSet / 10) +
                             static_cast<char>('0' + titleSet % 10) + "_0";
    return readWithBackup(videoTsFolder, stem, parseTitleSetIfo, out);
}

}  // namespace tollvik::dvd
