/*
 * Opens, writes and closes one output file, and holds names reserved ahead of their content.
 * create refuses unfit names before it opens anything and keeps the identity of the file it
 * opened, which close compares with what the name leads to by then. ReservedFiles creates its
 * files through the same checks, hands them out with take and removes the others in clear.
 */
#include "output/sink_file.h"

#include <cerrno>

namespace tollvik {

namespace {

bool isSourceFile(const char* name, const SourceFiles& sources) {
    const FileIdentity existing = identityOf(name);
    // Where the existing file's identity is known, it alone decides, however the name is spelled;
    // the paths are compared only where it is not.
    for (std::size_t i = 0; i < sources.identities.size(); ++i) {
        const bool same = existing.known
                              ? existing.sameAs(sources.identities[i])
                              : i < sources.paths.size() && sameFilePaths(name, sources.paths[i].c_str());
        if (same) return true;
    }
    return false;
}

}  // namespace

FileFault SinkFile::create(const std::string& name, const SourceFiles& sources, CreateMode mode) {
    const PathKind kind = pathKind(name.c_str());
    if (kind == PathKind::Directory || kind == PathKind::Other)
        return {DemuxStatus::OutputIsNotRegularFile, 0};
    // This has to come before openFile, whose "wb" would already have emptied the source file.
    if (kind == PathKind::Regular && isSourceFile(name.c_str(), sources))
        return {DemuxStatus::OutputWouldOverwriteSource, 0};
    errno = 0;
    std::FILE* file =
        mode == CreateMode::NewOnly ? createNewFile(name.c_str()) : openFile(name.c_str(), "wb");
    if (file == nullptr)
        return {errno == EEXIST && mode == CreateMode::NewOnly ? DemuxStatus::OutputExists
                                                               : DemuxStatus::CannotCreateOutput,
                errno};
    file_ = file;
    identity_ = identityOf(file);
    name_ = name;
    return {};
}

void SinkFile::adopt(std::FILE* file, std::string name) {
    file_ = file;
    identity_ = identityOf(file);
    name_ = std::move(name);
}

std::size_t SinkFile::write(const std::uint8_t* bytes, std::size_t n, int& error) {
    errno = 0;
    const std::size_t written = std::fwrite(bytes, 1, n, file_);
    // errno is copied even when the write was not short, so callers go by the count.
    error = errno;
    return written;
}

FileFault SinkFile::close() {
    FileFault fault;
    // The name is checked before the file is closed, but fclose runs whatever the outcome. A lost
    // file outranks a failed close in the fault returned.
    const FileIdentity now = identityOf(name_.c_str());
    if (identity_.known ? !now.sameAs(identity_) : !pathExists(name_.c_str()))
        fault = {DemuxStatus::OutputLost, 0};
    errno = 0;
    if (std::fclose(file_) != 0 && fault.ok()) fault = {DemuxStatus::OutputCloseFailed, errno};
    file_ = nullptr;
    return fault;
}

FileFault SinkFile::closeWritten() {
    errno = 0;
    const int result = std::fclose(file_);
    file_ = nullptr;
    return result != 0 ? FileFault{DemuxStatus::OutputCloseFailed, errno} : FileFault{};
}

void SinkFile::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

FileFault ReservedFiles::reserve(const std::string& name, const SourceFiles& sources) {
    // Allocated on its own, so that the SinkFile pointer take hands out holds while files_ grows.
    // It ends with clear.
    auto reserved = std::make_unique<Reserved>();
    const FileFault fault = reserved->file.create(name, sources, CreateMode::NewOnly);
    if (fault.ok()) files_.push_back(std::move(reserved));
    return fault;
}

SinkFile* ReservedFiles::take(const std::string& name) {
    for (const auto& reserved : files_) {
        if (reserved->taken || !reserved->file.isOpen() || reserved->file.name() != name) continue;
        reserved->taken = true;
        return &reserved->file;
    }
    return nullptr;
}

void ReservedFiles::clear() {
    for (const auto& reserved : files_) {
        SinkFile& file = reserved->file;
        if (reserved->taken || !file.isOpen()) continue;
        const std::string name = file.name();
        // Read from the open handle, so this has to come before abandon closes it.
        const FileIdentity held = identityOf(file.handle());
        file.abandon();
        // Only the empty file this run made: a name taken over since keeps its file.
        if (!held.known || identityOf(name.c_str()).sameAs(held)) removeFile(name.c_str());
    }
    files_.clear();
}

}  // namespace tollvik
