// Opening files by UTF-8 path, the one place the engine names a file.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tollvik {

// std::fopen on POSIX; on Windows the path is taken as UTF-8 and opened
// through the wide-character API, so names outside the ANSI code page work.
std::FILE* openFile(const char* utf8Path, const char* mode);

// Creates the file for writing ("wb") only when the name is free: one atomic
// step (O_CREAT | O_EXCL), so of two processes that race for a name exactly
// one gets it. A name that exists, a dangling symbolic link too, fails with
// errno EEXIST.
std::FILE* createNewFile(const char* utf8Path);

// Moves an open file to the byte offset from its start; false when it cannot.
bool seekFile(std::FILE* file, std::uint64_t offset);

// Size of a regular file, or 0 when it cannot be learnt (pipes, devices).
std::uint64_t fileSize(const char* utf8Path);

// Whether a read of the stream may wait for bytes that never come: a pipe, a
// FIFO, a terminal, a socket or a device, whose writer can stay open and send
// nothing. Regular files never wait so; on Windows this is always false.
bool readsCanWait(std::FILE* file);

// How readWaiting() ended: n bytes read, the end of the stream, a stop, or a
// read error (error holds errno).
enum class WaitedReadEnd { Filled, EndOfStream, Stopped, Failed };
struct WaitedRead {
    std::size_t bytes = 0;
    WaitedReadEnd end = WaitedReadEnd::Filled;
    int error = 0;
};

// Up to n bytes of a stream that readsCanWait(), as fread() would give them
// (fewer only at its end or on an error), except that while it waits for
// bytes it looks at *stop (unless null) at least every kStopLookMs, and
// returns what it has as Stopped once that is nonzero or a signal ended the
// wait. Reads the descriptor, so the stream's own buffer must be empty.
constexpr int kStopLookMs = 200;
WaitedRead readWaiting(std::FILE* file, std::uint8_t* to, std::size_t n,
                       const volatile std::sig_atomic_t* stop);

// Removes the file the name names; false when it cannot.
bool removeFile(const char* utf8Path);

// Whether the path still names something on disk.
bool pathExists(const char* utf8Path);

// What the name is now: nothing, a regular file, a directory or something
// else (a FIFO, a device). Symbolic links are followed.
enum class PathKind { Missing, Regular, Directory, Other };
PathKind pathKind(const char* utf8Path);

// The file behind a name or an open stream: its device and inode. Two names
// with the same identity are the same file (hard links, symbolic links,
// "./name"). Not known on platforms without inode numbers, where every
// comparison says "different".
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;

    bool sameAs(const FileIdentity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};
FileIdentity identityOf(const char* utf8Path);
FileIdentity identityOf(std::FILE* file);

// Whether two names name one file, where identities are not known (Windows
// compares the volume and file index through the standard library).
bool sameFilePaths(const char* utf8PathA, const char* utf8PathB);

}  // namespace tollvik
