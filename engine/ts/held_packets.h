// Packets of PIDs the program tables do not list yet, held until they do.
// A capture cut from a running broadcast starts between a program's PMTs,
// and its streams' packets come before their PID is known as a stream's;
// held here, they are handed to their stream when its PMT comes. The hold
// is bounded: past kBoundBytes the oldest packet goes, counted for its PID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mpeg/mpeg_ids.h"

namespace tollvik {

class HeldPackets {
public:
    static constexpr std::size_t kBoundBytes = std::size_t{16} * 1024 * 1024;
    static constexpr std::size_t kPacketBytes = static_cast<std::size_t>(kTsPacketBytes);

    // Bytes of a PID's packets that went at the bound, from the source offset of the first.
    struct Dropped {
        std::uint64_t bytes = 0;
        std::uint64_t firstOffset = 0;
    };

    // capacity: how many packets it holds at most (tests choose fewer).
    explicit HeldPackets(std::size_t capacity = kBoundBytes / kPacketBytes) : capacity_(capacity) {}

    // A copy of the 188-byte packet of PID, from the source offset; at the
    // bound the oldest held packet goes first.
    void hold(std::uint16_t PID, const std::uint8_t* packet, std::uint64_t offset);

    bool empty() const { return count_ == 0; }

    // Hands every held packet whose PID wanted(PID) takes to give(PID,
    // packet, offset), oldest first, and lets go of it; the others stay held,
    // in order, closed up.
    template <typename Wanted, typename Give>
    void release(Wanted wanted, Give give) {
        std::size_t kept = 0;
        for (std::size_t n = 0; n < count_; ++n) {
            Entry& entry = entries_[at(n)];
            if (wanted(entry.PID)) {
                give(entry.PID, entry.bytes, entry.offset);
                continue;
            }
            if (kept != n) entries_[at(kept)] = entry;
            ++kept;
        }
        count_ = kept;
    }

    // What went at the bound of the PID's packets.
    Dropped dropped(std::uint16_t PID) const { return dropped_.empty() ? Dropped{} : dropped_[PID]; }

private:
    struct Entry {
        std::uint64_t offset = 0;
        std::uint16_t PID = 0;
        std::uint8_t bytes[kPacketBytes] = {};
    };

    // The place of the n-th packet from the oldest.
    std::size_t at(std::size_t n) const { return head_ + n < capacity_ ? head_ + n : head_ + n - capacity_; }

    std::size_t capacity_;
    std::vector<Entry> entries_;  // a ring of count_ packets from head_; grows up to capacity_
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::vector<Dropped> dropped_;  // by PID, from the first packet that went
};

}  // namespace tollvik
