// A stream's timeline as its PES timestamps draw it: every jump of its
// timestamps against the length of the data between them. An elementary file
// keeps no timestamps, so a hole in the source, two recordings joined or a
// muxer's slip is lost in it unless it is found here.
//
// The timestamp followed is the DTS where a packet has one (video PTS step
// back with B pictures), else the PTS. Constant-rate audio has its length
// from its bytes; other streams from their frame duration and the longest
// step between their timestamps seen before (at most 0.7 s, the longest a
// multiplex may leave between them). A jump is a difference of more than two
// frame durations; the 33-bit wrap is no jump.
#pragma once

#include <cstdint>
#include <vector>

#include "mpeg/stream_identity.h"
#include "report/stream_format.h"

namespace tollvik {

enum class JumpKind : std::uint8_t {
    Gap,      // time missing: the timestamps run ahead of the data
    Overlap,  // the timestamps run behind the data, and still forward
    Back,     // the timestamps step back
    // Either, where the multiplex flagged a new time base (two recordings
    // joined): the data goes on end to end.
    Discontinuity,
};

// "gap", "overlap", "back", "discontinuity".
const char* jumpKindName(JumpKind kind);

struct TimelineJump {
    std::uint64_t pts = 0;             // the timestamp after the jump, 33 bits
    std::uint64_t offset = 0;          // of the packet that carries it
    std::uint64_t previousOffset = 0;  // of the stream's packet with the timestamp before it
    std::uint64_t endTicks = 0;        // where the data before it ends, by its timestamps and length
    std::int64_t jumpTicks = 0;        // pts less endTicks: > 0 time missing, < 0 time overlapping
    JumpKind kind = JumpKind::Gap;
};

// One stream's timestamps, followed packet by packet.
class StreamTimeline {
public:
    static constexpr std::size_t kJumpsKept = 1000;
    // A forward gap at least this long starts a new part of the stream where
    // its files are cut for mkvmerge (100 ms).
    static constexpr std::int64_t kPartGapTicks = 9000;

    // Payload bytes of the stream, after those of the packet last stamped.
    void payload(std::uint64_t bytes) { bytesSince_ += bytes; }
    // The stream's format as far as it is known (smallestStep: the smallest
    // step between the video's first timestamps). True when it will not
    // change what the timeline takes from it: no need to be told again.
    bool follow(const StreamFormat& format, StreamKind kind, std::uint64_t smallestStep, bool stepsDone);
    // A packet with a timestamp (its DTS where it has one), before payload()
    // is told of its bytes. The jump found before it, or null.
    // flagged: the multiplex flagged a new time base before it.
    const TimelineJump* stamp(std::uint64_t dts, std::uint64_t offset, bool flagged = false);

    const std::vector<TimelineJump>& jumps() const { return jumps_; }
    std::uint64_t jumpCount() const { return jumpCount_; }

private:
    std::int64_t frame_ = 0;           // 0: not followed
    std::uint64_t bitsPerSecond_ = 0;  // constant-rate formats, else 0
    bool started_ = false;
    std::uint64_t last_ = 0;
    std::uint64_t bytesSince_ = 0;
    std::uint64_t stampOffset_ = 0;
    std::int64_t longestStep_ = 0;
    std::int64_t lastStep_ = 0;
    std::uint32_t stepsSeen_ = 0;
    std::vector<TimelineJump> jumps_;
    std::uint64_t jumpCount_ = 0;
    TimelineJump scratch_;  // a jump past those kept
};

// The length of one frame of the format in 90 kHz ticks (1/600 s for DVD
// LPCM, whose packets carry no frames); 0 when the format does not say.
std::int64_t frameTicks(const StreamFormat& format, std::uint64_t smallestStep);

// The samples of one frame of constant-rate framed audio (MPEG audio layers I
// and II, AC-3, E-AC-3, DTS); 0 for other formats.
std::uint64_t frameSamples(const StreamFormat& format);

// The bits a second of a constant-rate format (MPEG audio layers I and II,
// AC-3, E-AC-3, DTS by their headers' bit rate; LPCM by its samples as
// stored); 0 when its rate is not constant or not known.
std::uint64_t constantBitRate(const StreamFormat& format);

// Where, in the first n bytes of a video payload, a part may start: a
// sequence header of MPEG-1/2 video (any position), or for H.264 and HEVC a
// PES whose payload holds a parameter set or an IDR/IRAP picture (at its
// first byte, only when atPesStart). -1 when there is none.
std::int64_t videoPartStart(const StreamFormat& format, const std::uint8_t* bytes, std::size_t n,
                            bool atPesStart);

}  // namespace tollvik
