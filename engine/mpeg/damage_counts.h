// Damage the walks meet in a multiplex and pass over, counted for the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tollvik {

// A run of bytes of the source passed over as junk.
struct SourceHole {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

// What the walks passed over without stopping: counted, never acted on.
struct DamageCounts {
    static constexpr std::size_t kHolesKept = 64;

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

    // The runs of junk, the first kHolesKept of them (junk that follows
    // the last run joins it), and how many more there were.
    std::vector<SourceHole> holes;
    std::uint64_t holesNotKept = 0;

    // n bytes of junk at offset.
    void junk(std::uint64_t offset, std::uint64_t n) {
        if (junkBytes == 0) firstJunkOffset = offset;
        junkBytes += n;
        if (!holes.empty() && holes.back().offset + holes.back().bytes == offset)
            holes.back().bytes += n;
        else if (holes.size() < kHolesKept)
            holes.push_back({offset, n});
        else
            ++holesNotKept;
    }

    bool any() const {
        return junkBytes != 0 || overrunPackets != 0 || zeroFilledBytes != 0 || heldBytesDropped != 0;
    }
};

}  // namespace tollvik
