#include "output/stream_sinks.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "io/file_io.h"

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
    {kAudioStream, kAudioStream, "m2a"},
    {kVideoStream, kVideoStream, "m2v"},
    {kFirstSubPictureKey, kLastSubPictureKey, "sub"},  // written only while sub-pictures are on
    {kFirstAc3Key, kLastAc3Key, "ac3"},
    {kFirstDtsKey, kLastDtsKey, "dts"},
    {kFirstLpcmKey, kLastLpcmKey, "pcm"},
};
constexpr const char* kOtherExtension = "mpg";
constexpr const char* kWavExtension = "wav";

// "<name>-<part>.wav" for the parts after the first.
std::string partName(const std::string& first, int part) {
    const std::size_t dot = first.rfind('.');
    return first.substr(0, dot) + "-" + std::to_string(part) + first.substr(dot);
}
constexpr std::size_t kFileNameCapacity = 300;

}  // namespace

const char* StreamSinkTable::extensionFor(StreamKey key) {
    for (const ExtensionRange& range : kExtensions)
        if (key >= range.first && key <= range.last) return range.extension;
    return kOtherExtension;
}

bool StreamSinkTable::writesWav(StreamKey key) const {
    return sinks[key & (kSlotCount - 1)].wavStream ||
           (wavOutput && key >= kFirstLpcmKey && key <= kLastLpcmKey);
}

std::string StreamSinkTable::fileNameFor(StreamKey key) const {
    return fileNameFor(key, writesWav(key) ? kWavExtension : extensionFor(key));
}

std::string StreamSinkTable::fileNameFor(StreamKey key, const char* extension) const {
    char name[kFileNameCapacity];
    std::snprintf(name, sizeof name, "%s_%02x.%s", baseName, static_cast<unsigned>(key), extension);
    return name;
}

void StreamSinkTable::reset() {
    for (StreamSink& sink : sinks) {
        if (sink.outFile != nullptr) std::fclose(sink.outFile);
        sink.outFile = nullptr;
        sink.buffer.reset();
        sink.fillIndex = -1;
        sink.broken = false;
        sink.written = 0;
        sink.outputIndex = SIZE_MAX;
        sink.fileName.clear();
        sink.presetName.clear();
        sink.wavFormatSet = false;
        sink.wavPart = 1;
        sink.wavStream = false;
        sink.wavFirstName.clear();
        sink.wav.reset();
    }
    outputFailed = false;
    failure = {};
    created.clear();
    formatChanges.clear();
}

int StreamSinkTable::setBaseName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length > kMaxBaseNameLength) return -1;
    std::memcpy(baseName, name, length + 1);
    return 0;
}

void StreamSinkTable::fail(StreamSink& sink, DemuxStatus status, int systemError) {
    fail(sink.fileName, sink.written, status, systemError);
}

void StreamSinkTable::fail(const std::string& fileName, std::uint64_t offset, DemuxStatus status,
                           int systemError) {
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
    if (kind == PathKind::Regular) {
        const FileIdentity existing = identityOf(name);
        for (std::size_t i = 0; i < sourceFiles.size(); ++i) {
            const bool same = existing.known
                                  ? existing.sameAs(sourceFiles[i])
                                  : i < sourcePaths.size() && sameFilePaths(name, sourcePaths[i].c_str());
            if (same) {
                fail(fileName, 0, DemuxStatus::OutputWouldOverwriteSource, 0);
                return nullptr;
            }
        }
    }
    errno = 0;
    std::FILE* file = openFile(name, "wb");
    if (file == nullptr) {
        fail(fileName, 0, DemuxStatus::CannotCreateOutput, errno);
        return nullptr;
    }
    identity = identityOf(file);
    created.push_back({fileName, key, 0});
    if (outputObserver != nullptr) outputObserver(outputObserverContext, name);
    return file;
}

int StreamSinkTable::openSlot(StreamKey key) {
    StreamSink& sink = sinks[key];
    if (sink.outFile == nullptr) {
        sink.fileName = !sink.presetName.empty() ? sink.presetName : fileNameFor(key);
        // Whatever stands in the way, the slot gives up for the rest of the
        // run: a file created later would hold only the middle of its stream.
        sink.broken = true;
        sink.outFile = createOutput(key, sink.fileName, sink.identity);
        if (sink.outFile == nullptr) return -1;
        sink.broken = false;
        sink.outputIndex = created.size() - 1;
        if (writesWav(key)) {
            sink.wav = std::make_unique<WavFileWriter>();
            errno = 0;
            if (!sink.wavFormatSet || sink.wav->open(sink.outFile, sink.wavPacking, sink.wavFormat) != 0) {
                sink.broken = true;
                fail(sink, DemuxStatus::OutputWriteFailed, errno);
            }
        }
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

int StreamSinkTable::writeWholeFile(StreamKey key, const std::string& fileName, const std::string& content) {
    if (discardAll) return 0;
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

std::size_t StreamSinkTable::writeOut(StreamSink& sink, const std::uint8_t* bytes, std::size_t n,
                                      int& error) {
    errno = 0;
    std::size_t written = 0;
    if (sink.wav)
        written = sink.wav->write(bytes, n) == 0 ? n : 0;
    else
        written = std::fwrite(bytes, 1, n, sink.outFile);
    error = errno;
    sink.written += written;
    return written;
}

int StreamSinkTable::writeFullBlock(StreamSink& sink) {
    int error = 0;
    const std::size_t written = writeOut(sink, sink.buffer.get(), kBufferSize, error);
    if (written < static_cast<std::size_t>(kBufferSize)) {
        sink.broken = true;
        fail(sink, DemuxStatus::OutputWriteFailed, error);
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
    if (sink.outFile == nullptr || !sink.buffer) {
        if (discardAll) return 0;
        if (openSlot(key) != 0) return -1;
    }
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

void StreamSinkTable::recordSize(const StreamSink& sink) {
    // A slot opened outside openSlot (a benchmark's) has no entry.
    if (sink.outputIndex >= created.size()) return;
    created[sink.outputIndex].bytes = sink.wav ? fileSize(sink.fileName.c_str()) : sink.written;
}

void StreamSinkTable::closeStream(StreamKey key) {
    StreamSink& sink = sinks[key & (kSlotCount - 1)];
    if (sink.outFile == nullptr) return;
    if (sink.fillIndex >= 0 && !sink.broken) {
        const std::size_t count = static_cast<std::size_t>(sink.fillIndex) + 1;
        int error = 0;
        if (writeOut(sink, sink.buffer.get(), count, error) < count) {
            // The slot stays open with its bytes; the next reset lets it go.
            fail(sink, DemuxStatus::OutputWriteFailed, error);
            recordSize(sink);
            return;
        }
    }
    if (sink.wav && !sink.broken) {
        // The sizes go into the header now that the samples are all there.
        errno = 0;
        if (sink.wav->finish() != 0) fail(sink, DemuxStatus::OutputWriteFailed, errno);
    }
    if (sink.broken) fail(sink, DemuxStatus::OutputWriteFailed, 0);
    // A file whose name was removed, or now names another file, has lost its data.
    const FileIdentity now = identityOf(sink.fileName.c_str());
    if (sink.identity.known ? !now.sameAs(sink.identity) : !pathExists(sink.fileName.c_str()))
        fail(sink, DemuxStatus::OutputLost, 0);
    errno = 0;
    if (std::fclose(sink.outFile) != 0) fail(sink, DemuxStatus::OutputCloseFailed, errno);
    recordSize(sink);
    sink.wav.reset();
    sink.outFile = nullptr;
    sink.buffer.reset();
    sink.fillIndex = -1;
    sink.broken = false;
}

void StreamSinkTable::changeWavFormat(StreamKey key, LpcmPacking packing, const LpcmFormat& format,
                                      std::uint64_t sourceOffset) {
    StreamSink& sink = sinks[key];
    if (sink.outFile != nullptr) {
        // The file so far holds the old format whole; the rest goes to the next part.
        const std::string ended = sink.fileName;
        closeStream(key);
        if (sink.outFile != nullptr) sink.broken = true;  // its last bytes could not be written
        if (sink.wavPart == 1) sink.wavFirstName = ended;
        sink.presetName = partName(sink.wavFirstName, ++sink.wavPart);
        formatChanges.push_back({key, sourceOffset, ended, sink.presetName});
    }
    sink.wavFormatSet = true;
    sink.wavPacking = packing;
    sink.wavFormat = format;
}

void StreamSinkTable::closeAll() {
    for (StreamKey key = 0; key < static_cast<StreamKey>(kSlotCount); ++key)
        if (sinks[key].outFile != nullptr) closeStream(key);
}

}  // namespace tollvik
