#include "bit_reader.h"

#include <cstring>

#include "file_io.h"

#include <new>

namespace tollvik {

namespace {
constexpr int kPeekWindow = 4;  // covers every look-ahead of up to 32 bits

// Moves the file position back by n bytes. The C runtime of Windows computes a
// relative fseek from a 32-bit ftell, which fails past 2 GiB; its 64-bit call does not.
int seekBack(std::FILE* file, int n) {
#ifdef _WIN32
    return _fseeki64(file, -static_cast<__int64>(n), SEEK_CUR);
#else
    return std::fseek(file, -static_cast<long>(n), SEEK_CUR);
#endif
}
}  // namespace

BitReader::BitReader() : buffer(allocateAlignedBlock(kBlockSize)) {
    if (!buffer) throw std::bad_alloc();
}

BitReader::~BitReader() { close(); }

int BitReader::open(const char* path) {
    // A run that failed may have left the previous source open.
    close();
    std::FILE* file = openFile(path, "rb");
    if (file == nullptr) return -1;
    source = file;
    bytePos = 0;
    bitIndex = 8;
    blockLength = 0;
    ended = 0;
    readFailed = false;
    carriedCount = 0;
    blockOffset = 0;
    totalBytes = fileSize(path);
    if (!refill()) {
        close();
        return -1;
    }
    return 0;
}

bool BitReader::refill() {
    const auto carriedBytes = static_cast<std::size_t>(carriedCount);
    std::memcpy(buffer.get(), carried, carriedBytes);
    carriedCount = 0;
    const std::size_t got =
        carriedBytes + std::fread(buffer.get() + carriedBytes, 1, kBlockSize - carriedBytes, source);
    if (got < static_cast<std::size_t>(kBlockSize) && std::ferror(source)) readFailed = true;
    if (got == 0) {
        ended = 1;
        return false;
    }
    blockOffset += static_cast<std::uint64_t>(blockLength);
    blockLength = static_cast<std::int32_t>(got);
    if (observer != nullptr)
        observer(observerContext, blockOffset + static_cast<std::uint64_t>(blockLength), totalBytes);
    return true;
}

void BitReader::close() {
    if (source != nullptr) std::fclose(source);
    source = nullptr;
}

std::uint32_t BitReader::peekBits(int n) {
    if (n <= 0) return 0;

    // Common case: whole bytes that lie inside the block, short of its end.
    if (!ended && bitIndex == 8 && (n & 7) == 0 && bytePos + (n >> 3) < blockLength) {
        std::uint32_t value = 0;
        for (int i = 0; i < (n >> 3); ++i) value = (value << 8) | buffer[static_cast<std::size_t>(bytePos + i)];
        return value;
    }

    std::int32_t pos = bytePos;
    int bit = bitIndex;
    std::int32_t length = blockLength;
    bool end = ended != 0;
    std::uint8_t window[kPeekWindow] = {};
    bool inWindow = false;
    std::uint32_t value = 0;

    for (int i = 0; i < n; ++i) {
        if (end) return 0;
        const std::uint8_t byte = inWindow ? window[pos] : buffer[static_cast<std::size_t>(pos)];
        value = (value << 1) | static_cast<std::uint32_t>((byte >> (bit - 1)) & 1);
        if (--bit == 0) {
            bit = 8;
            ++pos;
            if (pos == length) {
                if (!inWindow && length == kBlockSize) {
                    // A full block ends here: look at the file's next bytes and put
                    // the file position back so the next refill starts where it would have.
                    // A source that cannot move back (a pipe) keeps them for that refill.
                    const auto before = static_cast<std::size_t>(carriedCount);
                    std::memcpy(window, carried, before);
                    const std::size_t got = before + std::fread(window + before, 1, kPeekWindow - before, source);
                    if (got == static_cast<std::size_t>(kPeekWindow)) {
                        inWindow = true;
                        length = kPeekWindow;
                    } else {
                        end = true;
                    }
                    if (got > before && (before > 0 || seekBack(source, static_cast<int>(got)) != 0)) {
                        std::memcpy(carried, window, got);
                        carriedCount = static_cast<std::int32_t>(got);
                    }
                    if (got == 0) {
                        if (std::ferror(source)) readFailed = true;
                        std::clearerr(source);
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

void BitReader::skipBytes(int n) {
    if (n <= 0 || ended) return;
    if (bitIndex != 8) {
        for (int i = 0; i < n; ++i) readBits(8);
        return;
    }
    while (n > 0 && !ended) {
        const std::int32_t available = blockLength - bytePos;
        if (n < available) {
            bytePos += n;
            return;
        }
        bytePos += available;
        n -= available;
        blockEnd();
    }
}

}  // namespace tollvik
