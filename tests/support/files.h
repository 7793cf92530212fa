// Scratch folders and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"

namespace fixtures {

// File name to content.
using Outputs = std::map<std::string, Bytes>;

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Names of the files in the folder, sorted.
    std::vector<std::string> list() const;

private:
    std::filesystem::path path_;
};

// Both throw std::runtime_error when the file cannot be written or read.
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
bool exists(const std::filesystem::path& path);

// The entries of `folder` other than the named ones, with their contents
// (empty for anything but a regular file).
Outputs filesIn(const std::filesystem::path& folder, const std::vector<std::string>& except = {});

}  // namespace fixtures
