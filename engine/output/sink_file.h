// One output file of a run: created after the checks every output passes,
// written, and closed with the check that its name still names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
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

// How an output takes its name: a file that has it is emptied (Replace), or
// only a free name is taken, in one atomic step (NewOnly, --no-overwrite):
// a name that exists fails with OutputExists and is not touched.
enum class CreateMode { Replace, NewOnly };

class SinkFile {
public:
    SinkFile() = default;
    ~SinkFile() { abandon(); }
    SinkFile(const SinkFile&) = delete;
    SinkFile& operator=(const SinkFile&) = delete;

    // Creates (or empties) the file. Refused when the name is a directory, a
    // FIFO (opening it would wait for a reader for ever) or a device, or a
    // file of the source; with NewOnly, when the name exists at all.
    FileFault create(const std::string& name, const SourceFiles& sources,
                     CreateMode mode = CreateMode::Replace);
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

// Names a run takes (NewOnly) before it has their bytes, so that a name
// another file holds fails the run before anything is written for it: each
// held open and empty until its content comes. One whose content never comes
// is removed again, so the run leaves the files it would have left without
// the reservation.
class ReservedFiles {
public:
    ReservedFiles() = default;
    ~ReservedFiles() { clear(); }
    ReservedFiles(const ReservedFiles&) = delete;
    ReservedFiles& operator=(const ReservedFiles&) = delete;

    FileFault reserve(const std::string& name, const SourceFiles& sources);
    // The reserved file of that name, still open and empty, for its content
    // to be written through (and then closed by the caller); null when the
    // name was not reserved. It is then no longer removed.
    SinkFile* take(const std::string& name);
    // Removes the files never taken (while their names still name them) and
    // forgets every reservation.
    void clear();

private:
    struct Reserved {
        SinkFile file;
        bool taken = false;
    };
    std::vector<std::unique_ptr<Reserved>> files_;
};

}  // namespace tollvik
