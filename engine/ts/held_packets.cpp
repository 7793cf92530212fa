#include "ts/held_packets.h"

namespace tollvik {

void HeldPackets::hold(std::uint16_t PID, const std::uint8_t* packet, std::uint64_t offset) {
    if (capacity_ == 0) return;
    if (count_ == capacity_) {
        // Full: the oldest place is taken over, its packet counted as gone.
        Entry& oldest = entries_[head_];
        if (oldest.PID != kGone) {
            if (dropped_.empty()) dropped_.resize(kPidCount);
            Dropped& lost = dropped_[oldest.PID];
            if (lost.bytes == 0) lost.firstOffset = oldest.offset;
            lost.bytes += kPacketBytes;
            --live_;
        }
        head_ = next(head_);
        --count_;
    }
    // Until the ring has reached its capacity it grows at its end, in order.
    const std::size_t place = head_ + count_ < capacity_ ? head_ + count_ : head_ + count_ - capacity_;
    if (place == entries_.size()) entries_.emplace_back();
    Entry& entry = entries_[place];
    entry.offset = offset;
    entry.PID = PID;
    std::memcpy(entry.bytes, packet, kPacketBytes);
    ++count_;
    ++live_;
}

void HeldPackets::settle() {
    if (live_ == 0) {
        head_ = 0;
        count_ = 0;
        return;
    }
    while (entries_[head_].PID == kGone) {
        head_ = next(head_);
        --count_;
    }
}

}  // namespace tollvik
