// The writers that shape a Blu-ray stream's PES payloads on their way to its
// sink slot, chosen by the stream's identity (StreamWriter::Pgs,
// StreamWriter::BlurayWav); a raw stream's payload goes to its slot as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mpeg/mpeg_ids.h"
#include "output/stream_sinks.h"

namespace tollvik {

// Presentation graphics as a .sup file: each segment of a PES packet behind
// "PG" and the packet's PTS and DTS (the low 32 bits of each, 90 kHz). Each
// segment goes to the slot as soon as it is whole, so what is held is never
// more than one segment (at most 3 + 65535 bytes), however long the packet.
class PgsWriter {
public:
    // A PES packet begins.
    void begin(std::uint64_t pts, std::uint64_t dts) {
        held_.clear();
        pts_ = pts;
        dts_ = dts;
    }
    // More of the packet's payload: the segments it completes go to the slot.
    void payload(StreamSinkTable& sinks, SinkSlot slot, std::span<const std::uint8_t> bytes);
    // The packet has ended. False when a segment runs past the payload (that
    // one is dropped).
    bool end();

private:
    void put(StreamSinkTable& sinks, SinkSlot slot, std::span<const std::uint8_t> segment) const;

    std::vector<std::uint8_t> held_;  // the start of a segment not yet whole
    std::uint64_t pts_ = 0;
    std::uint64_t dts_ = 0;
};

// LPCM as WAV: each PES payload opens with a 4-byte header that gives the
// sample format of the samples behind it.
class BlurayLpcmWriter {
public:
    // A PES packet begins at this source offset.
    void begin(std::uint64_t pesOffset) {
        have_ = 0;
        pesOffset_ = pesOffset;
    }
    // More of the packet's payload. False when its header gives no sample
    // format WAV can hold: the packet's samples are dropped.
    bool payload(StreamSinkTable& sinks, SinkSlot slot, std::span<const std::uint8_t> bytes);

private:
    std::uint8_t header_[kBlurayLpcmHeader] = {};
    std::size_t have_ = 0;
    bool usable_ = false;
    std::uint64_t pesOffset_ = 0;
};

}  // namespace tollvik
