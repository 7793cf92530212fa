/*
 * Gathers the bytes of each stream key in a block of memory and writes them to that key's own
 * file, which is created when its first bytes arrive. putBytesSlow and putZeros both run through
 * store, which opens the slot when needed and writes the block each time it fills. What remains in
 * a block reaches the file only through closeStream or closeAll, so one of them must run before
 * reset, which discards it. Slots and whole files share createOutput and its list of created
 * files, and the table keeps the first failure of the run.
 */
#include "stream_sinks.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "file_io.h"

namespace tollvik {

namespace {

// Both ends are inclusive. Key 0x1A3 falls in the last range and gets "pcm"; 0x0C1 is in none and
// gets the fallback.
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
    {0x120, 0x13F, "sub"},  // written only while sub-pictures are on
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

std::string StreamSinkTable::fileNameFor(StreamKey key) const { return fileNameFor(key, extensionFor(key)); }

std::string StreamSinkTable::fileNameFor(StreamKey key, const char* extension) const {
    char name[kFileNameCapacity];
    // The key has at least two hex digits, so 0x1A0 gives "_1a0.pcm" after the base name. A name
    // longer than the array is cut, not overrun.
    std::snprintf(name, sizeof name, "%s_%02x.%s", baseName, static_cast<unsigned>(key), extension);
    return name;
}

// Closes files without writing the blocks still in memory. Clearing the created list makes every
// outputIndex stale, which holds only because no slot keeps a file open past this point.
void StreamSinkTable::reset() {
    for (StreamSink& sink : sinks) {
        if (sink.outFile != nullptr) std::fclose(sink.outFile);
        sink.outFile = nullptr;
        sink.buffer.reset();
        sink.fillIndex = -1;
        sink.broken = false;
        sink.written = 0;
        sink.fileName.clear();
    }
    outputFailed = false;
    failure = {};
    created.clear();
}

int StreamSinkTable::setBaseName(const char* name) {
    const std::size_t length = std::strlen(name);
    // A name that is too long leaves the previous one in place.
    if (length > kMaxBaseNameLength) return -1;
    std::memcpy(baseName, name, length + 1);
    return 0;
}

void StreamSinkTable::fail(StreamSink& sink, DemuxStatus status, int systemError) {
    fail(sink.fileName, sink.written, status, systemError);
}

void StreamSinkTable::fail(const std::string& fileName, std::uint64_t offset, DemuxStatus status,
                           int systemError) {
    // Later failures often follow from the first, so they do not replace it; only reset clears it.
    if (!outputFailed) failure = {status, fileName, offset, 0, systemError};
    outputFailed = true;
}

std::FILE* StreamSinkTable::createOutput(StreamKey key, const std::string& fileName, FileIdentity& identity) {
    const char* name = fileName.c_str();
    const PathKind kind = pathKind(name);
    if (kind == PathKind::Directory || kind == PathKind::Other) {
        // Opening a FIFO would wait for a reader for ever, a device is no output.
        fail(fileName, 0, DemuxStatus::OutputIsNotRegularFile, 0);
        return nullptr;
    }
    // This check has to come before openFile, because mode "wb" empties an existing file at once.
    // Identities are compared, not names, so another path to a source is caught too.
    if (kind == PathKind::Regular) {
        const FileIdentity existing = identityOf(name);
        for (const FileIdentity& source : sourceFiles) {
            if (existing.sameAs(source)) {
                fail(fileName, 0, DemuxStatus::OutputWouldOverwriteSource, 0);
                return nullptr;
            }
        }
    }
    // Cleared so that an error left by an earlier call is not reported as the cause.
    errno = 0;
    std::FILE* file = openFile(name, "wb");
    if (file == nullptr) {
        fail(fileName, 0, DemuxStatus::CannotCreateOutput, errno);
        return nullptr;
    }
    // Taken from the open handle, so closeStream can later tell whether the name still leads to
    // this very file.
    identity = identityOf(file);
    // Callers rely on the new entry being the last: openSlot stores its index and writeWholeFile
    // takes back(). Its size stays 0 until the writer fills it in.
    created.push_back({fileName, key, 0});
    if (outputObserver != nullptr) outputObserver(outputObserverContext, name);
    return file;
}

int StreamSinkTable::openSlot(StreamKey key) {
    StreamSink& sink = sinks[key];
    if (sink.outFile == nullptr) {
        sink.fileName = fileNameFor(key);
        // Whatever stands in the way, the slot gives up for the rest of the
        // run: a file created later would hold only the middle of its stream.
        sink.broken = true;
        sink.outFile = createOutput(key, sink.fileName, sink.identity);
        if (sink.outFile == nullptr) return -1;
        sink.broken = false;
        sink.outputIndex = created.size() - 1;
    }
    if (!sink.buffer) {
        sink.buffer = allocateAlignedBlock(kBufferSize);
        if (!sink.buffer) {
            fail(sink, DemuxStatus::OutOfMemory, 0);
            return -1;
        }
    }
    return 0;
}

// Bypasses the slots and their blocks. After a short write the file is still closed and its entry
// holds the bytes that were accepted; a failed close also gives -1.
int StreamSinkTable::writeWholeFile(StreamKey key, const std::string& fileName, const std::string& content) {
    FileIdentity identity;
    std::FILE* file = createOutput(key, fileName, identity);
    if (file == nullptr) return -1;
    OutputFile& entry = created.back();
    errno = 0;
    const std::size_t written = std::fwrite(content.data(), 1, content.size(), file);
    const int writeError = errno;
    entry.bytes = written;
    int result = 0;
    if (written < content.size()) {
        fail(fileName, written, DemuxStatus::OutputWriteFailed, writeError);
        result = -1;
    }
    errno = 0;
    if (std::fclose(file) != 0) {
        fail(fileName, written, DemuxStatus::OutputCloseFailed, errno);
        result = -1;
    }
    return result;
}

int StreamSinkTable::writeFullBlock(StreamSink& sink) {
    errno = 0;
    const std::size_t written = std::fwrite(sink.buffer.get(), 1, kBufferSize, sink.outFile);
    const int error = errno;
    // A short write still counts what was accepted, so the reported failure offset is where the
    // output stopped.
    sink.written += written;
    if (written < static_cast<std::size_t>(kBufferSize)) {
        sink.broken = true;
        fail(sink, DemuxStatus::OutputWriteFailed, error);
        return -1;
    }
    // fillIndex is the index of the last byte stored, so -1 means an empty block.
    sink.fillIndex = -1;
    return 0;
}

template <typename Fill>
int StreamSinkTable::store(StreamKey key, std::size_t n, Fill fill) {
    // The mask maps any key onto a slot, which needs kSlotCount to be a power of two.
    key &= kSlotCount - 1;
    // Returning here keeps an empty put from creating an empty file.
    if (n == 0) return 0;
    if (isDropped(key)) return dropResult(key);
    StreamSink& sink = sinks[key];
    if (sink.broken) return -1;
    if ((sink.outFile == nullptr || !sink.buffer) && openSlot(key) != 0) return -1;
    std::size_t done = 0;
    while (done < n) {
        // Room is at least 1 here, since a full block is written as soon as it fills and a failed
        // write marks the slot broken. With 10 bytes of room and 25 to store, 10 complete the
        // block, it is written, and the rest starts the next one.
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
    // The second argument is how much of the input is already stored, so a run split over several
    // blocks goes on where it stopped.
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
    // A broken slot's block has already failed to write once and is not tried again.
    if (sink.fillIndex >= 0 && !sink.broken) {
        const std::size_t count = static_cast<std::size_t>(sink.fillIndex) + 1;
        errno = 0;
        const std::size_t written = std::fwrite(sink.buffer.get(), 1, count, sink.outFile);
        const int error = errno;
        if (written < count) {
            // The slot stays open with its bytes; the next reset lets it go.
            sink.written += written;
            fail(sink, DemuxStatus::OutputWriteFailed, error);
            created[sink.outputIndex].bytes = sink.written;
            return;
        }
        sink.written += written;
    }
    if (sink.broken) fail(sink, DemuxStatus::OutputWriteFailed, 0);
    // A file whose name was removed, or now names another file, has lost its data.
    const FileIdentity now = identityOf(sink.fileName.c_str());
    // Writes to an open file can succeed after its name is gone, so the name is looked up again.
    // Without a known identity only its existence can be tested.
    if (sink.identity.known ? !now.sameAs(sink.identity) : !pathExists(sink.fileName.c_str()))
        fail(sink, DemuxStatus::OutputLost, 0);
    errno = 0;
    // The C library may hold written bytes until the close, so a full disk can show up only here.
    // The handle is finished even when this fails, hence the slot is cleared either way.
    if (std::fclose(sink.outFile) != 0) fail(sink, DemuxStatus::OutputCloseFailed, errno);
    created[sink.outputIndex].bytes = sink.written;
    sink.outFile = nullptr;
    sink.buffer.reset();
    sink.fillIndex = -1;
    sink.broken = false;
}

// A stream that fails to close does not stop the others from being closed.
void StreamSinkTable::closeAll() {
    for (StreamKey key = 0; key < static_cast<StreamKey>(kSlotCount); ++key)
        if (sinks[key].outFile != nullptr) closeStream(key);
}

}  // namespace tollvik
