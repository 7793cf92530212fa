/*
 * Opens files and answers size and existence queries by UTF-8 path. The queries use the error_code
 * overloads, so a file system error gives 0 or false instead of an exception.
 */
#include "file_io.h"

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <cwchar>
#endif

namespace tollvik {

namespace {

std::filesystem::path toPath(const char* utf8Path) {
    const std::string text(utf8Path);
    // The char8_t string makes path read the bytes as UTF-8; on Windows a plain std::string would
    // be read in the code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::FILE* openFile(const char* utf8Path, const char* mode) {
#ifdef _WIN32
    const std::filesystem::path path = toPath(utf8Path);
    const std::string narrowMode(mode);
    const std::wstring wideMode(narrowMode.begin(), narrowMode.end());
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(utf8Path, mode);
#endif
}

std::uint64_t fileSize(const char* utf8Path) {
    std::error_code error;
    const std::filesystem::path path = toPath(utf8Path);
    if (!std::filesystem::is_regular_file(path, error)) return 0;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The file can vanish between the two calls, so this one is checked as well.
    return error ? 0 : static_cast<std::uint64_t>(size);
}

bool pathExists(const char* utf8Path) {
    std::error_code error;
    return std::filesystem::exists(toPath(utf8Path), error);
}

}  // namespace tollvik
