// Damage the walks meet in a multiplex and pass over, counted for the report.
#pragma once

#include <cstdint>

namespace tollvik {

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

    // Transport streams read through their tables: bytes of packets held
    // for streams not yet listed that went at the hold's bound.
    std::uint64_t heldBytesDropped = 0;
    std::uint64_t firstHeldDropOffset = 0;

    bool any() const {
        return junkBytes != 0 || overrunPackets != 0 || zeroFilledBytes != 0 || heldBytesDropped != 0;
    }
};

}  // namespace tollvik
