#include "ts/ts_window.h"

#include <cstring>

namespace tollvik {

std::size_t TsWindow::buffer(std::size_t n) {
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
