#include "demux_run.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "dvd/title_source.h"
#include "engine.h"
#include "io/container_signatures.h"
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

// Sync bytes in a row at one packet stride that make a transport stream,
// and the bytes a signature's check looks at: five sync bytes at the widest
// stride, or a pack header with the most stuffing and the next start code.
constexpr std::size_t kSyncRunToDetect = 5;
constexpr std::size_t kTsStrides[] = {kTsPacketBytes, kM2tsPacketBytes, kTsParityPacketBytes};
constexpr std::size_t kSignatureLookAhead = (kSyncRunToDetect - 1) * kTsStrides[2] + 1;
static_assert(kSignatureLookAhead <= static_cast<std::size_t>(BitReader::kLookAheadBytes));

// The bytes from a candidate signature on; `endsSource` when the source ends
// where they do, so that what lies beyond cannot count against it.
struct Ahead {
    std::span<const std::uint8_t> bytes;
    bool endsSource = false;

    bool bits(std::size_t at, std::uint8_t mask, std::uint8_t want) const {
        return at < bytes.size() ? (bytes[at] & mask) == want : endsSource;
    }
    bool startCodePrefixAt(std::size_t at) const {
        return bits(at, 0xFF, 0x00) && bits(at + 1, 0xFF, 0x00) && bits(at + 2, 0xFF, 0x01);
    }
};

// A sync byte at bytes[0] that repeats at one packet stride, kSyncRunToDetect
// times or up to the end of the source; a source that ends short of the first
// whole packet has none (a lone 'G' near the end of a text).
bool syncRunHolds(const Ahead& ahead) {
    if (ahead.bytes.size() < static_cast<std::size_t>(kTsPacketBytes)) return false;
    for (const std::size_t stride : kTsStrides) {
        bool holds = true;
        for (std::size_t k = 1; k < kSyncRunToDetect && holds; ++k)
            holds = ahead.bits(k * stride, 0xFF, static_cast<std::uint8_t>(kSyncByte));
        if (holds) return true;
    }
    return false;
}

// A pack start code at bytes[0] whose pack header keeps its marker bits, in
// MPEG-2 syntax ('01', ISO/IEC 13818-1) or MPEG-1 syntax ('0010', ISO/IEC
// 11172-1), with a start code where the header ends. A pack header cut by
// the end of the source is none; the start code after it may be cut.
bool packHeaderHolds(const Ahead& ahead) {
    constexpr std::size_t kMpeg2Header = 14;
    constexpr std::size_t kMpeg1Header = 12;
    if (ahead.bytes.size() < kMpeg1Header) return false;
    std::size_t length = kMpeg1Header;
    if ((ahead.bytes[4] & 0xC0) == 0x40) {
        // SCR's three markers, SCR_extension's, program_mux_rate's two.
        if (ahead.bytes.size() < kMpeg2Header ||
            !(ahead.bits(4, 0x04, 0x04) && ahead.bits(6, 0x04, 0x04) && ahead.bits(8, 0x04, 0x04) &&
              ahead.bits(9, 0x01, 0x01) && ahead.bits(12, 0x03, 0x03)))
            return false;
        length = kMpeg2Header + (ahead.bytes[13] & 0x07u);  // pack_stuffing_length
    } else if ((ahead.bytes[4] & 0xF0) == 0x20) {
        // SCR's markers, then program_mux_rate's two.
        if (!(ahead.bits(4, 0x01, 0x01) && ahead.bits(6, 0x01, 0x01) && ahead.bits(8, 0x01, 0x01) &&
              ahead.bits(9, 0x80, 0x80) && ahead.bits(11, 0x01, 0x01)))
            return false;
    } else {
        return false;
    }
    return ahead.startCodePrefixAt(length);
}

// Whether the candidate at the reader's position is a true signature of its kind.
bool signatureHolds(BitReader& reader, ContainerKind candidate) {
    std::uint8_t copy[kSignatureLookAhead];
    Ahead ahead;
    if (reader.bitIndex == 8 && static_cast<std::size_t>(reader.available()) >= kSignatureLookAhead) {
        ahead.bytes = std::span<const std::uint8_t>(reader.cursor(), kSignatureLookAhead);
    } else {
        const std::size_t got = reader.peekBytes(copy, kSignatureLookAhead);
        ahead.bytes = std::span<const std::uint8_t>(copy, got);
        ahead.endsSource = got < kSignatureLookAhead;
    }
    return candidate == ContainerKind::ProgramStream ? packHeaderHolds(ahead) : syncRunHolds(ahead);
}

// The entry of containerSignatures() that the source begins with, or -1: only
// for a source of files read from its first byte.
int knownContainer(BitReader& reader, const DemuxJob& job) {
    if (job.disc != nullptr || reader.position() != 0 || reader.bitIndex != 8) return -1;
    return knownContainerAt(
        std::span<const std::uint8_t>(reader.cursor(), static_cast<std::size_t>(reader.available())));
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

// Names a known container that is not MPEG, else finds the signature and
// hands the source to its walk.
int dispatch(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job, DemuxOutcome& outcome) {
    const int known = knownContainer(reader, job);
    if (known >= 0) {
        outcome.failure = {DemuxStatus::NotMpeg, job.inputs.front(), 0, static_cast<std::uint64_t>(known), 0};
        return -1;
    }
    outcome.container = detectContainer(reader, &outcome.damage);
    if (outcome.container == ContainerKind::TransportStream) announceTransportStream(job);
    if (outcome.container == ContainerKind::ProgramStream)
        return parseProgramStream(reader, sinks, job, outcome);
    if (outcome.container == ContainerKind::TransportStream && job.programTables)
        return parseTransportStreamByTables(reader, sinks, job, outcome);
    if (outcome.container == ContainerKind::TransportStream)
        return parseTransportStream(reader, sinks, job, outcome);
    if (!reader.readFailed && !reader.interrupted)
        outcome.failure = {DemuxStatus::NoSignature, job.inputs.front(), 0, 0, 0};
    return -1;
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
        ContainerKind candidate = ContainerKind::None;
        if (reader.peekBits(32) == kPackStartCode)
            candidate = ContainerKind::ProgramStream;
        else if (reader.peekBits(8) == kSyncByte)
            candidate = ContainerKind::TransportStream;
        if (candidate != ContainerKind::None && signatureHolds(reader, candidate)) {
            kind = candidate;
            break;
        }
        reader.skipBytes(1);
    }
    if (damage != nullptr && kind != ContainerKind::None && reader.position() > start) {
        damage->junk(start, reader.position() - start);
    }
    return kind;
}

int demuxWith(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job, DemuxOutcome& outcome) {
    outcome = {};
    sinks.reset();
    // Everything the run is asked for comes from the job, for this run only.
    sinks.setVideoDisabled(job.videoDisabled ? 1 : 0);
    sinks.discardAll = job.discardOutputs;
    sinks.noOverwrite = job.noOverwrite;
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

    const int result = dispatch(reader, sinks, job, outcome);

    // A walk that failed returns at once: keep what it extracted so far.
    reader.close();
    sinks.closeAll();
    outcome.failure = firstFailure(outcome, reader, sinks);
    const int status = outcome.failure.status != DemuxStatus::Ok ? -1 : result;
    outcome.interrupted = reader.interrupted;
    outcome.bytesRead = reader.position();
    outcome.totalBytes = reader.totalBytes;
    outcome.outputs = sinks.created;
    outcome.formatChanges = sinks.formatChanges;
    if (title) outcome.titleCounts = title->counts();
    // A slot whose last write failed is still open; no handle outlives the run.
    sinks.reset();
    outcome.result = status;
    return status;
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
