#include "stream_sinks.h"

#include <cstring>
#include <new>

#include "file_io.h"

namespace tollvik {

namespace {

struct ExtensionRange {
    StreamKey first;
    StreamKey last;
    const char* extension;
};

// Keys below 0x100 are compared whole; keys from 0x100 up name a
// private-stream-1 substream by their low 8 bits.
constexpr ExtensionRange kExtensions[] = {
    {0x0C0, 0x0C0, "m2a"},
    {0x0E0, 0x0E0, "m2v"},
    {0x180, 0x187, "ac3"},
    {0x188, 0x18F, "dts"},
    {0x1A0, 0x1AF, "pcm"},
};
constexpr const char* kOtherExtension = "mpg";
constexpr std::size_t kFileNameCapacity = 300;

}  // namespace

const char* StreamSinkTable::extensionFor(StreamKey key) {
    for (const ExtensionRange& range : kExtensions)
        if (key >= range.first && key <= range.last) return range.extension;
    return kOtherExtension;
}

std::string StreamSinkTable::fileNameFor(StreamKey key) const {
    char name[kFileNameCapacity];
    std::snprintf(name, sizeof name, "%s_%02x.%s", baseName, static_cast<unsigned>(key), extensionFor(key));
    return name;
}

void StreamSinkTable::reset() {
    for (StreamSink& sink : sinks) {
        if (sink.outFile != nullptr) std::fclose(sink.outFile);
        sink.outFile = nullptr;
        sink.buffer.reset();
        sink.fillIndex = -1;
        sink.broken = false;
        sink.fileName.clear();
    }
    outputFailed = false;
}

int StreamSinkTable::setBaseName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length > kMaxBaseNameLength) return -1;
    std::memcpy(baseName, name, length + 1);
    return 0;
}

int StreamSinkTable::openSlot(StreamKey key) {
    StreamSink& sink = sinks[key];
    if (sink.outFile == nullptr) {
        sink.fileName = fileNameFor(key);
        sink.outFile = openFile(sink.fileName.c_str(), "wb");
        if (sink.outFile == nullptr) {
            outputFailed = true;
            return -1;
        }
        if (outputObserver != nullptr) outputObserver(outputObserverContext, sink.fileName.c_str());
    }
    if (!sink.buffer) {
        sink.buffer = allocateAlignedBlock(kBufferSize);
        if (!sink.buffer) {
            outputFailed = true;
            return -1;
        }
    }
    return 0;
}

int StreamSinkTable::writeFullBlock(StreamSink& sink) {
    const std::size_t written = std::fwrite(sink.buffer.get(), 1, kBufferSize, sink.outFile);
    if (written < static_cast<std::size_t>(kBufferSize)) {
        sink.broken = true;
        outputFailed = true;
        return -1;
    }
    sink.fillIndex = -1;
    return 0;
}

template <typename Fill>
int StreamSinkTable::store(StreamKey key, std::size_t n, Fill fill) {
    key &= kSlotCount - 1;
    if (n == 0) return 0;
    if (isDropped(key)) return dropResult(key);
    StreamSink& sink = sinks[key];
    if (sink.broken) return -1;
    if ((sink.outFile == nullptr || !sink.buffer) && openSlot(key) != 0) return -1;
    std::size_t done = 0;
    while (done < n) {
        const std::size_t room = static_cast<std::size_t>(kBufferSize - 1 - sink.fillIndex);
        const std::size_t take = n - done < room ? n - done : room;
        fill(sink.buffer.get() + sink.fillIndex + 1, done, take);
        sink.fillIndex += static_cast<std::int32_t>(take);
        done += take;
        if (sink.fillIndex == kBufferSize - 1 && writeFullBlock(sink) != 0) return -1;
    }
    return 0;
}

int StreamSinkTable::putBytesSlow(StreamKey key, const std::uint8_t* bytes, std::size_t n) {
    return store(key, n, [bytes](std::uint8_t* to, std::size_t from, std::size_t count) {
        std::memcpy(to, bytes + from, count);
    });
}

int StreamSinkTable::putZeros(StreamKey key, std::size_t n) {
    return store(key, n, [](std::uint8_t* to, std::size_t, std::size_t count) { std::memset(to, 0, count); });
}

void StreamSinkTable::closeStream(StreamKey key) {
    StreamSink& sink = sinks[key & (kSlotCount - 1)];
    if (sink.outFile == nullptr) return;
    if (sink.fillIndex >= 0 && !sink.broken) {
        const std::size_t count = static_cast<std::size_t>(sink.fillIndex) + 1;
        if (std::fwrite(sink.buffer.get(), 1, count, sink.outFile) < count) {
            // The slot stays open with its bytes; the next reset lets it go.
            outputFailed = true;
            return;
        }
    }
    if (sink.broken) outputFailed = true;
    // A file whose name was removed while it was written has lost its data.
    if (!pathExists(sink.fileName.c_str())) outputFailed = true;
    if (std::fclose(sink.outFile) != 0) outputFailed = true;
    sink.outFile = nullptr;
    sink.buffer.reset();
    sink.fillIndex = -1;
    sink.broken = false;
}

void StreamSinkTable::closeAll() {
    for (StreamKey key = 0; key < static_cast<StreamKey>(kSlotCount); ++key)
        if (sinks[key].outFile != nullptr) closeStream(key);
}

}  // namespace tollvik
