// Opening files by UTF-8 path, the one place the engine names a file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tollvik {

// std::fopen on POSIX; on Windows the path is taken as UTF-8 and opened
// through the wide-character API, so names outside the ANSI code page work.
std::FILE* openFile(const char* utf8Path, const char* mode);

// Size of a regular file, or 0 when it cannot be learnt (pipes, devices).
std::uint64_t fileSize(const char* utf8Path);

// Whether the path still names something on disk.
bool pathExists(const char* utf8Path);

}  // namespace tollvik
