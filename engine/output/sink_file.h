// One output file of a run: created after the checks every output passes,
// written, and closed with the check that its name still names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/demux_status.h"
#include "io/file_io.h"

namespace tollvik {

// The files of the source: no output may be one of them.
struct SourceFiles {
    std::vector<FileIdentity> identities;
    std::vector<std::string> paths;  // the same files by name, for where identities are unknown
};

// What befell an output file: Ok, or the status and the system's error.
struct FileFault {
    DemuxStatus status = DemuxStatus::Ok;
    int systemError = 0;

    bool ok() const { return status == DemuxStatus::Ok; }
};

class SinkFile {
public:
    SinkFile() = default;
    ~SinkFile() { abandon(); }
    SinkFile(const SinkFile&) = delete;
    SinkFile& operator=(const SinkFile&) = delete;

    // Creates (or empties) the file. Refused when the name is a directory, a
    // FIFO (opening it would wait for a reader for ever) or a device, or a
    // file of the source.
    FileFault create(const std::string& name, const SourceFiles& sources);
    // A file opened elsewhere, e.g. a benchmark's /dev/null.
    void adopt(std::FILE* file, std::string name);

    bool isOpen() const { return file_ != nullptr; }
    std::FILE* handle() const { return file_; }
    const std::string& name() const { return name_; }

    // The count of the n bytes written; error holds the system's error when short.
    std::size_t write(const std::uint8_t* bytes, std::size_t n, int& error);
    // Closes it. A file whose name was removed, or now names another file,
    // has lost its data (OutputLost); then a failed close (OutputCloseFailed).
    FileFault close();
    // Closes it with no check of its name (a file written whole at once):
    // only a failed close (OutputCloseFailed).
    FileFault closeWritten();
    // Closes it without a check, when its bytes no longer count.
    void abandon();

private:
    std::FILE* file_ = nullptr;
    FileIdentity identity_;
    std::string name_;
};

}  // namespace tollvik
