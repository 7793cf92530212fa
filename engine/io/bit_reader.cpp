/*
 * Delivers a source, either files read as one or a ByteSource, as bits and bytes out of a single
 * block buffer. open() resets the state and loads the first block; reads move bytePos until it
 * reaches blockLength, and refill() then replaces a full block through readSource() and
 * readFile(). A look-ahead past a full block takes bytes from the source early and keeps them in
 * carried, which refill() puts at the front of the next block, so their order holds. Once
 * readFailed or interrupted is set, it stays set until the next open().
 */
#include "io/bit_reader.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "io/file_io.h"

namespace tollvik {

namespace {
constexpr int kPeekWindow = 4;  // covers every look-ahead of up to 32 bits
constexpr const char* kStandardInput = "-";
}  // namespace

// The allocator returns an empty block instead of throwing, so the failure is raised here; no
// other method tests buffer.
BitReader::BitReader() : buffer(allocateAlignedBlock(kBlockSize)) {
    if (!buffer) throw std::bad_alloc();
}

BitReader::~BitReader() { close(); }

int BitReader::open(const char* path, const ReadWatch& watch) {
    return open(std::vector<std::string>{path}, watch);
}

int BitReader::open(ByteSource& source, const ReadWatch& watch) {
    // With no paths this call closes the old source, takes the watch, resets the fields and
    // returns -1 before reading anything. Its result is therefore ignored and ended is cleared by
    // hand below.
    open(std::vector<std::string>{}, watch);
    byteSource = &source;
    totalBytes = source.size();
    ended = 0;
    if (!refill()) {
        if (!readFailed && !interrupted) failure = source.failure();
        if (failure.status == DemuxStatus::Ok) failure = {DemuxStatus::NoSignature, {}, 0, 0, 0};
        close();
        return -1;
    }
    return 0;
}

int BitReader::open(const std::vector<std::string>& paths, const ReadWatch& watch) {
    // A run that failed may have left the previous source open.
    close();
    observer = watch.observer;
    observerContext = watch.observerContext;
    stopRequested = watch.stopRequested;
    files.clear();
    current = 0;
    bytePos = 0;
    bitIndex = 8;
    blockLength = 0;
    ended = 1;
    readFailed = false;
    reachedEnd = false;
    interrupted = false;
    failure = {};
    carriedCount = 0;
    blockOffset = 0;
    totalBytes = 0;
    bool sizeKnown = true;
    // Every file is opened before anything is read, so a missing one fails
    // the run before any output exists.
    for (const std::string& path : paths) {
        SourceFile source;
        source.path = path;
        if (path == kStandardInput) {
            source.file = stdin;
            source.identity = identityOf(stdin);  // a file redirected in is a source too
            source.canWait = readsCanWait(stdin);
        } else {
            errno = 0;
            // A directory is refused before openFile, because on POSIX systems fopen may open one
            // for reading and fail only at the first read.
            source.file =
                pathKind(path.c_str()) == PathKind::Directory ? nullptr : openFile(path.c_str(), "rb");
            if (source.file == nullptr) {
                if (pathKind(path.c_str()) == PathKind::Directory) errno = EISDIR;
                failure = {DemuxStatus::CannotOpenInput, path, 0, 0, errno};
                close();
                return -1;
            }
            source.regular = pathKind(path.c_str()) == PathKind::Regular;
            source.sizeAtOpen = source.regular ? fileSize(path.c_str()) : 0;
            source.identity = identityOf(source.file);
            source.canWait = readsCanWait(source.file);
        }
        if (!source.regular) sizeKnown = false;
        totalBytes += source.sizeAtOpen;
        files.push_back(std::move(source));
    }
    // One file of unknown size makes the whole total unknown: a 700-byte file plus a pipe gives 0,
    // not 700. Standard input counts as unknown even with a file redirected in, as its regular
    // flag stays false.
    if (!sizeKnown) totalBytes = 0;
    if (files.empty()) return -1;
    ended = 0;
    if (!refill()) {
        if (!readFailed && !interrupted) failure = {DemuxStatus::NoSignature, files.front().path, 0, 0, 0};
        close();
        return -1;
    }
    return 0;
}

// Adds up what the finished files gave until a start lies past offset. With files of 100 and 50
// bytes and the second being read, offset 40 gives {100, true}, and offset 100 gives the default,
// since no file follows the last. While the first is still being read, the answer is {its bytes so
// far, false}.
BitReader::NextFile BitReader::nextFileStart(std::uint64_t offset) const {
    if (byteSource != nullptr || files.size() < 2) return {};
    std::uint64_t start = 0;
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
        start += files[i].bytesRead;
        // File i is still being read: the next begins after what it has given.
        if (i >= current) return {start, false};
        if (start > offset) return {start, true};
    }
    return {};
}

std::size_t BitReader::readSource(std::uint8_t* to, std::size_t n) {
    if (byteSource != nullptr) {
        const std::size_t given = byteSource->read(to, n);
        if (given < n) {
            reachedEnd = true;
            const DemuxFailure& fault = byteSource->failure();
            if (fault.status != DemuxStatus::Ok && !readFailed) {
                readFailed = true;
                failure = fault;
            }
        }
        return given;
    }
    std::size_t got = 0;
    while (got < n && current < files.size()) {
        if (!readFile(files[current], to, n, got)) break;
        // The end of this file: the next one continues the source.
        ++current;
    }
    if (current >= files.size()) reachedEnd = true;
    return got;
}

bool BitReader::readFile(SourceFile& source, std::uint8_t* to, std::size_t n, std::size_t& got) {
    errno = 0;
    int error = 0;
    bool failed = false;
    if (source.canWait) {
        const WaitedRead read = readWaiting(source.file, to + got, n - got, stopRequested);
        source.bytesRead += read.bytes;
        got += read.bytes;
        if (read.end == WaitedReadEnd::Stopped) {
            // The bytes in hand end the source: the outputs hold all that was read.
            interrupted = true;
            return false;
        }
        failed = read.end == WaitedReadEnd::Failed;
        error = read.error;
    } else {
        const std::size_t read = std::fread(to + got, 1, n - got, source.file);
        source.bytesRead += read;
        got += read;
        failed = got < n && std::ferror(source.file) != 0;
        error = errno;
        if (failed) std::clearerr(source.file);
    }
    // A filled request proves nothing about the end, even when it took the file's last byte; the
    // next read then gets 0 bytes and reports the end.
    if (got == n) return false;
    if (failed) {
        if (!readFailed) {
            readFailed = true;
            failure = {DemuxStatus::InputReadError, source.path, source.bytesRead, source.sizeAtOpen, error};
        }
        return false;
    }
    return true;
}

bool BitReader::stopNow() {
    if (!interrupted && stopRequested != nullptr && *stopRequested != 0) interrupted = true;
    return interrupted;
}

bool BitReader::refill() {
    // A stop comes at a block boundary that no look-ahead has crossed, so the
    // outputs are those of a source that ends there.
    if (interrupted || (carriedCount == 0 && stopNow())) {
        interrupted = true;
        ended = 1;
        return false;
    }
    const auto carriedBytes = static_cast<std::size_t>(carriedCount);
    std::memcpy(buffer.get(), carried, carriedBytes);
    carriedCount = 0;
    // After a read error the carried bytes are still delivered but nothing more is read, so the
    // block comes out short and is thereby the last.
    const std::size_t got =
        carriedBytes + (readFailed ? 0 : readSource(buffer.get() + carriedBytes, kBlockSize - carriedBytes));
    if (got == 0) {
        ended = 1;
        return false;
    }
    // blockLength is still the old block's here: the first block adds 0, the second 1048576. When
    // nothing was read both fields stay as they were, so position() keeps giving the end of the
    // source.
    blockOffset += static_cast<std::uint64_t>(blockLength);
    blockLength = static_cast<std::int32_t>(got);
    if (observer != nullptr)
        observer(observerContext, blockOffset + static_cast<std::uint64_t>(blockLength), totalBytes);
    return true;
}

// Keeps the entries in files with their byte counts, so checkLength() still works after closing.
// Standard input is left open, and a ByteSource is closed but not freed.
void BitReader::close() {
    if (byteSource != nullptr) byteSource->close();
    byteSource = nullptr;
    for (SourceFile& source : files) {
        if (source.file != nullptr && source.file != stdin) std::fclose(source.file);
        source.file = nullptr;
    }
    current = files.size();
}

DemuxFailure BitReader::checkLength() const {
    // A stop or a read error also leaves files short, which says nothing about truncation.
    // Otherwise a file of 700 bytes at open that gave 500 is reported with both numbers; one that
    // grew passes.
    if (!reachedEnd || readFailed || interrupted) return {};
    for (const SourceFile& source : files)
        if (source.regular && source.bytesRead < source.sizeAtOpen)
            return {DemuxStatus::InputEndedEarly, source.path, source.bytesRead, source.sizeAtOpen, 0};
    return {};
}

// nextbits() (ISO/IEC 13818-1 2.2.2): one case each for the block, a
// look-ahead past the block end and the end of input, which its complexity follows.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
std::uint32_t BitReader::peekBits(int n) {
    if (n <= 0) return 0;

    // Common case: whole bytes that lie inside the block, short of its end.
    if (!ended && bitIndex == 8 && (n & 7) == 0 && bytePos + (n >> 3) < blockLength) {
        std::uint32_t value = 0;
        for (int i = 0; i < (n >> 3); ++i)
            value = (value << 8) | buffer[static_cast<std::size_t>(bytePos + i)];
        return value;
    }

    // Works on copies of the position, so nothing is consumed. Bits are taken one at a time
    // because the start may lie inside a byte and the request may cross into the window.
    std::int32_t pos = bytePos;
    int bit = bitIndex;
    std::int32_t length = blockLength;
    bool end = ended != 0;
    std::uint8_t window[kPeekWindow] = {};
    bool inWindow = false;
    std::uint32_t value = 0;

    for (int i = 0; i < n; ++i) {
        // Running out gives 0 for the whole request, not the bits found so far: 16 bits asked with
        // one byte left return 0.
        if (end) return 0;
        const std::uint8_t byte = inWindow ? window[pos] : buffer[static_cast<std::size_t>(pos)];
        value = (value << 1) | static_cast<std::uint32_t>((byte >> (bit - 1)) & 1);
        if (--bit == 0) {
            bit = 8;
            ++pos;
            if (pos == length) {
                if (!inWindow && length == kBlockSize) {
                    // A full block ends here: look at the source's next bytes and
                    // keep them for the next refill, which delivers them first.
                    const auto before = static_cast<std::size_t>(carriedCount);
                    if (before < static_cast<std::size_t>(kPeekWindow)) {
                        const std::size_t got =
                            before + (readFailed || (before == 0 && stopNow())
                                          ? 0
                                          : readSource(carried + before, kPeekWindow - before));
                        carriedCount = static_cast<std::int32_t>(got);
                    }
                    if (carriedCount >= kPeekWindow) {
                        std::memcpy(window, carried, kPeekWindow);
                        inWindow = true;
                        length = kPeekWindow;
                    } else {
                        end = true;
                    }
                } else {
                    end = true;
                }
                pos = 0;
            }
        }
    }
    return value;
}

std::size_t BitReader::peekBytes(std::uint8_t* to, std::size_t n) {
    if (ended || bitIndex != 8) return 0;
    const auto inBlock = static_cast<std::size_t>(blockLength - bytePos);
    const std::size_t fromBlock = n < inBlock ? n : inBlock;
    std::memcpy(to, cursor(), fromBlock);
    if (fromBlock == n || blockLength != kBlockSize) return fromBlock;
    // The rest comes from past the block's end, kept for the next refill as
    // peekBits keeps its look-ahead.
    const std::size_t wanted = n - fromBlock;
    auto have = static_cast<std::size_t>(carriedCount);
    // With 10 bytes left in the block, n = 16 and 4 bytes kept by peekBits, wanted is 6: 2 more
    // are read and all 16 are returned. wanted must fit in carried, hence the limit on n.
    if (have < wanted && !readFailed && !(have == 0 && stopNow()))
        have += readSource(carried + have, wanted - have);
    carriedCount = static_cast<std::int32_t>(have);
    const std::size_t more = have < wanted ? have : wanted;
    std::memcpy(to + fromBlock, carried, more);
    return fromBlock + more;
}

void BitReader::skipBytes(int n) {
    if (n <= 0 || ended) return;
    if (bitIndex != 8) {
        for (int i = 0; i < n; ++i) readBits(8);
        return;
    }
    while (n > 0 && !ended) {
        const std::int32_t inBlock = blockLength - bytePos;
        if (n < inBlock) {
            bytePos += n;
            return;
        }
        // Reaching the exact end of the block counts as crossing it, because blockEnd() expects
        // bytePos at blockLength and must load the next block before any read. With 300 bytes
        // left, skipping 1000 uses up those 300, then takes 700 from the new block.
        bytePos += inBlock;
        n -= inBlock;
        blockEnd();
    }
}

}  // namespace tollvik
