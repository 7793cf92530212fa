// Input bit reader: the engine's only access to its source.
//
// The source is read front to back in 1 MiB blocks. Reads never fail: past the
// end of input they yield zero bits and skips do nothing; callers test atEnd()
// between items. A block shorter than 1 MiB is always the last one.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/aligned_block.h"
#include "io/demux_status.h"
#include "io/file_io.h"
#include "io/progress.h"

namespace tollvik {

// One file of the source, as the reader found it.
struct SourceFile {
    std::string path;
    std::FILE* file = nullptr;
    std::uint64_t sizeAtOpen = 0;  // 0 when unknown (a pipe) or empty
    bool regular = false;
    // A pipe, FIFO, terminal or device (standard input too): read so that a
    // stop ends a wait for bytes that may never come.
    bool canWait = false;
    FileIdentity identity;
    std::uint64_t bytesRead = 0;
};

// Who hears of a source's reading while it is read: the progress observer,
// told after each block, and the flag that stops the reading at a block
// boundary once it is nonzero; a source that can wait for bytes (a pipe) is
// also stopped inside a block, when the flag is set while it waits, and gives
// the bytes it has. Each may be null.
struct ReadWatch {
    // The watch of the source last opened, as open() took it.
    ProgressObserver observer = nullptr;
    void* observerContext = nullptr;
    const volatile std::sig_atomic_t* stopRequested = nullptr;
};

// A source that is not a list of files read front to back: the reader takes
// its bytes from read() instead (a DVD title's cells). read() gives up to n
// bytes, fewer only at its end or on a fault, which failure() then names;
// size() is the bytes it will give in all, 0 when not known.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(std::uint8_t* to, std::size_t n) = 0;
    virtual std::uint64_t size() const = 0;
    virtual const DemuxFailure& failure() const = 0;
    // Closes whatever files it holds; called when the reader closes.
    virtual void close() = 0;
};

struct BitReader {
    static constexpr std::int32_t kBlockSize = 0x100000;
    // The most bytes peekBytes looks ahead.
    static constexpr std::int32_t kLookAheadBytes = 1024;

    AlignedBlock buffer;
    std::int32_t blockLength = 0;
    std::int32_t bytePos = 0;
    std::int32_t bitIndex = 8;  // 8 = most significant bit of buffer[bytePos]
    std::uint8_t ended = 1;

    // Beyond the bare reader: what the run reports and the front ends show.
    // The source is one file or several read as one; a block runs across the
    // boundary between two files, so it is short only at the end of the last.
    std::vector<SourceFile> files;
    std::size_t current = 0;        // the file being read
    bool readFailed = false;        // a read ended with an error, not at the end of the file
    bool reachedEnd = false;        // every file was read to its end
    bool interrupted = false;       // stopped on request at a block boundary or in a wait
    DemuxFailure failure;           // why the source failed, when it did
    std::uint64_t blockOffset = 0;  // source offset of buffer[0]
    std::uint64_t totalBytes = 0;   // size of the source when it could be learnt
    // Bytes that a look-ahead over a block end took from the source; the next
    // refill delivers them first.
    std::uint8_t carried[kLookAheadBytes] = {};
    std::int32_t carriedCount = 0;
    // The watch of the source last opened, as open() took it.
    ProgressObserver observer = nullptr;
    void* observerContext = nullptr;
    const volatile std::sig_atomic_t* stopRequested = nullptr;
    // The source open() was given in place of files, while it is open.
    ByteSource* byteSource = nullptr;

    BitReader();
    ~BitReader();
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Opens every file ("-" is standard input) and reads the first block; -1
    // when a file cannot be opened (failure says which) or the source is empty.
    // The watch holds for this source, its first block included.
    int open(const char* path, const ReadWatch& watch = {});
    int open(const std::vector<std::string>& paths, const ReadWatch& watch = {});
    // Reads the bytes of source, which outlives the run, instead of files.
    int open(ByteSource& source, const ReadWatch& watch = {});
    bool refill();
    void close();
    // The first file that ended short of the size it had when it was opened,
    // once the reader reached the end: InputEndedEarly, else Ok.
    DemuxFailure checkLength() const;
    int atEnd() const { return ended; }
    bool isOpen() const {
        for (const SourceFile& source : files)
            if (source.file != nullptr) return true;
        return false;
    }

    std::uint32_t peekBits(int n);
    // Copies the next n bytes, n <= kLookAheadBytes, to `to` without consuming
    // them, past a full block's end too; fewer only at the end of input. 0
    // when not at a byte boundary.
    std::size_t peekBytes(std::uint8_t* to, std::size_t n);
    void skipBytes(int n);

    int readBit() {
        if (ended) return 0;
        const int bit = (buffer[static_cast<std::size_t>(bytePos)] >> (bitIndex - 1)) & 1;
        if (--bitIndex == 0) {
            bitIndex = 8;
            ++bytePos;
            if (bytePos == blockLength) blockEnd();
        }
        return bit;
    }

    std::uint32_t readBits(int n) {
        if (n <= 0) return 0;
        std::uint32_t value = 0;
        if (bitIndex == 8 && (n & 7) == 0) {
            for (int i = n >> 3; i > 0; --i) {
                value <<= 8;
                if (!ended) {
                    value |= buffer[static_cast<std::size_t>(bytePos)];
                    if (++bytePos == blockLength) blockEnd();
                }
            }
            return value;
        }
        for (int i = 0; i < n; ++i) value = (value << 1) | static_cast<std::uint32_t>(readBit());
        return value;
    }

    // Bulk access for aligned payload copies: the bytes of the current block
    // that are not consumed yet. Valid only while !ended and bitIndex == 8.
    const std::uint8_t* cursor() const { return buffer.get() + bytePos; }
    std::int32_t available() const { return ended ? 0 : blockLength - bytePos; }
    // Consumes n bytes, 0 < n <= available(), at an aligned position.
    void consume(std::int32_t n) {
        bytePos += n;
        if (bytePos == blockLength) blockEnd();
    }

    // Copies the next n bytes to `to` and consumes them, across block ends;
    // fewer only at the end of input. For walks that keep a window of their own.
    std::size_t readBytes(std::uint8_t* to, std::size_t n) {
        std::size_t got = 0;
        if (bitIndex != 8) {
            for (; got < n && !ended; ++got) to[got] = static_cast<std::uint8_t>(readBits(8));
            return got;
        }
        while (got < n && !ended) {
            const auto inBlock = static_cast<std::size_t>(available());
            const std::size_t take = n - got < inBlock ? n - got : inBlock;
            std::memcpy(to + got, cursor(), take);
            got += take;
            consume(static_cast<std::int32_t>(take));
        }
        return got;
    }

    // Where the next file of the source after `offset` begins, as far as the
    // reading has come. begins: a file's first byte, at; otherwise no file
    // begins before at, the offset to which the source is read so far (ask
    // again from there), or ~0 for a source of one file or a ByteSource.
    struct NextFile {
        std::uint64_t at = ~std::uint64_t{0};
        bool begins = false;
    };
    NextFile nextFileStart(std::uint64_t offset) const;

    // Bytes of the source consumed so far (the end of input counts as the file's length).
    std::uint64_t position() const {
        return ended ? blockOffset + static_cast<std::uint64_t>(blockLength)
                     : blockOffset + static_cast<std::uint64_t>(bytePos);
    }

private:
    // Up to n bytes of the source from where its files stand, across file
    // boundaries; fewer only at the end of the last file, on a read error or
    // on a stop while a file waits for bytes.
    std::size_t readSource(std::uint8_t* to, std::size_t n);
    // readSource() in one file, adding to got: true at the file's end,
    // false when this read ends in the file (the bytes are in, a read error,
    // a stop).
    bool readFile(SourceFile& source, std::uint8_t* to, std::size_t n, std::size_t& got);
    // Whether a stop was asked for; once it was, it holds for the rest of the run.
    bool stopNow();
    // The block-end rule: bytePos has just reached blockLength.
    void blockEnd() {
        if (blockLength == kBlockSize)
            refill();
        else
            ended = 1;
        bytePos = 0;
    }
};

}  // namespace tollvik
