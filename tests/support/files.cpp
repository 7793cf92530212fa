/*
 * Gives tests a scratch folder of their own and reads and writes whole files as byte vectors. A
 * TempDir owns its folder from constructor to destructor, so paths taken from it are good only
 * while it lives.
 */
#include "files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace fixtures {

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("tollvik-test-" + std::to_string(random()));
        // create_directory returns false when the folder already exists, so a name clash just
        // draws another number, while other errors throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // A test may have taken permissions away from the folder, which would stop the removal. The
    // error_code overloads keep failures here from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, and sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a failure to write the last bytes still reaches the check
    // below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::filesystem::path& path) { return std::filesystem::exists(path); }

Outputs filesIn(const std::filesystem::path& folder, const std::vector<std::string>& except) {
    Outputs files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(except.begin(), except.end(), name) != except.end()) continue;
        files[name] = entry.is_regular_file() ? readFile(entry.path()) : Bytes{};
    }
    return files;
}

}  // namespace fixtures
