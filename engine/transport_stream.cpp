/*
 * Splits a transport stream by PID, looking for a sync byte one byte at a time and then reading a
 * packet. The payload of three PIDs goes to the sinks and that of the others is skipped. A PES
 * header at the start of a payload is taken off first, which lowers the byte count that the walk
 * then copies or skips. That count and the reader have to move together, because the next sync
 * byte is looked for wherever the packet's reading ended.
 */
#include "transport_stream.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "payload.h"

namespace tollvik {

namespace {

constexpr std::uint32_t kSyncByte = 0x47;
constexpr std::int32_t kPacketPayloadBytes = 184;  // after the 4 header bytes
constexpr std::uint32_t kPidCount = 8192;
constexpr std::uint32_t kFirstPesPid = 0x10;       // PIDs below carry tables, never PES
constexpr std::uint32_t kPesStartCodePrefix = 0x000001;

bool isExtractedPid(std::uint32_t pid) { return pid == 0xBD || pid == 0xC0 || pid == 0xE0; }

// Payload bytes of one packet, with the rule that a packet of an extracted PID
// whose count goes below zero is done from that point.
struct Remaining {
    std::int32_t count;
    bool extracted;
    // A PID that isn't extracted is never exhausted; its header is read on even below zero.
    bool exhausted() const { return extracted && count < 0; }
};

}  // namespace

int parseTransportStream(BitReader& reader, StreamSinkTable& sinks, const char* inputPath) {
    // One entry for each 13-bit PID value, so the index needs no check; an entry is allocated at
    // its PID's first packet.
    std::vector<std::unique_ptr<PidState>> pidStates(kPidCount);
    bool announce = true;

    for (;;) {
        // Any other byte is dropped and the next one tried, which finds the sync again after junk.
        if (reader.readBits(8) == kSyncByte) {
            if (announce) {
                std::printf("File %s is an MPEG-2 Transport Stream\n\n", inputPath);
                std::fflush(stdout);
                announce = false;
            }
            // The 24 bits after the sync byte, read whole and taken apart:
            const std::uint32_t header = reader.readBits(24);
            const bool payload_unit_start_indicator = ((header >> 22) & 0x1) != 0;  // after transport_error_indicator
            const std::uint32_t PID = (header >> 8) & 0x1FFF;                        // 13, after transport_priority
            const std::uint32_t adaptation_field_control = (header >> 4) & 0x3;     // after transport_scrambling_control
            // continuity_counter: the low 4 bits, not used
            std::unique_ptr<PidState>& state = pidStates[PID];
            if (!state) {
                state.reset(new (std::nothrow) PidState{});
                if (!state) return -1;
            }

            std::int32_t adaptationBytes = 0;
            if (adaptation_field_control == 2 || adaptation_field_control == 3) {
                const int adaptation_field_length = static_cast<int>(reader.readBits(8));
                reader.skipBytes(adaptation_field_length);
                // The 1 is the length byte itself: a length of 7 takes 8 bytes and leaves 176 of
                // the 184.
                adaptationBytes = adaptation_field_length + 1;
            }
            if (adaptation_field_control == 1 || adaptation_field_control == 3) {
                const bool extracted = isExtractedPid(PID);
                Remaining rest{kPacketPayloadBytes - adaptationBytes, extracted};
                // The count is 0 when the adaptation field fills the packet, at length 183.
                if (rest.count != 0 && !rest.exhausted()) {
                    // Peeking leaves the start code in place for pesHeader to read, or for copying
                    // when it is no PES start.
                    if (payload_unit_start_indicator && PID >= kFirstPesPid &&
                        reader.peekBits(24) == kPesStartCodePrefix) {
                        pesHeader(reader, sinks, PID, *state, rest.count);
                    }
                    // The header may have used up the count or taken it below zero.
                    if (rest.count > 0) {
                        if (extracted)
                            copyPayload(reader, sinks, PID, rest.count);
                        else
                            reader.skipBytes(rest.count);
                    }
                }
            }
        }
        if (reader.atEnd()) break;
    }
    reader.close();
    sinks.closeAll();
    return 0;
}

void pesHeader(BitReader& reader, StreamSinkTable& sinks, std::uint32_t PID, PidState& state,
               std::int32_t& remaining) {
    const bool extracted = isExtractedPid(PID);
    auto exhausted = [&] { return extracted && remaining < 0; };

    state.streamId = reader.readBits(32) & 0xFF;  // packet_start_code_prefix, stream_id
    reader.readBits(16);                          // PES_packet_length, not used
    remaining -= 6;
    // On the first condition the rest of the packet, from here on, is still payload for the caller
    // to copy.
    if (hasNoPesHeader(state.streamId) || exhausted()) return;

    reader.skipBytes(2);  // the two flag bytes
    const int PES_header_data_length = static_cast<int>(reader.readBits(8));
    // The 3 are the flag bytes and the length byte. From a full 184, a length of 5 leaves 184 - 6
    // - 8 = 170.
    remaining -= PES_header_data_length + 3;
    // Tested before the skip, so for an extracted PID a length beyond the packet isn't followed.
    if (exhausted()) return;
    reader.skipBytes(PES_header_data_length);

    const std::uint32_t first = reader.readBits(8);
    state.firstPayloadByte = first;
    if (state.streamId != kPrivateStream1) {
        // This byte has already left the reader, so copyPayload can't deliver it; it is written
        // here and counted off.
        if (extracted) sinks.putByte(PID, static_cast<std::uint8_t>(first));
        remaining -= 1;
        return;
    }
    const Substream substream = classifySubstream(first);
    reader.skipBytes(substream.headerBytes);
    remaining -= substream.bytesCounted;
    // For Other the byte read as an id is put back into the output; for the remaining kinds it is
    // dropped with the header.
    if (substream.kind == SubstreamClass::Other && extracted) sinks.putByte(PID, static_cast<std::uint8_t>(first));
}

}  // namespace tollvik
