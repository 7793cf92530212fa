// Elementary-stream output: one slot per stream the walk meets, holding the
// stream's identity, and for a written stream its own file and a buffer that
// exist from the slot's first accepted byte. The buffers share a budget: 1 MiB
// each while the open ones fit it, less when many streams are written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io/aligned_block.h"
#include "io/demux_status.h"
#include "io/file_io.h"
#include "mpeg/mpeg_ids.h"
#include "mpeg/stream_identity.h"
#include "output/lpcm_wav.h"
#include "output/output_file.h"
#include "output/sink_file.h"

namespace tollvik {

// A stream's slot in the sink table: its index, in the order the walk met the streams.
using SinkSlot = std::uint32_t;

inline constexpr std::size_t kMaxBaseNameLength = 255;

// LPCM written as WAV: the format its samples have now and the writer of the
// open file.
struct WavParts {
    bool formatSet = false;
    LpcmPacking packing = LpcmPacking::Dvd;
    LpcmFormat format;
    std::unique_ptr<WavFileWriter> writer;
};

// A slot's buffer: from 16 KiB up aligned to a page, which the kernel copies
// from at full speed; a smaller one to a cache line only, so that thousands
// of them take little more than their bytes.
struct SinkBufferDelete {
    std::size_t alignment = kBlockAlignment;
    void operator()(std::uint8_t* block) const { ::operator delete[](block, std::align_val_t{alignment}); }
};
using SinkBuffer = std::unique_ptr<std::uint8_t[], SinkBufferDelete>;

// Empty when the memory cannot be had.
inline SinkBuffer allocateSinkBuffer(std::size_t size) {
    const std::size_t alignment = size < 4 * kBlockAlignment ? 64 : kBlockAlignment;
    return SinkBuffer(
        static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{alignment}, std::nothrow)),
        SinkBufferDelete{alignment});
}

// A stream cut off at a bound of what the source may make the run write
// (StreamSinkTable::cutOff): its files so far are kept, its later bytes
// counted here and dropped.
struct CutOff {
    bool active = false;
    std::uint64_t bytes = 0;
    std::uint64_t firstOffset = 0;  // in the source
};

struct StreamSink {
    StreamIdentity identity;
    SinkFile file;
    SinkBuffer buffer;
    std::int32_t fillIndex = -1;         // index of the last byte stored, -1 when empty
    std::int32_t lastIndex = -1;         // index of the buffer's last byte, -1 without a buffer
    bool broken = false;                 // its file could not be created or a write came up short:
                                         // the slot takes no more bytes for the rest of the run
    std::uint64_t written = 0;           // bytes handed to its file so far
    std::size_t outputIndex = SIZE_MAX;  // its entry in StreamSinkTable::created
    WavParts wav;                        // for a stream written as WAV
    // The part of the stream its file is: 2 and up after a format change or
    // a join, each in "<name>-<part>.<ext>" (nextName), from partOffset.
    int part = 1;
    std::string nextName;
    std::uint64_t partOffset = 0;
    std::uint64_t writtenBeforePart = 0;  // of `written`, by the parts before
    // The stretch of a DVD title its part belongs to (the walk's business).
    std::size_t stretch = 0;
    CutOff cutOff;

    bool isOpen() const { return file.isOpen(); }
    const std::string& fileName() const { return file.name(); }
};

// Lets the process open as many files as the system lets it (the soft limit
// of open files raised to the hard one): every stream written keeps its file
// open to the end of the run.
void raiseOpenFileLimit();

struct StreamSinkTable {
    // A slot's buffer while the open buffers fit kBufferBudget; with more of
    // them, each one opened gets the largest power of two that keeps the
    // count of them within the budget (at least kSmallestBuffer), and larger
    // ones are cut down to it, so the buffers together never hold more than
    // the budget or kSmallestBuffer per open stream.
    static constexpr std::int32_t kBufferSize = 0x100000;
    static constexpr std::int32_t kSmallestBuffer = 0x800;
    static constexpr std::size_t kBufferBudget = std::size_t{16} << 20;

    char baseName[kMaxBaseNameLength + 1] = {};
    // What front ends set between runs (setVideoDisabled); a run takes it from its job.
    std::int32_t videoOff = 0;

    // Set when an output could not be created, allocated, fully written or
    // closed; dropped streams are not failures. Cleared by reset().
    bool outputFailed = false;
    DemuxFailure failure;  // the first output fault of the run
    OutputObserver outputObserver = nullptr;
    void* outputObserverContext = nullptr;
    // The files of the source: no output may be one of them.
    SourceFiles sources;
    // Every file the run created, in order, with its size once closed.
    std::vector<OutputFile> created;
    // Every byte is taken and none is written: a run that only reports.
    bool discardAll = false;
    // Outputs take only free names (CreateMode::NewOnly): a name that exists
    // fails the run with OutputExists before anything is written to it.
    bool noOverwrite = false;
    std::vector<FormatChange> formatChanges;

    StreamSinkTable() = default;
    ~StreamSinkTable() { reset(); }
    StreamSinkTable(const StreamSinkTable&) = delete;
    StreamSinkTable& operator=(const StreamSinkTable&) = delete;

    // Closes and frees any slot a previous run left open, without writing it,
    // and forgets the previous run's streams, failure and files.
    void reset();
    // Refuses (-1, nothing stored) a name longer than kMaxBaseNameLength.
    int setBaseName(const char* name);
    void setVideoDisabled(int disabled) { videoOff = disabled != 0 ? 1 : 0; }

    // A slot for a stream the walk has just met; its file is created with
    // its first byte. Slots are never reused within a run.
    SinkSlot addStream(StreamIdentity identity);
    std::size_t streamCount() const { return slots_.size(); }
    const StreamIdentity& identity(SinkSlot slot) const { return slots_[slot]->identity; }
    StreamSink& sink(SinkSlot slot) { return *slots_[slot]; }
    const StreamSink& sink(SinkSlot slot) const { return *slots_[slot]; }

    int putByte(SinkSlot slot, std::uint8_t byte) {
        StreamSink& s = sink(slot);
        if (!ready(s)) {
            const int result = openForBytes(s, 1);
            if (result != 0 || !ready(s)) return result;
        }
        s.buffer[static_cast<std::size_t>(++s.fillIndex)] = byte;
        if (s.fillIndex == s.lastIndex) return writeFullBlock(s);
        return 0;
    }

    // The same as putByte for each of the n bytes, in order.
    int putBytes(SinkSlot slot, const std::uint8_t* bytes, std::size_t n) {
        StreamSink& s = sink(slot);
        // A run that fits the open slot's buffer: one copy. A slot without a
        // buffer has no room.
        const auto room = static_cast<std::size_t>(s.lastIndex - s.fillIndex);
        if (n > 0 && n <= room && s.file.isOpen() && !s.broken) {
            std::memcpy(s.buffer.get() + s.fillIndex + 1, bytes, n);
            s.fillIndex += static_cast<std::int32_t>(n);
            if (n == room) return writeFullBlock(s);
            return 0;
        }
        return putBytesSlow(s, bytes, n);
    }
    // The same as putByte(slot, 0) n times.
    int putZeros(SinkSlot slot, std::size_t n);

    void closeStream(SinkSlot slot);
    void closeAll();

    // The sample format of the LPCM that the slot's next bytes hold, for a
    // slot written as WAV. A change of format while the slot's file is open
    // ends that file and starts the next part ("<name>-2.wav", ...), so every
    // file holds samples of one format.
    void setWavFormat(SinkSlot slot, LpcmPacking packing, const LpcmFormat& format,
                      std::uint64_t sourceOffset) {
        StreamSink& s = sink(slot);
        if (s.wav.formatSet && s.wav.packing == packing && sameFormat(s.wav.format, format)) return;
        changeWavFormat(s, packing, format, sourceOffset);
    }
    // The slot's stream goes on in its next part from the source offset: the
    // open file is closed whole, and the next byte opens "<name>-<part>.<ext>".
    void startPart(SinkSlot slot, std::uint64_t sourceOffset);
    // Whether a stream's next part would be past its limit-th.
    static bool partLimitReached(const StreamSink& s, int limit) { return s.part >= limit; }
    // Ends the slot's stream at a bound from the source offset on: its open
    // file is closed whole, the bytes given to it from now on are counted and
    // dropped, and the run fails with the cause (status, see DemuxStatus)
    // unless it has failed before.
    void cutOff(SinkSlot slot, DemuxStatus status, std::uint64_t sourceOffset) {
        cutOff(sink(slot), status, sourceOffset);
    }
    bool isCutOff(SinkSlot slot) const { return sink(slot).cutOff.active; }
    // Whether the slot's file is open and has taken every byte so far: a
    // file that could not be created or written has its failure recorded,
    // and an index of it would point at nothing.
    bool holdsWholeStream(SinkSlot slot) const {
        const StreamSink& s = sink(slot);
        return s.isOpen() && !s.broken;
    }
    // Gives the slot a file opened elsewhere (a benchmark's /dev/null) and its buffer.
    void adoptFile(SinkSlot slot, std::FILE* file, std::string name) {
        StreamSink& s = sink(slot);
        s.file.adopt(file, std::move(name));
        giveBuffer(s, kBufferSize);
    }
    // The buffers open now, and the bytes they take together.
    std::size_t buffersOpen() const { return buffersOpen_; }
    std::size_t bufferBytes() const { return bufferBytes_; }
    // Whether the slot's stream is written as WAV.
    bool writesWav(SinkSlot slot) const { return isWav(identity(slot).writer); }
    // The slot's file name with another extension ("idx" beside a sub-picture's "sub").
    std::string siblingName(SinkSlot slot, const char* extension) const;

    // Writes a whole output file at once, with the checks every output passes
    // (no directory, FIFO or device, never a file of the source), listed in
    // `created` as the slot's stream's. A failure is recorded like any
    // output's. 0 or -1.
    int writeWholeFile(SinkSlot slot, const std::string& fileName, const std::string& content);

private:
    static bool isWav(StreamWriter writer) {
        return writer == StreamWriter::DvdWav || writer == StreamWriter::BlurayWav ||
               writer == StreamWriter::S302mWav;
    }
    // Open, with its buffer, and taking bytes.
    static bool ready(const StreamSink& s) { return s.file.isOpen() && s.buffer && !s.broken; }
    // A slot not ready for its byte: opens it, or says what becomes of the
    // byte. Switched-off video is dropped quietly (0); the bytes of other
    // streams that are not written are refused (-1).
    int openForBytes(StreamSink& s, std::size_t n);
    int openSlot(StreamSink& s);
    // Creates (or empties) fileName for a stream after the checks every
    // output passes, lists it in `created` and tells the output observer.
    // False, with the failure recorded, when a check refuses it or it cannot
    // be created.
    // With noOverwrite, a sub-picture stream's .idx is reserved before its
    // .sub is created, so that a taken .idx fails the run before the walk
    // writes the stream, not at its end.
    bool createOutput(const StreamIdentity& stream, const std::string& fileName, SinkFile& file);
    void listOutput(const StreamIdentity& stream, const std::string& fileName);
    void fail(const std::string& fileName, std::uint64_t offset, DemuxStatus status, int systemError);
    int putBytesSlow(StreamSink& s, const std::uint8_t* bytes, std::size_t n);
    // The size of the buffer a slot opened now gets.
    std::int32_t nextBufferSize() const;
    // Gives the slot a buffer of that size, first cutting every larger one
    // down to it; false when the memory cannot be had.
    bool giveBuffer(StreamSink& s, std::int32_t size);
    // Moves the slot's bytes into a buffer of that size, writing them out
    // first when they do not fit it.
    void shrinkBuffer(StreamSink& s, std::int32_t size);
    void releaseBuffer(StreamSink& s);
    int writeFullBlock(StreamSink& s);
    // Hands n bytes to the slot's file (through its WAV writer when it has
    // one); the count taken, with the system's error when short.
    static std::size_t writeOut(StreamSink& s, const std::uint8_t* bytes, std::size_t n, int& error);
    void closeSink(StreamSink& s, bool keepBuffer = false);
    void changeWavFormat(StreamSink& s, LpcmPacking packing, const LpcmFormat& format,
                         std::uint64_t sourceOffset);
    void fail(StreamSink& s, DemuxStatus status, int systemError);
    void cutOff(StreamSink& s, DemuxStatus status, std::uint64_t sourceOffset);
    // A write to the slot's file failed: recorded with the bytes the file holds.
    void failWrite(StreamSink& s, int systemError);
    void recordSize(const StreamSink& s);
    template <typename Fill>
    int store(StreamSink& s, std::size_t n, Fill fill);

    // Each slot on the heap: the identities stay where they are as slots are added.
    std::vector<std::unique_ptr<StreamSink>> slots_;
    // The .idx names taken with noOverwrite, for writeWholeFile.
    ReservedFiles reserved_;
    std::size_t buffersOpen_ = 0;
    std::size_t bufferBytes_ = 0;
    std::int32_t largestBuffer_ = 0;  // no open buffer is larger
    // The cut-off stream whose dropped bytes `failure` counts, if any.
    const StreamSink* failureCutOff_ = nullptr;
};

}  // namespace tollvik
