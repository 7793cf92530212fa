// The header of a transport packet (ISO/IEC 13818-1 2.4.3.2, table 2-2) and
// the start of its adaptation field (2.4.3.4), read in one place for every
// reader of packets: both transport-stream walks and the packet-size scorer.
// Inline: it runs once per packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg/mpeg_ids.h"

namespace tollvik {

// The 24 bits after the sync byte, taken apart.
struct TsPacketHeader {
    bool transport_error_indicator = false;         // 1
    bool payload_unit_start_indicator = false;      // 1
    bool transport_priority = false;                // 1
    std::uint16_t PID = 0;                          // 13
    std::uint8_t transport_scrambling_control = 0;  // 2
    std::uint8_t adaptation_field_control = 0;      // 2
    std::uint8_t continuity_counter = 0;            // 4

    bool hasAdaptationField() const { return (adaptation_field_control & 0x2) != 0; }
    bool hasPayload() const { return (adaptation_field_control & 0x1) != 0; }
};

// From the three header bytes after the sync byte, as one 24-bit value (the
// first byte in bits 23-16).
inline TsPacketHeader decodeTsPacketHeader(std::uint32_t bits) {
    TsPacketHeader header;
    header.transport_error_indicator = ((bits >> 23) & 0x1) != 0;
    header.payload_unit_start_indicator = ((bits >> 22) & 0x1) != 0;
    header.transport_priority = ((bits >> 21) & 0x1) != 0;
    header.PID = static_cast<std::uint16_t>((bits >> 8) & kPidMask);
    header.transport_scrambling_control = static_cast<std::uint8_t>((bits >> 6) & 0x3);
    header.adaptation_field_control = static_cast<std::uint8_t>((bits >> 4) & 0x3);
    header.continuity_counter = static_cast<std::uint8_t>(bits & 0xF);
    return header;
}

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

}  // namespace tollvik
