#include "ts/held_packets.h"

namespace tollvik {

void HeldPackets::hold(std::uint16_t PID, const std::uint8_t* packet, std::uint64_t offset) {
    if (capacity_ == 0) return;
    if (count_ == capacity_) {
        // Full: the oldest goes, counted for its PID, and its place is taken over.
        const Entry& oldest = entries_[head_];
        if (dropped_.empty()) dropped_.resize(kPidCount);
        Dropped& lost = dropped_[oldest.PID];
        if (lost.bytes == 0) lost.firstOffset = oldest.offset;
        lost.bytes += kPacketBytes;
        head_ = at(1);
        --count_;
    }
    // Until the ring has its capacity it grows at its end.
    const std::size_t place = at(count_);
    if (place == entries_.size()) entries_.emplace_back();
    Entry& entry = entries_[place];
    entry.offset = offset;
    entry.PID = PID;
    std::memcpy(entry.bytes, packet, kPacketBytes);
    ++count_;
}

}  // namespace tollvik
