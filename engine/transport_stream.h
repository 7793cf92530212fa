// The transport-stream walk: MPEG-2 transport streams split by PID.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "stream_sinks.h"

namespace tollvik {

// The record of one PID, made on the first packet that carries it.
struct PidState {
    std::uint32_t streamId = 0;          // of the PES packet that starts in the current packet
    std::uint32_t firstPayloadByte = 0;  // the first byte after its header (for 0xBD the substream id)
};

// Starts on a sync byte. Writes "File <inputPath> is an MPEG-2 Transport
// Stream" to standard output once. Returns 0 at the end of input (the reader
// closed, every output closed), -1 when a PidState cannot be made.
int parseTransportStream(BitReader& reader, StreamSinkTable& sinks, const char* inputPath);

// Removes the PES header (and for private stream 1 the substream header) at a
// PES start, taking its bytes off the packet's remaining payload count.
void pesHeader(BitReader& reader, StreamSinkTable& sinks, std::uint32_t PID, PidState& state,
               std::int32_t& remaining);

}  // namespace tollvik
