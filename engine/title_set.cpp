/*
 * Finds the remaining parts of a DVD title from the path of its first part. One name parser serves
 * both the test for a first part and the folder scan. The scan files each match in a slot by its
 * part number, so directory order doesn't matter, and the result is read off from slot 2 up to the
 * first empty slot. A folder that can't be read raises no error: the scan stops and what was found
 * so far is used.
 */
#include "title_set.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace tollvik {

namespace {

// Paths are UTF-8; a narrow std::filesystem::path would take them in the
// ANSI code page on Windows.
std::filesystem::path utf8Path(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string utf8Name(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::size_t fileNameStart(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\:");
#else
    const std::size_t slash = path.find_last_of('/');
#endif
    // The separator stays with the folder, so folder + name rebuilds a path without adding one.
    return slash == std::string::npos ? 0 : slash + 1;
}

// std::tolower is undefined for negative values, which UTF-8 bytes above 0x7F would be where char
// is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The part number of a name VTS_nn_p.VOB (any case) whose title number is
// title, else 0; title empty takes any title number and sets it.
int partNumber(const std::string& name, std::string& title) {
    constexpr std::size_t kLength = sizeof "vts_nn_p.vob" - 1;
    // Checked first, so the fixed indices below are in range.
    if (name.size() != kLength) return 0;
    std::string folded;
    for (char c : name) folded += lower(c);
    if (folded.compare(0, 4, "vts_") != 0 || folded[6] != '_' || folded.compare(8, 4, ".vob") != 0) return 0;
    if (!std::isdigit(static_cast<unsigned char>(folded[4])) ||
        !std::isdigit(static_cast<unsigned char>(folded[5])) ||
        !std::isdigit(static_cast<unsigned char>(folded[7])))
        return 0;
    const std::string number = folded.substr(4, 2);
    // With title empty, VTS_03_2.VOB sets it to "03" and returns 2.
    if (title.empty()) title = number;
    if (number != title) return 0;
    return folded[7] - '0';
}

// True when both names have upper and lower case letters in the same places.
bool sameCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (std::isalpha(x) && (std::isupper(x) != 0) != (std::isupper(y) != 0)) return false;
    }
    return true;
}

}  // namespace

bool isFirstTitlePart(const std::string& path) {
    std::string title;
    return partNumber(path.substr(fileNameStart(path)), title) == 1;
}

std::vector<std::string> titleSetContinuation(const std::string& first) {
    std::vector<std::string> parts;
    if (!isFirstTitlePart(first)) return parts;
    const std::size_t nameStart = fileNameStart(first);
    const std::string folder = first.substr(0, nameStart);
    const std::string firstName = first.substr(nameStart);
    std::string title;
    partNumber(firstName, title);

    std::array<std::string, 10> found;
    std::error_code error;
    // The error_code forms end the loop on failure instead of throwing.
    std::filesystem::directory_iterator entries(
        folder.empty() ? std::filesystem::path(".") : utf8Path(folder), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = utf8Name(entries->path().filename());
        // A copy, as partNumber takes a reference it may write to.
        std::string wanted = title;
        const int part = partNumber(name, wanted);
        // Drops names that don't match (0) and the first part itself.
        if (part < 2) continue;
        std::error_code kindError;
        if (!std::filesystem::is_regular_file(entries->path(), kindError)) continue;
        std::string& slot = found[static_cast<std::size_t>(part)];
        // Case match wins, then the bytewise smaller name, so the choice doesn't depend on scan
        // order.
        if (slot.empty() || (sameCase(name, firstName) && !sameCase(slot, firstName)) ||
            (sameCase(name, firstName) == sameCase(slot, firstName) && name < slot))
            slot = name;
    }
    // With parts 2, 3 and 5 found, only 2 and 3 are returned.
    for (std::size_t part = 2; part < found.size() && !found[part].empty(); ++part)
        parts.push_back(folder + found[part]);
    return parts;
}

}  // namespace tollvik
