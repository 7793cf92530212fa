// The header of a transport packet (ISO/IEC 13818-1 2.4.3.2, table 2-2) and
// the start of its adaptation field (2.4.3.4), read in one place for every
// reader of packets: both transport-stream walks and the packet-size scorer.
// Inline: it runs once per packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "mpeg/mpeg_ids.h"

namespace tollvik {

// The 24 bits after the sync byte, each field taken out where it is asked
// for (the walks' per-packet code pays only for the fields it reads).
struct TsPacketHeader {
    std::uint32_t bits = 0;  // the three bytes, the first in bits 23-16

    bool transport_error_indicator() const { return ((bits >> 23) & 0x1) != 0; }      // 1
    bool payload_unit_start_indicator() const { return ((bits >> 22) & 0x1) != 0; }   // 1
    bool transport_priority() const { return ((bits >> 21) & 0x1) != 0; }             // 1
    std::uint32_t PID() const { return (bits >> 8) & kPidMask; }                      // 13
    std::uint32_t transport_scrambling_control() const { return (bits >> 6) & 0x3; }  // 2
    std::uint32_t adaptation_field_control() const { return (bits >> 4) & 0x3; }      // 2
    std::uint32_t continuity_counter() const { return bits & 0xF; }                   // 4

    bool hasAdaptationField() const { return (bits & 0x20) != 0; }
    bool hasPayload() const { return (bits & 0x10) != 0; }
};

// From the three header bytes after the sync byte, as one 24-bit value (the
// first byte in bits 23-16), as a reader of bits hands them over.
inline TsPacketHeader decodeTsPacketHeader(std::uint32_t bits) { return TsPacketHeader{bits}; }

// From a packet in memory: `packet` points at its sync byte, and the three
// bytes after it are there.
inline TsPacketHeader readTsPacketHeader(const std::uint8_t* packet) {
    return decodeTsPacketHeader(static_cast<std::uint32_t>(packet[1]) << 16 |
                                static_cast<std::uint32_t>(packet[2]) << 8 | packet[3]);
}

// Where a whole 188-byte packet's payload begins, and what its adaptation
// field says of it.
struct TsPayloadStart {
    std::size_t offset = 4;                // from the sync byte
    bool discontinuity_indicator = false;  // the adaptation field's first flag
    // adaptation_field_length reaches past the packet's end: it has no payload.
    bool overrun = false;
};

// `packet` points at the sync byte of a packet whose 188 bytes are all there.
inline TsPayloadStart findTsPayload(const std::uint8_t* packet, const TsPacketHeader& header) {
    TsPayloadStart start;
    if (!header.hasAdaptationField()) return start;
    const std::size_t adaptation_field_length = packet[4];
    start.discontinuity_indicator = adaptation_field_length > 0 && (packet[5] & 0x80) != 0;
    start.offset = 5 + adaptation_field_length;
    start.overrun = start.offset > static_cast<std::size_t>(kTsPacketBytes);
    return start;
}

// The continuity_counter of each PID's last packet with a payload, and what
// the next one's says against it: one rule for the packets of sections and
// of PES packets alike.
class TsContinuity {
public:
    struct Verdict {
        bool duplicate = false;     // the packet repeats the last one: drop it
        std::uint64_t missing = 0;  // packets lost in between
    };

    TsContinuity() {
        last_.fill(kNone);
        passed_.fill(0);
    }

    // A packet with a payload. Not checked where discontinuity_indicator
    // allows the counter to jump.
    Verdict check(std::uint32_t PID, std::uint32_t continuity_counter, bool discontinuity_indicator) {
        std::uint8_t& last = last_[PID & kPidMask];
        Verdict verdict;
        if (last != kNone && !discontinuity_indicator) {
            if (continuity_counter == last) {
                verdict.duplicate = true;
                return verdict;
            }
            const std::uint32_t expected = (last + 1u) & 0xF;
            if (continuity_counter != expected) verdict.missing = (continuity_counter - expected) & 0xF;
        }
        std::uint8_t& passed = passed_[PID & kPidMask];
        if (passed != 0) {
            verdict.missing = verdict.missing > passed ? verdict.missing - passed : 0;
            passed = 0;
        }
        last = static_cast<std::uint8_t>(continuity_counter);
        return verdict;
    }

    // A packet of the PID that came but was not checked (its
    // transport_error_indicator is set, so its own counter cannot be
    // trusted): up to one step of the next counter is its, not a gap.
    void passedOver(std::uint32_t PID) {
        std::uint8_t& passed = passed_[PID & kPidMask];
        if (passed < 0xF) ++passed;
    }

private:
    static constexpr std::uint8_t kNone = 0xFF;  // no packet yet
    std::array<std::uint8_t, kPidCount> last_;
    std::array<std::uint8_t, kPidCount> passed_;  // error packets since the last checked one
};

}  // namespace tollvik
