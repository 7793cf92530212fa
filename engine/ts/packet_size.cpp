#include "ts/packet_size.h"

#include <array>

#include "mpeg/ts_packet.h"

namespace tollvik {

namespace {

constexpr std::int32_t kPacketSizes[] = {kTsPacketBytes, kM2tsPacketBytes, kTsParityPacketBytes};
// How far runs are followed when two phases of one stride both hold.
constexpr std::int32_t kPhaseRun = 64;
constexpr std::uint8_t kNoCounter = 0xFF;

// Sync bytes at start, start + stride, ..., at most `limit` of them.
struct Run {
    std::int32_t length = 0;
    bool reachedEnd = false;  // the next sync byte due lies beyond the window
};

Run syncRun(std::span<const std::uint8_t> window, std::size_t start, std::int32_t stride,
            std::int32_t limit) {
    Run run;
    for (std::size_t at = start; run.length < limit; at += static_cast<std::size_t>(stride)) {
        if (at >= window.size()) {
            run.reachedEnd = true;
            break;
        }
        if (window[at] != kSyncByte) break;
        ++run.length;
    }
    return run;
}

enum class Verdict { Holds, Fails, Undecided };

Verdict judge(const Run& run, bool windowEndsSource) {
    if (run.length >= kTsSyncRun) return Verdict::Holds;
    if (!run.reachedEnd) return Verdict::Fails;
    return windowEndsSource ? Verdict::Holds : Verdict::Undecided;
}

// Packets, read as if their sync byte were at `start`, whose continuity_counter
// is one more than that of the packet before on the same PID: high where
// `start` is the true sync byte, near a sixteenth of the packets elsewhere.
std::int32_t continuityScore(std::span<const std::uint8_t> window, std::size_t start, std::int32_t stride) {
    std::array<std::uint8_t, kPidCount> last;
    last.fill(kNoCounter);
    std::int32_t score = 0;
    for (std::int32_t k = 0; k < kPhaseRun; ++k) {
        const std::size_t at = start + static_cast<std::size_t>(k) * static_cast<std::size_t>(stride);
        if (at + 4 > window.size()) break;
        const TsPacketHeader header = readTsPacketHeader(&window[at]);
        if (!header.hasPayload()) continue;  // the counter moves only with a payload
        const std::uint32_t continuity_counter = header.continuity_counter();
        std::uint8_t& previous = last[header.PID()];
        if (previous != kNoCounter && continuity_counter == ((previous + 1u) & 0xF)) ++score;
        previous = static_cast<std::uint8_t>(continuity_counter);
    }
    return score;
}

// A 192-byte packet puts 4 prefix bytes before its sync byte, and a prefix
// byte may hold 0x47 in many packets in a row (the high bits of the arrival
// time stamp change slowly). So when a run holds at `first`, the sync byte
// may be any of first .. first + 4 where a run holds too. The longest run
// wins (a prefix byte changes in time, the sync byte never); then the phase
// whose continuity counters count up; then the later one, as the prefix comes
// before the sync byte.
TsSync chooseSyncPhase(std::span<const std::uint8_t> window, std::size_t first, bool windowEndsSource) {
    TsSync best{TsSyncStatus::Found, kM2tsPacketBytes, first, 0};
    std::int32_t bestRun = syncRun(window, first, kM2tsPacketBytes, kPhaseRun).length;
    std::int32_t bestScore = continuityScore(window, first, kM2tsPacketBytes);
    for (std::size_t at = first + 1; at <= first + kM2tsPrefixBytes && at < window.size(); ++at) {
        if (window[at] != kSyncByte) continue;
        const Verdict verdict = judge(syncRun(window, at, kM2tsPacketBytes, kTsSyncRun), windowEndsSource);
        if (verdict == Verdict::Undecided) return {TsSyncStatus::NeedMore, kM2tsPacketBytes, first, 0};
        if (verdict == Verdict::Fails) continue;
        const std::int32_t run = syncRun(window, at, kM2tsPacketBytes, kPhaseRun).length;
        const std::int32_t score = continuityScore(window, at, kM2tsPacketBytes);
        if (run > bestRun || (run == bestRun && score >= bestScore)) {
            best.syncOffset = at;
            bestRun = run;
            bestScore = score;
        }
    }
    return best;
}

TsSync notFound(std::span<const std::uint8_t> window, std::size_t from, std::int32_t packetSize) {
    return {TsSyncStatus::NotFound, packetSize, window.size(), window.size() - from};
}

}  // namespace

TsSync detectTsPacketSize(std::span<const std::uint8_t> window, bool windowEndsSource) {
    for (std::size_t at = 0; at < window.size(); ++at) {
        if (window[at] != kSyncByte) continue;
        std::int32_t found = 0;
        std::int32_t foundRun = 0;
        bool undecided = false;
        for (const std::int32_t size : kPacketSizes) {
            const Verdict verdict = judge(syncRun(window, at, size, kTsSyncRun), windowEndsSource);
            if (verdict == Verdict::Undecided) undecided = true;
            if (verdict != Verdict::Holds) continue;
            // Where more than one stride holds (long runs of 0x47), the longest run wins.
            const std::int32_t run = syncRun(window, at, size, kPhaseRun).length;
            if (run > foundRun) {
                found = size;
                foundRun = run;
            }
        }
        if (found == 0) {
            if (undecided) return {TsSyncStatus::NeedMore, 0, at, at};
            continue;
        }
        TsSync sync = found == kM2tsPacketBytes ? chooseSyncPhase(window, at, windowEndsSource)
                                                : TsSync{TsSyncStatus::Found, found, at, 0};
        sync.skipped = sync.syncOffset;
        return sync;
    }
    return notFound(window, 0, 0);
}

TsSync resyncTs(std::span<const std::uint8_t> window, std::size_t from, std::int32_t packetSize,
                bool windowEndsSource) {
    for (std::size_t at = from; at < window.size(); ++at) {
        if (window[at] != kSyncByte) continue;
        const Verdict verdict = judge(syncRun(window, at, packetSize, kTsSyncRun), windowEndsSource);
        if (verdict == Verdict::Undecided) return {TsSyncStatus::NeedMore, packetSize, at, at - from};
        if (verdict == Verdict::Fails) continue;
        TsSync sync = packetSize == kM2tsPacketBytes ? chooseSyncPhase(window, at, windowEndsSource)
                                                     : TsSync{TsSyncStatus::Found, packetSize, at, 0};
        sync.skipped = sync.syncOffset - from;
        return sync;
    }
    return notFound(window, from, packetSize);
}

}  // namespace tollvik
