#include "output/truehd_split.h"

namespace tollvik {

namespace {

constexpr std::uint32_t kTrueHdMajorSync = 0xF8726FBA;
constexpr std::size_t kUnitHeader = 4;      // check_nibble, access_unit_length, input_timing
constexpr std::size_t kMajorSyncUnit = 21;  // through the byte of num_substreams
constexpr std::size_t kAc3Header = 6;       // through bsid

// AC-3 bit rates in kbit/s by frmsizecod / 2.
constexpr std::uint32_t kAc3Kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                        192, 224, 256, 320, 384, 448, 512, 576, 640};

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool majorSyncAt(const std::uint8_t* unit) { return be32(unit + kUnitHeader) == kTrueHdMajorSync; }

}  // namespace

std::size_t ac3FrameBytes(const std::uint8_t* sixBytes) {
    const std::uint8_t* p = sixBytes;
    if (p[0] != 0x0B || p[1] != 0x77) return 0;
    const int bsid = p[5] >> 3;
    if (bsid > 16) return 0;
    if (bsid > 10) return ((std::size_t{p[2]} & 7) << 8 | p[3]) * 2 + 2;  // frmsiz + 1 words
    const int fscod = p[4] >> 6;
    const int frmsizecod = p[4] & 0x3F;
    if (fscod == 3 || frmsizecod >= 38) return 0;
    const std::uint32_t kbps = kAc3Kbps[frmsizecod >> 1];
    // 1536 samples a frame: words = kbps * 1536 * 1000 / (16 * rate).
    std::uint32_t words = 0;
    if (fscod == 0) words = kbps * 2;                                                           // 48 kHz
    if (fscod == 1) words = kbps * 96000 / 44100 + static_cast<std::uint32_t>(frmsizecod & 1);  // 44.1 kHz
    if (fscod == 2) words = kbps * 3;                                                           // 32 kHz
    return std::size_t{words} * 2;
}

TrueHdSplitter::Verdict TrueHdSplitter::parityAt(const std::uint8_t* p, std::size_t unit,
                                                 std::size_t available) const {
    // The unit header, then each substream's 2-byte entry, 4 bytes when its
    // extra_substream_word flag (the top bit) is set: decided as soon as
    // these are at hand, before the rest of the unit.
    std::uint8_t parity = 0;
    std::size_t at = 0;
    for (int k = -1; k < substreams_; ++k) {
        if (at >= available) return Verdict::NeedMore;
        const std::size_t size = k < 0 || (p[at] & 0x80) != 0 ? 4 : 2;
        if (at + size > unit) return Verdict::None;
        if (at + size > available) return Verdict::NeedMore;
        for (std::size_t i = 0; i < size; ++i) parity ^= p[at + i];
        at += size;
    }
    return ((parity >> 4 ^ parity) & 0x0F) == 0x0F ? Verdict::TrueHd : Verdict::None;
}

TrueHdSplitter::Frame TrueHdSplitter::trueHdAt(const std::uint8_t* p, std::size_t available) const {
    if (available < kUnitHeader) return {Verdict::NeedMore, 0};
    const std::size_t bytes = (std::size_t{p[0]} << 8 | p[1]) & 0x0FFF;
    const std::size_t unit = bytes * 2;
    if (unit < 2 * kUnitHeader) return {Verdict::None, 0};
    if (available < 2 * kUnitHeader) return {Verdict::NeedMore, 0};
    const bool sync = majorSyncAt(p);
    if (sync && unit < kMajorSyncUnit) return {Verdict::None, 0};
    // Without the lock, only a major sync starts a unit; without one met, no unit can be checked.
    if (!sync && (!locked_ || substreams_ < 0)) return {Verdict::None, 0};
    if (!sync) {
        const Verdict parity = parityAt(p, unit, available);
        if (parity != Verdict::TrueHd) return {parity, 0};
    }
    if (available < unit) return {Verdict::NeedMore, 0};
    return {Verdict::TrueHd, unit};
}

TrueHdSplitter::Frame TrueHdSplitter::frameAt(const std::uint8_t* p, std::size_t available) const {
    if (available < 2) return {Verdict::NeedMore, 0};
    if (p[0] == 0x0B && p[1] == 0x77) {
        if (available < kAc3Header) return {Verdict::NeedMore, 0};
        const std::size_t bytes = ac3FrameBytes(p);
        if (bytes >= kAc3Header)
            return available < bytes ? Frame{Verdict::NeedMore, 0} : Frame{Verdict::Ac3, bytes};
    }
    return trueHdAt(p, available);
}

void TrueHdSplitter::mark(bool hasPts, std::uint64_t pts) {
    // A PES in which no frame started has no time to give.
    if (!marks_.empty() && marks_.back().position == fed_) marks_.pop_back();
    marks_.push_back({fed_, {hasPts, pts}});
}

FrameTime TrueHdSplitter::timeOf(std::uint64_t position) {
    // The latest PES begun at or before the frame, unless a frame before this one took its time.
    std::size_t taken = 0;
    while (taken < marks_.size() && marks_[taken].position <= position) ++taken;
    if (taken == 0) return {};
    const FrameTime time = marks_[taken - 1].time;
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(taken));
    return time;
}

std::size_t TrueHdSplitter::feed(std::span<const std::uint8_t> bytes, SplitFrames& out) {
    carry_.insert(carry_.end(), bytes.begin(), bytes.end());
    fed_ += bytes.size();
    std::size_t passed = drain(out, false);
    if (carry_.size() > kCarryLimit) passed += finish(out);
    // Of the PES begun before the bytes still held, only the latest can give a frame its time.
    std::size_t before = 0;
    while (before + 1 < marks_.size() && marks_[before + 1].position <= fed_ - carry_.size()) ++before;
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(before));
    return passed;
}

std::size_t TrueHdSplitter::drain(SplitFrames& out, bool ended) {
    const std::uint64_t first = fed_ - carry_.size();  // the stream position of carry_[0]
    const std::uint8_t* p = carry_.data();
    const std::size_t n = carry_.size();
    std::size_t at = 0;
    std::size_t passed = 0;
    while (at < n) {
        const Frame frame = frameAt(p + at, n - at);
        if (frame.verdict == Verdict::NeedMore && !ended) break;
        // At the end, a frame that cannot be completed is no frame.
        if (frame.verdict == Verdict::None || frame.verdict == Verdict::NeedMore) {
            locked_ = false;
            ++passed;
            ++at;
            continue;
        }
        const std::span<const std::uint8_t> whole(p + at, frame.bytes);
        const FrameTime time = timeOf(first + at);
        if (frame.verdict == Verdict::Ac3) {
            out.ac3Frame(whole, time);
        } else {
            if (majorSyncAt(whole.data())) substreams_ = whole[kMajorSyncUnit - 1] >> 4;
            out.trueHdUnit(whole, time);
        }
        locked_ = true;
        at += frame.bytes;
    }
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(at));
    return passed;
}

std::size_t TrueHdSplitter::finish(SplitFrames& out) {
    const std::size_t passed = drain(out, true);
    carry_.clear();
    locked_ = false;
    return passed;
}

}  // namespace tollvik
