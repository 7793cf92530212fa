#include "output/stream_sinks.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "io/file_io.h"

namespace tollvik {

namespace {

// "<name>-<part>.wav" for the parts after the first.
std::string partName(const std::string& first, int part) {
    const std::size_t dot = first.rfind('.');
    return first.substr(0, dot) + "-" + std::to_string(part) + first.substr(dot);
}

}  // namespace

SinkSlot StreamSinkTable::addStream(StreamIdentity identity) {
    auto sink = std::make_unique<StreamSink>();
    sink->identity = std::move(identity);
    slots_.push_back(std::move(sink));
    return static_cast<SinkSlot>(slots_.size() - 1);
}

std::string StreamSinkTable::siblingName(SinkSlot slot, const char* extension) const {
    const std::string& name = identity(slot).fileName;
    return name.substr(0, name.rfind('.') + 1) + extension;
}

void StreamSinkTable::reset() {
    for (const auto& sink : slots_)
        if (sink->outFile != nullptr) std::fclose(sink->outFile);
    slots_.clear();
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

void StreamSinkTable::fail(StreamSink& s, DemuxStatus status, int systemError) {
    fail(s.fileName, s.written, status, systemError);
}

void StreamSinkTable::fail(const std::string& fileName, std::uint64_t offset, DemuxStatus status,
                           int systemError) {
    if (!outputFailed) failure = {status, fileName, offset, 0, systemError};
    outputFailed = true;
}

std::FILE* StreamSinkTable::createOutput(const StreamIdentity& stream, const std::string& fileName,
                                         FileIdentity& identity) {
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
    created.push_back({fileName, stream.key, 0, stream});
    if (outputObserver != nullptr) outputObserver(outputObserverContext, name);
    return file;
}

int StreamSinkTable::openForBytes(StreamSink& s) {
    if (!s.identity.written()) return s.identity.videoOff ? 0 : -1;
    if (s.broken) return -1;
    if (discardAll) return 0;
    return openSlot(s);
}

int StreamSinkTable::openSlot(StreamSink& s) {
    if (s.outFile == nullptr) {
        s.fileName = !s.nextName.empty() ? s.nextName : s.identity.fileName;
        // Whatever stands in the way, the slot gives up for the rest of the
        // run: a file created later would hold only the middle of its stream.
        s.broken = true;
        s.outFile = createOutput(s.identity, s.fileName, s.fileIdentity);
        if (s.outFile == nullptr) return -1;
        s.broken = false;
        s.outputIndex = created.size() - 1;
        if (isWav(s.identity.writer)) {
            s.wav = std::make_unique<WavFileWriter>();
            errno = 0;
            if (!s.wavFormatSet || s.wav->open(s.outFile, s.wavPacking, s.wavFormat) != 0) {
                s.broken = true;
                fail(s, DemuxStatus::OutputWriteFailed, errno);
            }
        }
    }
    if (!s.buffer) {
        s.buffer = allocateAlignedBlock(kBufferSize);
        if (!s.buffer) {
            fail(s, DemuxStatus::OutOfMemory, 0);
            return -1;
        }
    }
    return 0;
}

int StreamSinkTable::writeWholeFile(SinkSlot slot, const std::string& fileName, const std::string& content) {
    if (discardAll) return 0;
    FileIdentity identity;
    std::FILE* file = createOutput(this->identity(slot), fileName, identity);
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
int StreamSinkTable::store(StreamSink& s, std::size_t n, Fill fill) {
    if (n == 0) return 0;
    if (!ready(s)) {
        const int result = openForBytes(s);
        if (result != 0 || !ready(s)) return result;
    }
    std::size_t done = 0;
    while (done < n) {
        const std::size_t room = static_cast<std::size_t>(kBufferSize - 1 - s.fillIndex);
        const std::size_t take = n - done < room ? n - done : room;
        fill(s.buffer.get() + s.fillIndex + 1, done, take);
        s.fillIndex += static_cast<std::int32_t>(take);
        done += take;
        if (s.fillIndex == kBufferSize - 1 && writeFullBlock(s) != 0) return -1;
    }
    return 0;
}

int StreamSinkTable::putBytesSlow(StreamSink& s, const std::uint8_t* bytes, std::size_t n) {
    return store(s, n, [bytes](std::uint8_t* to, std::size_t from, std::size_t count) {
        std::memcpy(to, bytes + from, count);
    });
}

int StreamSinkTable::putZeros(SinkSlot slot, std::size_t n) {
    return store(sink(slot), n,
                 [](std::uint8_t* to, std::size_t, std::size_t count) { std::memset(to, 0, count); });
}

void StreamSinkTable::recordSize(const StreamSink& sink) {
    // A slot opened outside openSlot (a benchmark's) has no entry.
    if (sink.outputIndex >= created.size()) return;
    created[sink.outputIndex].bytes = sink.wav ? fileSize(sink.fileName.c_str()) : sink.written;
}

void StreamSinkTable::closeStream(SinkSlot slot) { closeSink(sink(slot)); }

void StreamSinkTable::closeSink(StreamSink& sink) {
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
    if (sink.fileIdentity.known ? !now.sameAs(sink.fileIdentity) : !pathExists(sink.fileName.c_str()))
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

void StreamSinkTable::changeWavFormat(StreamSink& sink, LpcmPacking packing, const LpcmFormat& format,
                                      std::uint64_t sourceOffset) {
    if (sink.outFile != nullptr) {
        // The file so far holds the old format whole; the rest goes to the next part.
        const std::string ended = sink.fileName;
        closeSink(sink);
        if (sink.outFile != nullptr) sink.broken = true;  // its last bytes could not be written
        sink.nextName = partName(sink.identity.fileName, ++sink.wavPart);
        formatChanges.push_back({sink.identity.key, sourceOffset, ended, sink.nextName});
    }
    sink.wavFormatSet = true;
    sink.wavPacking = packing;
    sink.wavFormat = format;
}

void StreamSinkTable::closeAll() {
    for (const auto& sink : slots_)
        if (sink->outFile != nullptr) closeSink(*sink);
}

}  // namespace tollvik
