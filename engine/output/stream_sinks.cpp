/*
 * Collects the bytes of each output stream in its slot's buffer and writes them to the stream's
 * file a bufferful at a time. File and buffer come with the first bytes stored, so a WAV slot
 * needs its format before then. As more slots open, the buffers shrink to share one budget. A slot
 * can end its file and go on in a numbered part. The first failure of a run is the one kept. Bytes
 * still buffered reach the file when the slot is closed, so closeAll has to come before reset.
 */
#include "output/stream_sinks.h"

#include <cerrno>
#include <cstring>
#include <new>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "io/file_io.h"

namespace tollvik {

void raiseOpenFileLimit() {
#ifdef _WIN32
    // The C runtime's own limit of open streams: 8192 is as far as it goes.
    _setmaxstdio(8192);
#else
    rlimit limit{};
    // Raising the soft limit as far as the hard one needs no privilege.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // where the system refuses, the soft limit holds
#endif
}

namespace {

// "<name>-<part>.wav" for the parts after the first.
std::string partName(const std::string& first, int part) {
    // Only the last dot counts: "a.b.wav" with part 2 gives "a.b-2.wav". The name must have a dot,
    // as substr throws for a start past the end.
    const std::size_t dot = first.rfind('.');
    return first.substr(0, dot) + "-" + std::to_string(part) + first.substr(dot);
}

}  // namespace

SinkSlot StreamSinkTable::addStream(StreamIdentity identity) {
    // Each sink is allocated on its own, so a pointer to one, such as failureCutOff_, holds while
    // slots_ grows.
    auto sink = std::make_unique<StreamSink>();
    sink->identity = std::move(identity);
    slots_.push_back(std::move(sink));
    return static_cast<SinkSlot>(slots_.size() - 1);
}

std::string StreamSinkTable::siblingName(SinkSlot slot, const char* extension) const {
    const std::string& name = identity(slot).fileName;
    return name.substr(0, name.rfind('.') + 1) + extension;
}

// Drops the streams and results of a run; the base name, discardAll, noOverwrite and the observer
// stay as they were set. failureCutOff_ points at a slot, so it has to go together with the slots.
void StreamSinkTable::reset() {
    slots_.clear();     // each slot lets its file go unwritten
    reserved_.clear();  // and an .idx never written is removed
    buffersOpen_ = 0;
    bufferBytes_ = 0;
    largestBuffer_ = 0;
    outputFailed = false;
    failure = {};
    failureCutOff_ = nullptr;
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
    fail(s.fileName(), s.written, status, systemError);
}

void StreamSinkTable::failWrite(StreamSink& s, int systemError) {
    // A WAV file's header gets the samples that reached the file, and the
    // failure the bytes the file holds.
    const std::uint64_t held = s.wav.writer && s.wav.formatSet
                                   ? finishCutWav(s.fileName().c_str(), s.wav.writer->format())
                                   : s.written;
    fail(s.fileName(), held, DemuxStatus::OutputWriteFailed, systemError);
}

void StreamSinkTable::fail(const std::string& fileName, std::uint64_t offset, DemuxStatus status,
                           int systemError) {
    // The first failure stands. closeSink and writeWholeFile may report a second one for the same
    // file, which must not cover the cause.
    if (!outputFailed) failure = {status, fileName, offset, 0, systemError};
    outputFailed = true;
}

bool StreamSinkTable::createOutput(const StreamIdentity& stream, const std::string& fileName,
                                   SinkFile& file) {
    // The .idx name is reserved before the stream's own file is created, so a name already in use
    // fails the stream with neither file made. Later parts go by another name than stream.fileName
    // and reserve nothing.
    if (noOverwrite && stream.writer == StreamWriter::VobSub && fileName == stream.fileName) {
        const std::string index = fileName.substr(0, fileName.rfind('.') + 1) + "idx";
        const FileFault taken = reserved_.reserve(index, sources);
        if (!taken.ok()) {
            fail(index, 0, taken.status, taken.systemError);
            return false;
        }
    }
    const FileFault fault =
        file.create(fileName, sources, noOverwrite ? CreateMode::NewOnly : CreateMode::Replace);
    if (!fault.ok()) {
        fail(fileName, 0, fault.status, fault.systemError);
        return false;
    }
    listOutput(stream, fileName);
    return true;
}

void StreamSinkTable::listOutput(const StreamIdentity& stream, const std::string& fileName) {
    created.push_back({fileName, stream.key, 0, stream});
    if (outputObserver != nullptr) outputObserver(outputObserverContext, fileName.c_str());
}

// Returns -1 when the bytes can't be written, and 0 when the slot was opened or the bytes are
// dropped on purpose. In the second case the slot is left as it was, and store finds it still not
// ready and copies nothing.
int StreamSinkTable::openForBytes(StreamSink& s, std::size_t n) {
    if (!s.identity.written()) return s.identity.videoOff ? 0 : -1;
    if (s.broken) return -1;
    if (discardAll) return 0;
    if (s.cutOff.active) {
        // Bytes past the cut are counted, not written. When this cut is the failure reported, its
        // expected count grows with them.
        s.cutOff.bytes += n;
        if (failureCutOff_ == &s) failure.expected = s.cutOff.bytes;
        return 0;
    }
    return openSlot(s);
}

int StreamSinkTable::openSlot(StreamSink& s) {
    if (!s.file.isOpen()) {
        const std::string& name = !s.nextName.empty() ? s.nextName : s.identity.fileName;
        // Whatever stands in the way, the slot gives up for the rest of the
        // run: a file created later would hold only the middle of its stream.
        s.broken = true;
        if (!createOutput(s.identity, name, s.file)) return -1;
        s.broken = false;
        // Kept as an index, since created may move its entries as it grows.
        s.outputIndex = created.size() - 1;
        created.back().part = s.part;
        created.back().firstOffset = s.partOffset;
        // A slot with a smaller buffer than the whole one is one of many:
        // its file gets no buffer of the C library's besides.
        if ((s.buffer ? s.lastIndex + 1 : nextBufferSize()) < kBufferSize)
            std::setvbuf(s.file.handle(), nullptr, _IONBF, 0);
        // The WAV writer is opened after setvbuf, which C allows only before any other operation
        // on the stream.
        if (isWav(s.identity.writer)) {
            s.wav.writer = std::make_unique<WavFileWriter>();
            errno = 0;
            if (!s.wav.formatSet || s.wav.writer->open(s.file.handle(), s.wav.packing, s.wav.format) != 0) {
                s.broken = true;
                fail(s, DemuxStatus::OutputWriteFailed, errno);
            }
        }
    }
    if (!s.buffer && !giveBuffer(s, nextBufferSize())) {
        fail(s, DemuxStatus::OutOfMemory, 0);
        return -1;
    }
    return 0;
}

std::int32_t StreamSinkTable::nextBufferSize() const {
    // The share counts the buffer about to be given. If it is three eighths of kBufferSize, the
    // size halves twice, to a quarter, unless kSmallestBuffer stops it sooner; that floor holds
    // even where the sum then passes the budget.
    const std::size_t share = kBufferBudget / (buffersOpen_ + 1);
    std::int32_t size = kBufferSize;
    while (size > kSmallestBuffer && static_cast<std::size_t>(size) > share) size /= 2;
    return size;
}

bool StreamSinkTable::giveBuffer(StreamSink& s, std::int32_t size) {
    // The larger buffers shrink before the new one is allocated, so their memory is given back
    // first. Buffers already as small as size are left alone.
    if (size < largestBuffer_) {
        for (const auto& other : slots_)
            if (other->buffer && other->lastIndex >= size) shrinkBuffer(*other, size);
        largestBuffer_ = size;
    }
    SinkBuffer block = allocateSinkBuffer(static_cast<std::size_t>(size));
    if (!block) return false;
    s.buffer = std::move(block);
    s.lastIndex = size - 1;
    ++buffersOpen_;
    bufferBytes_ += static_cast<std::size_t>(size);
    if (size > largestBuffer_) largestBuffer_ = size;
    return true;
}

void StreamSinkTable::shrinkBuffer(StreamSink& s, std::int32_t size) {
    // fillIndex is the place of the last byte held, -1 for none. For a new size of 8, a slot
    // holding 8 bytes (fillIndex 7) has them copied over, while one holding 9 has them written out
    // first.
    if (s.fillIndex >= size) {
        // A broken slot's bytes go nowhere.
        const std::size_t count = static_cast<std::size_t>(s.fillIndex) + 1;
        int error = 0;
        if (!s.broken && writeOut(s, s.buffer.get(), count, error) < count) {
            s.broken = true;
            failWrite(s, error);
        }
        s.fillIndex = -1;
    }
    SinkBuffer block = allocateSinkBuffer(static_cast<std::size_t>(size));
    if (!block) return;  // it keeps the larger one
    if (s.fillIndex >= 0) std::memcpy(block.get(), s.buffer.get(), static_cast<std::size_t>(s.fillIndex) + 1);
    // This needs the old size, so it comes before lastIndex changes.
    bufferBytes_ -= static_cast<std::size_t>(s.lastIndex) + 1 - static_cast<std::size_t>(size);
    s.buffer = std::move(block);
    s.lastIndex = size - 1;
}

void StreamSinkTable::releaseBuffer(StreamSink& s) {
    if (!s.buffer) return;
    s.buffer.reset();
    --buffersOpen_;
    bufferBytes_ -= static_cast<std::size_t>(s.lastIndex) + 1;
    s.lastIndex = -1;
}

int StreamSinkTable::writeWholeFile(SinkSlot slot, const std::string& fileName, const std::string& content) {
    if (discardAll) return 0;
    SinkFile fresh;
    // A name reserved with the stream's first file is written through the
    // empty file held since then.
    SinkFile* reserved = reserved_.take(fileName);
    // Reserving a file does not list it, so that is done here, while createOutput lists its own.
    // Either way created.back() is then this file's entry.
    if (reserved != nullptr)
        listOutput(identity(slot), fileName);
    else if (!createOutput(identity(slot), fileName, fresh))
        return -1;
    SinkFile& file = reserved != nullptr ? *reserved : fresh;
    OutputFile& entry = created.back();
    int writeError = 0;
    const std::size_t written =
        file.write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), writeError);
    entry.bytes = written;
    int result = 0;
    if (written < content.size()) {
        fail(fileName, written, DemuxStatus::OutputWriteFailed, writeError);
        result = -1;
    }
    const FileFault closed = file.closeWritten();
    if (!closed.ok()) {
        fail(fileName, written, closed.status, closed.systemError);
        result = -1;
    }
    return result;
}

std::size_t StreamSinkTable::writeOut(StreamSink& sink, const std::uint8_t* bytes, std::size_t n,
                                      int& error) {
    std::size_t written = 0;
    if (sink.wav.writer) {
        errno = 0;
        // The WAV writer tells only success or failure, so a failed write counts as 0 bytes here.
        // That is why failWrite and recordSize don't go by this count for a WAV file.
        written = sink.wav.writer->write(bytes, n) == 0 ? n : 0;
        error = errno;
    } else {
        written = sink.file.write(bytes, n, error);
    }
    sink.written += written;
    return written;
}

int StreamSinkTable::writeFullBlock(StreamSink& sink) {
    int error = 0;
    const std::size_t size = static_cast<std::size_t>(sink.lastIndex) + 1;
    const std::size_t written = writeOut(sink, sink.buffer.get(), size, error);
    if (written < size) {
        sink.broken = true;
        failWrite(sink, error);
        return -1;
    }
    sink.fillIndex = -1;
    return 0;
}

// Takes n bytes from fill, which gets the target, the offset into the input and a count. With a
// buffer of 8 that holds 5, n = 10 takes 3, writes out the full 8, then takes 7 and leaves
// fillIndex at 6.
template <typename Fill>
int StreamSinkTable::store(StreamSink& s, std::size_t n, Fill fill) {
    if (n == 0) return 0;
    if (!ready(s)) {
        const int result = openForBytes(s, n);
        if (result != 0 || !ready(s)) return result;
    }
    std::size_t done = 0;
    while (done < n) {
        const std::size_t room = static_cast<std::size_t>(s.lastIndex - s.fillIndex);
        const std::size_t take = n - done < room ? n - done : room;
        fill(s.buffer.get() + s.fillIndex + 1, done, take);
        s.fillIndex += static_cast<std::int32_t>(take);
        done += take;
        if (s.fillIndex == s.lastIndex && writeFullBlock(s) != 0) return -1;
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
    // A WAV file's size includes its header, so it is asked of the file. For the others, written
    // runs on over all parts, and the bytes of earlier parts come off.
    created[sink.outputIndex].bytes =
        sink.wav.writer ? fileSize(sink.fileName().c_str()) : sink.written - sink.writtenBeforePart;
}

void StreamSinkTable::closeStream(SinkSlot slot) { closeSink(sink(slot)); }

// Writes out the buffer, finishes a WAV header, closes the file and records its size. If the last
// bytes can't be written the file stays open, and that is how cutOff, startPart and
// changeWavFormat learn of it and mark the slot broken. keepBuffer leaves the buffer to the next
// part.
void StreamSinkTable::closeSink(StreamSink& sink, bool keepBuffer) {
    if (!sink.file.isOpen()) return;
    if (sink.fillIndex >= 0 && !sink.broken) {
        const std::size_t count = static_cast<std::size_t>(sink.fillIndex) + 1;
        int error = 0;
        if (writeOut(sink, sink.buffer.get(), count, error) < count) {
            // The slot stays open with its bytes; the next reset lets it go.
            failWrite(sink, error);
            recordSize(sink);
            return;
        }
    }
    if (sink.wav.writer && !sink.broken) {
        // The sizes go into the header now that the samples are all there.
        errno = 0;
        if (sink.wav.writer->finish() != 0) failWrite(sink, errno);
    }
    if (sink.broken) fail(sink, DemuxStatus::OutputWriteFailed, 0);
    const FileFault closed = sink.file.close();
    if (!closed.ok()) fail(sink, closed.status, closed.systemError);
    recordSize(sink);
    // Only after recordSize, which tells a WAV file by its writer.
    sink.wav.writer.reset();
    if (!keepBuffer) releaseBuffer(sink);
    sink.fillIndex = -1;
    sink.broken = false;
}

void StreamSinkTable::cutOff(StreamSink& s, DemuxStatus status, std::uint64_t sourceOffset) {
    if (s.cutOff.active) return;
    if (s.file.isOpen()) {
        closeSink(s);
        if (s.file.isOpen()) s.broken = true;  // its last bytes could not be written
    }
    s.cutOff = {true, 0, sourceOffset};
    // Another slot, or closeSink just above, may have failed already. That failure stands, and
    // this slot's dropped bytes must not be counted into it.
    if (outputFailed) return;
    fail(s.identity.fileName, sourceOffset, status, 0);
    failureCutOff_ = &s;
}

void StreamSinkTable::startPart(SinkSlot slot, std::uint64_t sourceOffset) {
    StreamSink& s = sink(slot);
    if (s.cutOff.active) return;
    // outputIndex outlives the closing of a file, so SIZE_MAX means that none was ever opened; the
    // part number rules out a slot whose later part has had no bytes yet.
    const bool first = s.outputIndex == SIZE_MAX && s.part == 1;
    if (!first && partLimitReached(s, kMaxStreamParts)) {
        cutOff(s, DemuxStatus::TooManyParts, sourceOffset);
        return;
    }
    if (s.file.isOpen()) {
        // The next part takes the buffer over, its pages already there.
        closeSink(s, true);
        if (s.file.isOpen()) s.broken = true;  // its last bytes could not be written
    }
    // A stream that has had no file yet starts its parts with this one.
    if (first) {
        s.partOffset = sourceOffset;
        return;
    }
    // Only the name is set here; the next bytes open the file. Two starts with no bytes between
    // them skip a number and leave no file for it.
    s.nextName = partName(s.identity.fileName, ++s.part);
    s.partOffset = sourceOffset;
    // This has to follow closeSink, which still adds the last bytes to written and records the old
    // part's size from the old value.
    s.writtenBeforePart = s.written;
}

// A WAV file has one format, so an open file is ended and the stream goes on in a new part. With
// no file open, the format is just stored for openSlot to use.
void StreamSinkTable::changeWavFormat(StreamSink& sink, LpcmPacking packing, const LpcmFormat& format,
                                      std::uint64_t sourceOffset) {
    if (sink.cutOff.active) return;
    if (sink.file.isOpen() && partLimitReached(sink, kMaxStreamParts)) {
        cutOff(sink, DemuxStatus::TooManyParts, sourceOffset);
        return;
    }
    if (sink.file.isOpen()) {
        // The file so far holds the old format whole; the rest goes to the next part.
        const std::string ended = sink.fileName();
        closeSink(sink);
        if (sink.file.isOpen()) sink.broken = true;  // its last bytes could not be written
        sink.nextName = partName(sink.identity.fileName, ++sink.part);
        sink.writtenBeforePart = sink.written;
        formatChanges.push_back({sink.identity.key, sourceOffset, ended, sink.nextName});
    }
    sink.wav.formatSet = true;
    sink.wav.packing = packing;
    sink.wav.format = format;
}

// Without this, a slot let go by reset loses what its buffer still holds.
void StreamSinkTable::closeAll() {
    for (const auto& sink : slots_)
        if (sink->file.isOpen()) closeSink(*sink);
}

}  // namespace tollvik
