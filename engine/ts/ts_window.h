// The table walk's own window on the source: sync is decided over several
// packets, more than the reader's look-ahead holds. While the window is empty
// and the reader's block holds a whole packet, packets are read in place in
// that block; the window buffers only where sync is sought or a packet
// straddles a block end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "io/bit_reader.h"

namespace tollvik {

class TsWindow {
public:
    static constexpr std::size_t kBytes = 256 * 1024;

    explicit TsWindow(BitReader& reader) : reader_(reader), bytes_(kBytes), offset_(reader.position()) {}

    // Makes at least n bytes available at at(), unless the source ends first,
    // and returns how many there are. While the window holds nothing they are
    // the reader's own block when it has them, so packets are read in place.
    std::size_t ensure(std::size_t n) {
        direct_ = pos_ == end_ && reader_.bitIndex == 8 && reader_.atEnd() == 0 &&
                  static_cast<std::size_t>(reader_.available()) >= n;
        if (direct_) return static_cast<std::size_t>(reader_.available());
        return buffer(n);
    }
    // The window filled as far as it goes, for a search over many packets.
    std::size_t fill() {
        direct_ = false;
        return buffer(bytes_.size());
    }

    // The window's bytes (after fill()).
    std::span<const std::uint8_t> rest() const { return {bytes_.data() + pos_, end_ - pos_}; }
    const std::uint8_t* at() const { return direct_ ? reader_.cursor() : bytes_.data() + pos_; }
    // In the reader's block, n is at most what ensure() returned.
    void skip(std::size_t n) {
        if (direct_)
            reader_.consume(static_cast<std::int32_t>(n));
        else
            pos_ += std::min(n, end_ - pos_);
    }
    std::uint64_t offset() const { return direct_ ? reader_.position() : offset_ + pos_; }
    bool ended() const { return ended_; }

private:
    std::size_t buffer(std::size_t n);

    BitReader& reader_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t offset_;  // source offset of bytes_[0]
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool direct_ = false;  // at() is the reader's block
};

// Inline, as it was inside the walk: out of line, a --pmt run took 0.4 % more
// instructions (callgrind, scripts/bench --callgrind).
inline std::size_t TsWindow::buffer(std::size_t n) {
    if (pos_ == end_) {
        // Empty: it goes on from where the reader stands.
        pos_ = 0;
        end_ = 0;
        offset_ = reader_.position();
    }
    if (end_ - pos_ >= n || ended_) return end_ - pos_;
    if (pos_ > 0) {
        std::memmove(bytes_.data(), bytes_.data() + pos_, end_ - pos_);
        offset_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    // No more than asked for, so that the window empties and the walk
    // goes back to reading in place.
    const std::size_t target = std::min(n, bytes_.size());
    while (end_ < target) {
        const std::size_t got = reader_.readBytes(bytes_.data() + end_, target - end_);
        end_ += got;
        if (reader_.atEnd() != 0) {
            ended_ = true;
            break;
        }
        if (got == 0) break;
    }
    return end_ - pos_;
}

}  // namespace tollvik
