// One run of the engine as a record: what a front end asks for (DemuxJob) and
// what the run did (DemuxOutcome). The command line and the dialog fill the
// job from their own arguments or fields; demuxFile is its one-file case.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "demux_status.h"
#include "pes_observer.h"

namespace tollvik {

// Told of the input read so far, at most once per 1 MiB block. totalBytes is 0
// when the size of the source is unknown (a pipe).
using ProgressObserver = void (*)(void* context, std::uint64_t bytesRead, std::uint64_t totalBytes);

// Told of the name of every output file the run creates, when it creates it.
using OutputObserver = void (*)(void* context, const char* fileName);

struct DemuxJob {
    // Read as one continuous source, in this order. "-" is standard input.
    std::vector<std::string> inputs;
    std::string baseName;
    bool videoDisabled = false;
    // LPCM substreams go to "<base>_1a0.wav" ... as RIFF WAVE (RF64 past
    // 4 GiB), little-endian, instead of the raw big-endian "_1a0.pcm".
    bool wav = false;

    ProgressObserver progress = nullptr;
    void* progressContext = nullptr;
    OutputObserver output = nullptr;
    void* outputContext = nullptr;
    // Told of every PES packet the walks meet, extracted or not.
    PesObserver pes = nullptr;
    void* pesContext = nullptr;

    // When set and nonzero at a block boundary, the run stops there as if the
    // input had ended: every output keeps what was read so far.
    const volatile std::sig_atomic_t* stopRequested = nullptr;
};

// An output file as the run left it.
struct OutputFile {
    std::string fileName;
    std::uint32_t key = 0;
    std::uint64_t bytes = 0;
};

// What the walks passed over without stopping: counted, never acted on.
struct DamageCounts {
    // Bytes skipped before the first signature and between packets or start codes.
    std::uint64_t junkBytes = 0;
    std::uint64_t firstJunkOffset = 0;
    // Packets whose stated length runs past the data or the packet.
    std::uint64_t overrunPackets = 0;
    std::uint64_t firstOverrunOffset = 0;
    // Zero bytes written for a source that ended inside a packet.
    std::uint64_t zeroFilledBytes = 0;
    std::uint64_t firstZeroFillOffset = 0;

    bool any() const { return junkBytes != 0 || overrunPackets != 0 || zeroFilledBytes != 0; }
};

// A WAV stream whose sample format changed: the file it ended and the one
// that goes on from the given source offset.
struct FormatChange {
    std::uint32_t key = 0;
    std::uint64_t offset = 0;
    std::string endedFile;
    std::string nextFile;
};

enum class ContainerKind { None, ProgramStream, TransportStream };

struct DemuxOutcome {
    // 0 or -1, as demuxFile returns it.
    int result = 0;
    // Why result is -1 (the first fault the run met); DemuxStatus::Ok otherwise.
    DemuxFailure failure;
    ContainerKind container = ContainerKind::None;
    bool interrupted = false;
    std::uint64_t bytesRead = 0;
    std::uint64_t totalBytes = 0;  // 0 when unknown
    std::vector<OutputFile> outputs;  // in the order they were created
    std::vector<FormatChange> formatChanges;
    DamageCounts damage;
};

// Runs the job on the program's engine state. Returns outcome.result.
int runDemuxJob(const DemuxJob& job, DemuxOutcome& outcome);

}  // namespace tollvik
