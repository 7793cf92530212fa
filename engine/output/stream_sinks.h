// Elementary-stream output: one slot per stream key, each with its own file and
// a 1 MiB buffer that exist from the slot's first accepted byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/aligned_block.h"
#include "io/demux_status.h"
#include "io/file_io.h"
#include "mpeg/mpeg_ids.h"
#include "output/lpcm_wav.h"
#include "output/output_file.h"

namespace tollvik {

// 0x000-0x0FF: a PES stream id (program streams) or a PID (transport streams);
// 0x100-0x1FF: 0x100 plus a private-stream-1 substream id.
using StreamKey = std::uint32_t;

inline constexpr StreamKey kVideoKey = kVideoStream;
inline constexpr std::size_t kMaxBaseNameLength = 255;

struct StreamSink {
    std::FILE* outFile = nullptr;
    AlignedBlock buffer;
    std::int32_t fillIndex = -1;  // index of the last byte stored, -1 when empty
    bool broken = false;          // its file could not be created or a write came up short:
                                  // the slot takes no more bytes for the rest of the run
    std::uint64_t written = 0;    // bytes handed to its file so far
    std::string fileName;
    std::size_t outputIndex = SIZE_MAX;  // its entry in StreamSinkTable::created
    FileIdentity identity;               // of the file it created
    std::string presetName;              // the file name to use instead of the key's, when set
    // LPCM written as WAV: the format its samples have now, and the writer
    // of the open file.
    bool wavFormatSet = false;
    LpcmPacking wavPacking = LpcmPacking::Dvd;
    LpcmFormat wavFormat;
    int wavPart = 1;           // the file of the stream: 2 and up after format changes
    bool wavStream = false;    // named by nameSlot as a WAV output
    std::string wavFirstName;  // of its first part, once a format change ended it
    std::unique_ptr<WavFileWriter> wav;
};

struct StreamSinkTable {
    static constexpr int kSlotCount = 512;
    static constexpr std::int32_t kBufferSize = 0x100000;

    std::array<StreamSink, kSlotCount> sinks;
    char baseName[kMaxBaseNameLength + 1] = {};
    std::int32_t videoOff = 0;
    // Nonzero: sub-picture keys 0x120-0x13F are written (as VobSub .sub files)
    // instead of dropped. 0 at program start; the run sets it from its job.
    std::int32_t subPicturesOn = 0;

    // Set when an output could not be created, allocated, fully written or
    // closed; dropped keys are not failures. Cleared by reset().
    bool outputFailed = false;
    DemuxFailure failure;  // the first output fault of the run
    OutputObserver outputObserver = nullptr;
    void* outputObserverContext = nullptr;
    // The files of the source: no output may be one of them.
    std::vector<FileIdentity> sourceFiles;
    std::vector<std::string> sourcePaths;  // the same files by name, for where identities are unknown
    // Every file the run created, in order, with its size once closed.
    std::vector<OutputFile> created;
    // LPCM substreams (keys 0x1A0-0x1AF) go to WAV files instead of raw .pcm.
    bool wavOutput = false;
    // Every byte is taken and none is written: a run that only reports.
    bool discardAll = false;
    std::vector<FormatChange> formatChanges;

    StreamSinkTable() = default;
    ~StreamSinkTable() { reset(); }
    StreamSinkTable(const StreamSinkTable&) = delete;
    StreamSinkTable& operator=(const StreamSinkTable&) = delete;

    // Closes and frees any slot a previous run left open, without writing it,
    // and forgets the previous run's failure and files.
    void reset();
    // Refuses (-1, nothing stored) a name longer than kMaxBaseNameLength.
    int setBaseName(const char* name);
    void setVideoDisabled(int disabled) { videoOff = disabled != 0 ? 1 : 0; }

    int putByte(StreamKey key, std::uint8_t byte) {
        key &= kSlotCount - 1;
        if (isDropped(key)) return dropResult(key);
        StreamSink& sink = sinks[key];
        if (sink.broken) return -1;
        if (sink.outFile == nullptr || !sink.buffer) {
            if (discardAll) return 0;
            if (openSlot(key) != 0) return -1;
        }
        sink.buffer[static_cast<std::size_t>(++sink.fillIndex)] = byte;
        if (sink.fillIndex == kBufferSize - 1) return writeFullBlock(sink);
        return 0;
    }

    // The same as putByte for each of the n bytes, in order.
    int putBytes(StreamKey key, const std::uint8_t* bytes, std::size_t n) {
        key &= kSlotCount - 1;
        StreamSink& sink = sinks[key];
        // A run that fits the open slot's buffer: one copy.
        if (sink.outFile != nullptr && sink.buffer && !sink.broken && !isDropped(key) && n > 0 &&
            n <= static_cast<std::size_t>(kBufferSize - 1 - sink.fillIndex)) {
            std::memcpy(sink.buffer.get() + sink.fillIndex + 1, bytes, n);
            sink.fillIndex += static_cast<std::int32_t>(n);
            if (sink.fillIndex == kBufferSize - 1) return writeFullBlock(sink);
            return 0;
        }
        return putBytesSlow(key, bytes, n);
    }
    // The same as putByte(key, 0) n times.
    int putZeros(StreamKey key, std::size_t n);

    void closeStream(StreamKey key);
    void closeAll();

    // The sample format of the LPCM that the key's next bytes hold, for a slot
    // written as WAV. A change of format while the slot's file is open ends
    // that file and starts the next part ("<name>-2.wav", ...), so every file
    // holds samples of one format.
    void setWavFormat(StreamKey key, LpcmPacking packing, const LpcmFormat& format,
                      std::uint64_t sourceOffset) {
        StreamSink& sink = sinks[key & (kSlotCount - 1)];
        if (sink.wavFormatSet && sink.wavPacking == packing && sameFormat(sink.wavFormat, format)) return;
        changeWavFormat(key & (kSlotCount - 1), packing, format, sourceOffset);
    }
    // Whether the key's slot writes WAV.
    bool writesWav(StreamKey key) const;
    // Gives the key's slot a file name of its own instead of "<base>_<key>.<ext>",
    // and with wav, a WAV writer for its LPCM.
    void nameSlot(StreamKey key, std::string fileName, bool wav) {
        StreamSink& sink = sinks[key & (kSlotCount - 1)];
        sink.presetName = std::move(fileName);
        sink.wavStream = wav;
    }

    static const char* extensionFor(StreamKey key);
    // The output file name for a key under the current base name.
    std::string fileNameFor(StreamKey key) const;
    // The same with another extension ("idx" beside a sub-picture's "sub").
    std::string fileNameFor(StreamKey key, const char* extension) const;

    // Writes a whole output file at once, with the checks every output passes
    // (no directory, FIFO or device, never a file of the source), listed in
    // `created` under key. A failure is recorded like any output's. 0 or -1.
    int writeWholeFile(StreamKey key, const std::string& fileName, const std::string& content);

    // Switched-off video, and the substream keys below the first written
    // substream id, except sub-pictures while they are on.
    bool isDropped(StreamKey key) const {
        return (key == kVideoKey && videoOff != 0) ||
               ((key & kSubstreamKeyBase) != 0 && (key & 0xFF) < kFirstWrittenSubstreamId &&
                !(subPicturesOn != 0 && classifySubstream(key & 0xFF).kind == SubstreamClass::SubPicture));
    }

private:
    // Video that is switched off is dropped quietly; keys 0x100-0x17F are refused.
    static int dropResult(StreamKey key) { return key == kVideoKey ? 0 : -1; }
    int openSlot(StreamKey key);
    // Creates (or empties) fileName for key after the checks every output
    // passes, lists it in `created` and tells the output observer. Null, with
    // the failure recorded, when a check refuses it or it cannot be created.
    std::FILE* createOutput(StreamKey key, const std::string& fileName, FileIdentity& identity);
    void fail(const std::string& fileName, std::uint64_t offset, DemuxStatus status, int systemError);
    int putBytesSlow(StreamKey key, const std::uint8_t* bytes, std::size_t n);
    int writeFullBlock(StreamSink& sink);
    // Hands n bytes to the slot's file (through its WAV writer when it has
    // one); the count taken, with the system's error when short.
    static std::size_t writeOut(StreamSink& sink, const std::uint8_t* bytes, std::size_t n, int& error);
    void changeWavFormat(StreamKey key, LpcmPacking packing, const LpcmFormat& format,
                         std::uint64_t sourceOffset);
    void fail(StreamSink& sink, DemuxStatus status, int systemError);
    void recordSize(const StreamSink& sink);
    template <typename Fill>
    int store(StreamKey key, std::size_t n, Fill fill);
};

}  // namespace tollvik
