#include "demux_run.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "dvd/title_source.h"
#include "engine.h"
#include "mpeg/mpeg_ids.h"
#include "ps/program_stream.h"
#include "ts/fixed_pid_walk.h"
#include "ts/table_walk.h"

namespace tollvik {

namespace {

bool isPackStartCodeAt(const std::uint8_t* bytes) {
    const std::uint32_t code = static_cast<std::uint32_t>(bytes[0]) << 24 |
                               static_cast<std::uint32_t>(bytes[1]) << 16 |
                               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    return code == kPackStartCode;
}

// The first fault of a run, in the order in which it would have been met.
DemuxFailure firstFailure(const DemuxOutcome& outcome, const BitReader& reader,
                          const StreamSinkTable& sinks) {
    if (outcome.failure.status != DemuxStatus::Ok) return outcome.failure;
    if (reader.readFailed) return reader.failure;
    if (sinks.outputFailed) return sinks.failure;
    DemuxFailure shortSource = reader.checkLength();
    if (shortSource.status != DemuxStatus::Ok) return shortSource;
    if (reader.interrupted) return {DemuxStatus::Interrupted, {}, reader.position(), reader.totalBytes, 0};
    return {};
}

// How many of the block's bytes come before the first that may start a pack
// start code or be a sync byte, searched over the first `limit` (every pack
// start code found lies wholly in the block).
std::int32_t bytesBeforeCandidate(const std::uint8_t* bytes, std::int32_t limit) {
    const void* sync = std::memchr(bytes, static_cast<int>(kSyncByte), static_cast<std::size_t>(limit));
    const std::int32_t found =
        sync != nullptr ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(sync) - bytes) : limit;
    // A pack start code in front of that sync byte wins; look for its last byte.
    const std::uint8_t* at = bytes + 3;
    const std::uint8_t* const end = bytes + found + 3;
    while (at < end) {
        const void* code = std::memchr(at, kPackStartCodeLastByte, static_cast<std::size_t>(end - at));
        if (code == nullptr) break;
        at = static_cast<const std::uint8_t*>(code);
        if (isPackStartCodeAt(at - 3)) return static_cast<std::int32_t>(at - 3 - bytes);
        ++at;
    }
    return found;
}

// "File <first input> is an MPEG-2 Transport Stream", once a run has found
// one, before either walk reads its first packet.
void announceTransportStream(const DemuxJob& job) {
    std::FILE* to = job.announcement != nullptr ? job.announcement : stdout;
    std::fprintf(to, "File %s is an MPEG-2 Transport Stream\n\n", job.inputs.front().c_str());
    std::fflush(to);
}

// Opens the job's inputs, or the cells of its DVD title; -1 with the
// reader's failure set when they cannot be read.
int openSource(BitReader& reader, const DemuxJob& job, DemuxOutcome& outcome,
               std::optional<dvd::TitleSource>& title) {
    const ReadWatch watch{job.progress, job.progressContext, job.stopRequested};
    if (job.disc == nullptr) return reader.open(job.inputs, watch);
    if (job.title < 1 || static_cast<std::size_t>(job.title) > job.disc->titles.size()) {
        reader.failure = {DemuxStatus::DiscFault, "there is no title " + std::to_string(job.title), 0, 0, 0};
        return -1;
    }
    title.emplace(job.disc->folder, job.disc->titles[static_cast<std::size_t>(job.title) - 1],
                  outcome.timeline);
    const int opened = title->open() ? reader.open(*title, watch) : -1;
    if (opened != 0 && title->failure().status != DemuxStatus::Ok) reader.failure = title->failure();
    return opened;
}

}  // namespace

ContainerKind detectContainer(BitReader& reader, DamageCounts* damage) {
    const std::uint64_t start = reader.position();
    ContainerKind kind = ContainerKind::None;
    while (!reader.atEnd()) {
        // Search the block directly while a whole pack start code still fits in
        // it; its last three bytes go through the exact look-ahead.
        if (reader.bitIndex == 8 && reader.available() > 3) {
            const std::int32_t found = bytesBeforeCandidate(reader.cursor(), reader.available() - 3);
            if (found > 0) {
                reader.skipBytes(found);
                continue;
            }
        }
        if (reader.peekBits(32) == kPackStartCode) {
            kind = ContainerKind::ProgramStream;
            break;
        }
        if (reader.peekBits(8) == kSyncByte) {
            kind = ContainerKind::TransportStream;
            break;
        }
        reader.skipBytes(1);
    }
    if (damage != nullptr && kind != ContainerKind::None && reader.position() > start) {
        if (damage->junkBytes == 0) damage->firstJunkOffset = start;
        damage->junkBytes += reader.position() - start;
    }
    return kind;
}

int demuxWith(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job, DemuxOutcome& outcome) {
    outcome = {};
    sinks.reset();
    // Everything the run is asked for comes from the job, for this run only.
    sinks.setVideoDisabled(job.videoDisabled ? 1 : 0);
    sinks.discardAll = job.discardOutputs;
    sinks.outputObserver = job.output;
    sinks.outputObserverContext = job.outputContext;

    if (sinks.setBaseName(job.baseName.c_str()) != 0) {
        outcome.failure = {DemuxStatus::BaseNameTooLong, {}, job.baseName.size(), kMaxBaseNameLength, 0};
        outcome.result = -1;
        return -1;
    }
    std::optional<dvd::TitleSource> title;
    if (openSource(reader, job, outcome, title) != 0) {
        outcome.failure =
            reader.interrupted ? DemuxFailure{DemuxStatus::Interrupted, {}, 0, 0, 0} : reader.failure;
        outcome.totalBytes = reader.totalBytes;
        outcome.result = -1;
        return -1;
    }
    sinks.sources = {};
    for (const SourceFile& source : reader.files) {
        sinks.sources.identities.push_back(source.identity);
        sinks.sources.paths.push_back(source.file == stdin ? std::string() : source.path);
    }
    if (title) {
        for (const dvd::TitleSetPart& part : title->parts()) {
            sinks.sources.identities.push_back(identityOf(part.file));
            sinks.sources.paths.push_back(part.path);
        }
    }

    outcome.container = detectContainer(reader, &outcome.damage);
    int result = -1;
    if (outcome.container == ContainerKind::TransportStream) announceTransportStream(job);
    if (outcome.container == ContainerKind::ProgramStream)
        result = parseProgramStream(reader, sinks, job, outcome);
    else if (outcome.container == ContainerKind::TransportStream && job.programTables)
        result = parseTransportStreamByTables(reader, sinks, job, outcome);
    else if (outcome.container == ContainerKind::TransportStream)
        result = parseTransportStream(reader, sinks, job, outcome);
    else if (!reader.readFailed && !reader.interrupted)
        outcome.failure = {DemuxStatus::NoSignature, job.inputs.front(), 0, 0, 0};

    // A walk that failed returns at once: keep what it extracted so far.
    reader.close();
    sinks.closeAll();
    outcome.failure = firstFailure(outcome, reader, sinks);
    if (outcome.failure.status != DemuxStatus::Ok) result = -1;
    outcome.interrupted = reader.interrupted;
    outcome.bytesRead = reader.position();
    outcome.totalBytes = reader.totalBytes;
    outcome.outputs = sinks.created;
    outcome.formatChanges = sinks.formatChanges;
    if (title) outcome.titleCounts = title->counts();
    // A slot whose last write failed is still open; no handle outlives the run.
    sinks.reset();
    outcome.result = result;
    return result;
}

int demuxWith(BitReader& reader, StreamSinkTable& sinks, const char* inputPath, const char* outputBaseName) {
    DemuxJob job;
    job.inputs = {inputPath};
    job.baseName = outputBaseName;
    job.videoDisabled = sinks.videoOff != 0;
    job.progress = reader.observer;
    job.progressContext = reader.observerContext;
    job.output = sinks.outputObserver;
    job.outputContext = sinks.outputObserverContext;
    DemuxOutcome outcome;
    return demuxWith(reader, sinks, job, outcome);
}

Engine& theEngine() {
    static Engine engine;
    return engine;
}

int runDemuxJob(const DemuxJob& job, DemuxOutcome& outcome) {
    Engine& engine = theEngine();
    return demuxWith(engine.reader, engine.sinks, job, outcome);
}

// The calls of the first front end: each one a job built from what the
// setters left in the engine's settings, run by runDemuxJob.
int demuxFiles(const char* const* inputPaths, int count, const char* outputBaseName) {
    Engine& engine = theEngine();
    DemuxJob job = engine.settings;
    for (int i = 0; i < count; ++i) job.inputs.emplace_back(inputPaths[i]);
    job.baseName = outputBaseName;
    return runDemuxJob(job, engine.lastOutcome);
}

int demuxFile(const char* inputPath, const char* outputBaseName) {
    return demuxFiles(&inputPath, 1, outputBaseName);
}

void setVideoDisabled(int disabled) { theEngine().settings.videoDisabled = disabled != 0; }

void setProgressObserver(ProgressObserver observer, void* context) {
    DemuxJob& settings = theEngine().settings;
    settings.progress = observer;
    settings.progressContext = context;
}

void setOutputObserver(OutputObserver observer, void* context) {
    DemuxJob& settings = theEngine().settings;
    settings.output = observer;
    settings.outputContext = context;
}

const DemuxOutcome& lastOutcome() { return theEngine().lastOutcome; }

}  // namespace tollvik
