// A Blu-ray TrueHD stream (stream_type 0x83) interleaves an AC-3 core with
// its TrueHD access units in one PID: the splitter tells the two apart by
// their syncs and hands each whole frame to its own output, whatever PES and
// transport packet boundaries cut the frames.
//
// An AC-3 frame starts 0x0B 0x77; its length comes from fscod and frmsizecod
// (bsid up to 10) or, for E-AC-3 (bsid 11 to 16), from frmsiz. A TrueHD
// access unit opens with check_nibble 4, access_unit_length 12 (in 16-bit
// words) and input_timing 16; a unit carrying a major sync has F8 72 6F BA
// right behind those four bytes, and its num_substreams gives the length of
// the substream directory of the units that follow. Those units are checked
// by their nibble parity: the bytes of the unit header and of the directory,
// XORed together, fold to 0xF.
//
// The splitter locks on a major sync or an AC-3 header and then follows the
// frame lengths. A frame start that is neither loses the lock: bytes are then
// passed over, and counted, up to the next AC-3 header or major sync. Before
// the first major sync, TrueHD units cannot be checked and are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tollvik {

// The PTS of the PES in which a frame starts, when it is the first frame
// to start there.
struct FrameTime {
    bool hasPts = false;
    std::uint64_t pts = 0;
};

// Where the whole frames go.
class SplitFrames {
public:
    virtual void trueHdUnit(std::span<const std::uint8_t> unit, FrameTime time) = 0;
    virtual void ac3Frame(std::span<const std::uint8_t> frame, FrameTime time) = 0;

protected:
    ~SplitFrames() = default;
};

// The length in bytes of the AC-3 or E-AC-3 frame whose first 6 bytes these
// are, 0 when they start none.
std::size_t ac3FrameBytes(const std::uint8_t* sixBytes);

class TrueHdSplitter {
public:
    // Bytes held for a frame not yet complete, at most: the longest TrueHD
    // unit is 8190 bytes, the longest AC-3 frame 4096.
    static constexpr std::size_t kCarryLimit = 64 * 1024;

    // A PES begins with the next byte fed, with this PTS: the first frame
    // to start in it takes the PTS.
    void mark(bool hasPts, std::uint64_t pts);
    // More of the stream. Returns the bytes passed over (neither kind of frame).
    std::size_t feed(std::span<const std::uint8_t> bytes, SplitFrames& out);
    // The stream has ended: a frame left incomplete is passed over, and what
    // follows its start is looked through for whole frames. Returns the bytes
    // passed over.
    std::size_t finish(SplitFrames& out);

private:
    enum class Verdict : std::uint8_t { Ac3, TrueHd, NeedMore, None };
    struct Frame {
        Verdict verdict;
        std::size_t bytes;  // Ac3, TrueHd: the frame's length
    };
    Frame frameAt(const std::uint8_t* p, std::size_t available) const;
    Frame trueHdAt(const std::uint8_t* p, std::size_t available) const;
    // The nibble parity of a unit without a major sync: TrueHd when it holds.
    Verdict parityAt(const std::uint8_t* p, std::size_t unit, std::size_t available) const;
    // Hands on the whole frames held; `ended`: no more bytes come.
    std::size_t drain(SplitFrames& out, bool ended);
    // The time of the frame that starts at this stream position.
    FrameTime timeOf(std::uint64_t position);

    struct Mark {
        std::uint64_t position;  // in the bytes fed
        FrameTime time;
    };
    std::vector<Mark> marks_;  // of the PES begun at or after the first byte held
    std::uint64_t fed_ = 0;    // bytes fed in all

    std::vector<std::uint8_t> carry_;
    bool locked_ = false;
    int substreams_ = -1;  // from the last major sync; -1 before the first
};

}  // namespace tollvik
