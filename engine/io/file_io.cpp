/*
 * Wraps the platform's file calls so that the rest of the engine can pass UTF-8 names and get
 * plain results instead of exceptions. On Windows names go through std::filesystem::path to the
 * wide-character calls; on POSIX the opening and identity calls take the bytes as they are. The
 * size, kind and existence queries share the path conversion and fold errors into their "no"
 * answer. Streams that may stall are read by descriptor with a timed wait, so that a stop request
 * is noticed. readsCanWait() tells which streams those are, and must be asked before the stream's
 * buffer is filled.
 */
#include "io/file_io.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cwchar>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tollvik {

namespace {

// False when the text is not UTF-8 that the platform's path type can hold (on
// Windows the conversion to UTF-16 throws for invalid sequences): such a name
// names no file, and the run fails instead of ending the program.
bool toPath(const char* utf8Path, std::filesystem::path& path) {
    const std::string text(utf8Path);
    try {
        // The char8_t string is what marks the bytes as UTF-8. From a plain char string Windows
        // would take them in its own narrow encoding and garble names outside it.
        path = std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

std::FILE* openFile(const char* utf8Path, const char* mode) {
#ifdef _WIN32
    std::filesystem::path path;
    if (!toPath(utf8Path, path)) return nullptr;
    const std::string narrowMode(mode);
    // Widened character by character, which is right only for ASCII; fopen modes such as "rb" are.
    const std::wstring wideMode(narrowMode.begin(), narrowMode.end());
    return _wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(utf8Path, mode);
#endif
}

std::FILE* createNewFile(const char* utf8Path) {
#ifdef _WIN32
    // _wfopen has no exclusive mode; the descriptor layer has.
    std::filesystem::path path;
    if (!toPath(utf8Path, path)) return nullptr;
    const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _wfdopen(fd, L"wb");
#else
    // The permissions 0666 are cut down by the process's umask. O_CLOEXEC keeps the descriptor
    // from passing to a program the process starts.
    const int fd = ::open(utf8Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
#endif
    if (file == nullptr) {
        // The stream could not be made, so the descriptor still belongs to this function and must
        // be closed. Closing may change errno, so the cause is kept and put back for the caller's
        // message.
        const int error = errno;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
        errno = error;
    }
    return file;
}

// Windows needs the 64-bit call because its `long`, which plain fseek() takes, has 32 bits and
// could not reach past 2 GiB.
bool seekFile(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// An empty regular file gives 0 as well, so a caller cannot tell it from a size that is unknown.
std::uint64_t fileSize(const char* utf8Path) {
    std::error_code error;
    std::filesystem::path path;
    if (!toPath(utf8Path, path) || !std::filesystem::is_regular_file(path, error)) return 0;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

// remove() returns false without an error when the name did not exist, so a name already gone
// counts as not removed.
bool removeFile(const char* utf8Path) {
    std::error_code error;
    std::filesystem::path path;
    return toPath(utf8Path, path) && std::filesystem::remove(path, error) && !error;
}

// Links are followed: a dangling symbolic link is reported as absent here, though createNewFile()
// fails on it.
bool pathExists(const char* utf8Path) {
    std::error_code error;
    std::filesystem::path path;
    return toPath(utf8Path, path) && std::filesystem::exists(path, error);
}

PathKind pathKind(const char* utf8Path) {
    std::error_code error;
    std::filesystem::path path;
    if (!toPath(utf8Path, path)) return PathKind::Missing;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A status that cannot be read is reported as Missing too, so Missing does not prove that the
    // name is free.
    if (error || status.type() == std::filesystem::file_type::not_found) return PathKind::Missing;
    if (status.type() == std::filesystem::file_type::regular) return PathKind::Regular;
    return status.type() == std::filesystem::file_type::directory ? PathKind::Directory : PathKind::Other;
}

// equivalent() sets an error when a name does not exist, and the answer is then false.
bool sameFilePaths(const char* utf8PathA, const char* utf8PathB) {
    std::filesystem::path a;
    std::filesystem::path b;
    std::error_code error;
    return toPath(utf8PathA, a) && toPath(utf8PathB, b) && std::filesystem::equivalent(a, b, error) && !error;
}

#ifdef _WIN32
bool readsCanWait(std::FILE*) { return false; }

// The stop flag is not looked at here; readsCanWait() is false for every stream on this platform.
WaitedRead readWaiting(std::FILE* file, std::uint8_t* to, std::size_t n, const volatile std::sig_atomic_t*) {
    WaitedRead result;
    result.bytes = std::fread(to, 1, n, file);
    if (result.bytes < n) result.end = std::ferror(file) ? WaitedReadEnd::Failed : WaitedReadEnd::EndOfStream;
    return result;
}
#else
bool readsCanWait(std::FILE* file) {
    struct stat info {};
    if (file == nullptr || ::fstat(::fileno(file), &info) != 0) return false;
    // Directories are left out with regular files, since reading one does not wait for a writer. A
    // stream whose status cannot be had also counts as one that does not wait.
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

WaitedRead readWaiting(std::FILE* file, std::uint8_t* to, std::size_t n,
                       const volatile std::sig_atomic_t* stop) {
    const int fd = ::fileno(file);
    WaitedRead result;
    // A pipe may give fewer bytes than asked for, so reads are added up until n is reached: with n
    // = 4096, reads of 1000 and 3096 bytes end as Filled. Each early return keeps the bytes
    // already counted.
    while (result.bytes < n) {
        // Looked at before each wait: a signal that came just before poll()
        // is seen when its timeout ends it.
        if (stop != nullptr && *stop != 0) {
            result.end = WaitedReadEnd::Stopped;
            return result;
        }
        pollfd watch{fd, POLLIN, 0};
        // poll() is not restarted after a signal handler, SA_RESTART or not.
        const int ready = ::poll(&watch, 1, kStopLookMs);
        if (ready < 0 && errno != EINTR) {
            result.end = WaitedReadEnd::Failed;
            result.error = errno;
            return result;
        }
        // A timeout (0) and a signal (-1 with EINTR) both go back to the top, where the stop flag
        // is looked at before the next wait.
        if (ready <= 0) continue;
        // Readable, at its end or failed: read() does not wait now.
        const ssize_t got = ::read(fd, to + result.bytes, n - result.bytes);
        if (got > 0) {
            result.bytes += static_cast<std::size_t>(got);
        } else if (got == 0) {
            result.end = WaitedReadEnd::EndOfStream;
            // These errors mean only that there is nothing to read just now, as on a non-blocking
            // descriptor, so the loop waits again instead of failing.
            return result;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            result.end = WaitedReadEnd::Failed;
            result.error = errno;
            return result;
        }
    }
    return result;
}
#endif

#ifdef _WIN32
// The C runtime of Windows gives no inode numbers; names are compared by the
// callers' other checks there.
FileIdentity identityOf(const char*) { return {}; }
FileIdentity identityOf(std::FILE*) { return {}; }
#else
namespace {
FileIdentity identityFrom(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}
}  // namespace

// stat() follows symbolic links, so a link and its target get the same identity. A name that
// cannot be looked up gives an unknown identity, which sameAs() matches with nothing, not even
// another unknown one.
FileIdentity identityOf(const char* utf8Path) {
    struct stat info {};
    if (::stat(utf8Path, &info) != 0) return {};
    return identityFrom(info);
}

// Asks the open descriptor, not a name, so the answer stays with the opened file even after its
// name is removed or given to another file.
FileIdentity identityOf(std::FILE* file) {
    struct stat info {};
    if (file == nullptr || ::fstat(::fileno(file), &info) != 0) return {};
    return identityFrom(info);
}
#endif

}  // namespace tollvik
