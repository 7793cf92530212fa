#include "output/sink_file.h"

#include <cerrno>

namespace tollvik {

namespace {

bool isSourceFile(const char* name, const SourceFiles& sources) {
    const FileIdentity existing = identityOf(name);
    for (std::size_t i = 0; i < sources.identities.size(); ++i) {
        const bool same = existing.known
                              ? existing.sameAs(sources.identities[i])
                              : i < sources.paths.size() && sameFilePaths(name, sources.paths[i].c_str());
        if (same) return true;
    }
    return false;
}

}  // namespace

FileFault SinkFile::create(const std::string& name, const SourceFiles& sources) {
    const PathKind kind = pathKind(name.c_str());
    if (kind == PathKind::Directory || kind == PathKind::Other)
        return {DemuxStatus::OutputIsNotRegularFile, 0};
    if (kind == PathKind::Regular && isSourceFile(name.c_str(), sources))
        return {DemuxStatus::OutputWouldOverwriteSource, 0};
    errno = 0;
    std::FILE* file = openFile(name.c_str(), "wb");
    if (file == nullptr) return {DemuxStatus::CannotCreateOutput, errno};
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
    error = errno;
    return written;
}

FileFault SinkFile::close() {
    FileFault fault;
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

}  // namespace tollvik
