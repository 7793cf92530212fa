#include "demux_run.h"

#include <cstring>

#include "engine.h"
#include "program_stream.h"
#include "transport_stream.h"

namespace tollvik {

namespace {

constexpr std::uint32_t kPackStartCode = 0x000001BA;
constexpr std::uint32_t kSyncByte = 0x47;

}  // namespace

ContainerKind detectContainer(BitReader& reader) {
    while (!reader.atEnd()) {
        // Search the block directly while a whole pack start code still fits in
        // it; its last three bytes go through the exact look-ahead.
        if (reader.bitIndex == 8 && reader.available() > 3) {
            const std::uint8_t* bytes = reader.cursor();
            const std::int32_t limit = reader.available() - 3;
            const void* sync =
                std::memchr(bytes, static_cast<int>(kSyncByte), static_cast<std::size_t>(limit));
            std::int32_t found =
                sync != nullptr ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(sync) - bytes)
                                : limit;
            // A pack start code in front of that sync byte wins; its 0xBA lies 3 bytes on.
            const std::uint8_t* at = bytes + 3;
            const std::uint8_t* const end = bytes + found + 3;
            while (at < end) {
                const void* code = std::memchr(at, 0xBA, static_cast<std::size_t>(end - at));
                if (code == nullptr) break;
                at = static_cast<const std::uint8_t*>(code);
                if (at[-1] == 0x01 && at[-2] == 0x00 && at[-3] == 0x00) {
                    found = static_cast<std::int32_t>(at - 3 - bytes);
                    break;
                }
                ++at;
            }
            if (found > 0) {
                reader.skipBytes(found);
                continue;
            }
        }
        if (reader.peekBits(32) == kPackStartCode) return ContainerKind::ProgramStream;
        if (reader.peekBits(8) == kSyncByte) return ContainerKind::TransportStream;
        reader.skipBytes(1);
    }
    return ContainerKind::None;
}

int demuxWith(BitReader& reader, StreamSinkTable& sinks, const char* inputPath, const char* outputBaseName) {
    sinks.reset();
    if (std::strlen(outputBaseName) > kMaxBaseNameLength) return -1;
    if (reader.open(inputPath) != 0) return -1;

    const ContainerKind kind = detectContainer(reader);
    if (kind == ContainerKind::None) {
        reader.close();
        return -1;
    }
    sinks.setBaseName(outputBaseName);
    int result = kind == ContainerKind::ProgramStream ? parseProgramStream(reader, sinks)
                                                      : parseTransportStream(reader, sinks, inputPath);

    // A walk that failed returns at once: keep what it extracted so far.
    reader.close();
    sinks.closeAll();
    if (sinks.outputFailed || reader.readFailed) result = -1;
    // A slot whose last write failed is still open; no handle outlives the run.
    sinks.reset();
    return result;
}

Engine& theEngine() {
    static Engine engine;
    return engine;
}

int demuxFile(const char* inputPath, const char* outputBaseName) {
    Engine& engine = theEngine();
    return demuxWith(engine.reader, engine.sinks, inputPath, outputBaseName);
}

void setVideoDisabled(int disabled) { theEngine().sinks.setVideoDisabled(disabled); }

void setProgressObserver(DemuxProgress observer, void* context) {
    BitReader& reader = theEngine().reader;
    reader.observer = observer;
    reader.observerContext = context;
}

void setOutputObserver(DemuxOutput observer, void* context) {
    StreamSinkTable& sinks = theEngine().sinks;
    sinks.outputObserver = observer;
    sinks.outputObserverContext = context;
}

}  // namespace tollvik
