// The jumps of a stream's timestamps against the length of its data.
#include "report/stream_timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mpeg/timestamp.h"

namespace {

using tollvik::Codec;
using tollvik::JumpKind;
using tollvik::StreamFormat;
using tollvik::StreamKind;
using tollvik::StreamTimeline;

// Runs lists of timestamps and payload sizes through a StreamTimeline and checks the jumps it
// reports, then checks where videoPartStart() lets a new video part begin. The small format
// builders give the timeline what it needs to turn data into time: a bit rate, a frame rate or the
// sample layout. steady() makes an even run of packets, and operator+ joins two such runs, with
// the break between them as the jump under test. For each packet the timestamp goes in before the
// payload, because it is compared with the end of the data that came earlier.
StreamFormat ac3() {
    StreamFormat f;
    f.codec = Codec::Ac3;
    f.sampleRate = 48000;
    f.channels = 2;
    f.bitRate = 192000;  // 768-byte frames of 2880 ticks
    return f;
}

// No bit rate is set, so the 20000 or 200000 bytes of the video packets say nothing about their
// length. Time has to come from the frame rate and the usual step between stamps.
StreamFormat mpeg2Video() {
    StreamFormat f;
    f.codec = Codec::Mpeg2Video;
    f.frameRateNum = 25;
    f.frameRateDen = 1;  // 3600 ticks a frame
    return f;
}

// The length follows from the samples: 48000 * 2 channels * 2 bytes are 192000 bytes a second, so
// a packet of 1920 bytes lasts 10 ms, or 900 ticks.
StreamFormat dvdLpcm() {
    StreamFormat f;
    f.codec = Codec::PcmDvd;
    f.sampleRate = 48000;
    f.channels = 2;
    f.bitsPerSample = 16;  // 192000 bytes a second
    return f;
}

// A packet: its timestamp and the payload bytes it carries.
struct Stamp {
    std::uint64_t dts;
    std::uint64_t bytes;
    bool flagged = false;  // after a discontinuity_indicator
};

// jumpTicks is the timestamp found less the one expected from the data before it, so missing time
// is positive and overlapping time negative. The index must be at least 1, since the check also
// looks at the packet before.
struct Expected {
    JumpKind kind;
    std::int64_t jumpTicks;
    std::size_t at;  // the packet's index
};

// Stamps every step ticks from start, each packet of the given bytes.
std::vector<Stamp> steady(std::uint64_t start, std::uint64_t step, std::uint64_t bytes, int n) {
    std::vector<Stamp> out;
    for (int i = 0; i < n; ++i) out.push_back({start + static_cast<std::uint64_t>(i) * step, bytes});
    return out;
}

// The left run is taken by value and extended, so neither operand is changed. Timestamps are not
// shifted; the second run keeps the start it was made with.
std::vector<Stamp> operator+(std::vector<Stamp> a, const std::vector<Stamp>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(StreamTimeline, JumpsAgainstTheLengthOfTheData) {
    struct Case {
        const char* what;
        StreamFormat format;
        StreamKind kind;
        std::vector<Stamp> stamps;
        std::vector<Expected> jumps;
    };
    const std::uint64_t wrap = tollvik::kTimestampModulus;
    // In the overlap case ten packets end at 9000 + 57600, and the next stamp is 9000 + 51840 -
    // 2880, which is 8640 ticks too early and beyond the two frames (5760) allowed. One frame late
    // stays within them. The joined recordings have the same jump of -948600 twice, and only the
    // flag turns Back into Discontinuity. A steady 43200 between video stamps is that stream's
    // normal step, so only the 180000 on top of it counts.
    const std::vector<Case> cases = {
        {"constant-rate audio, two frames a packet",
         ac3(),
         StreamKind::Ac3,
         steady(9000, 5760, 1536, 40),
         {}},
        {"a packet's timestamp a frame late: within two frames",
         ac3(),
         StreamKind::Ac3,
         steady(9000, 5760, 1536, 5) + steady(9000 + 5 * 5760 + 2880, 5760, 1536, 5),
         {}},
        {"four seconds missing",
         ac3(),
         StreamKind::Ac3,
         steady(9000, 5760, 1536, 10) + steady(9000 + 10 * 5760 + 360000, 5760, 1536, 10),
         {{JumpKind::Gap, 360000, 10}}},
        {"the data runs ahead of its timestamps",
         ac3(),
         StreamKind::Ac3,
         steady(9000, 5760, 1536, 10) + steady(9000 + 9 * 5760 - 2880, 5760, 1536, 10),
         {{JumpKind::Overlap, -2880 - 5760, 10}}},
        {"two recordings joined: the second starts earlier",
         ac3(),
         StreamKind::Ac3,
         steady(900000, 5760, 1536, 10) + steady(9000, 5760, 1536, 10),
         {{JumpKind::Back, static_cast<std::int64_t>(9000) - (900000 + 10 * 5760), 10}}},
        {"two recordings joined where the multiplex flags it",
         ac3(),
         StreamKind::Ac3,
         steady(900000, 5760, 1536, 10) + std::vector<Stamp>{{9000, 1536, true}} +
             steady(14760, 5760, 1536, 5),
         {{JumpKind::Discontinuity, static_cast<std::int64_t>(9000) - (900000 + 10 * 5760), 10}}},
        {"the 33-bit wrap goes on", ac3(), StreamKind::Ac3, steady(wrap - 5 * 5760, 5760, 1536, 10), {}},
        {"LPCM by its samples",
         dvdLpcm(),
         StreamKind::Lpcm,
         steady(9000, 900, 1920, 10) + steady(9000 + 10 * 900 + 45000, 900, 1920, 3),
         {{JumpKind::Gap, 45000, 10}}},
        {"video stamped every frame: a second missing",
         mpeg2Video(),
         StreamKind::Video,
         steady(9000, 3600, 20000, 20) + steady(9000 + 20 * 3600 + 90000, 3600, 20000, 5),
         {{JumpKind::Gap, 90000, 20}}},
        {"video stamped every frame: 120 ms missing",
         mpeg2Video(),
         StreamKind::Video,
         steady(9000, 3600, 20000, 20) + steady(9000 + 20 * 3600 + 10800, 3600, 20000, 5),
         {{JumpKind::Gap, 10800, 20}}},
        {"video stamped once a GOP of 12 is no gap",
         mpeg2Video(),
         StreamKind::Video,
         steady(9000, 12 * 3600, 200000, 30),
         {}},
        {"video stamped once a GOP: two seconds missing",
         mpeg2Video(),
         StreamKind::Video,
         steady(9000, 43200, 200000, 12) + steady(9000 + 12 * 43200 + 180000, 43200, 200000, 3),
         {{JumpKind::Gap, 180000, 12}}},
        {"sub-pictures come when they come",
         StreamFormat{},
         StreamKind::SubPicture,
         steady(9000, 900000, 100, 5),
         {}},
        {"a format of unknown length is not followed",
         StreamFormat{},
         StreamKind::Audio,
         steady(9000, 900000, 100, 5),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamTimeline timeline;
        timeline.follow(c.format, c.kind, 0, true);
        std::uint64_t offset = 0;
        for (const Stamp& s : c.stamps) {
            // Calling payload() first would add this packet's own length to the expected time and
            // make an even stream look as if it overlapped.
            timeline.stamp(s.dts, offset, s.flagged);
            timeline.payload(s.bytes);
            // Offsets grow by a fixed 2048 whatever the payload, so a packet's index times 2048 is
            // its position in the checks below.
            offset += 2048;
        }
        // This has to stop the test on a mismatch, because the loop below indexes both lists by
        // the same count.
        ASSERT_EQ(timeline.jumps().size(), c.jumps.size());
        EXPECT_EQ(timeline.jumpCount(), c.jumps.size());
        for (std::size_t i = 0; i < c.jumps.size(); ++i) {
            EXPECT_EQ(timeline.jumps()[i].kind, c.jumps[i].kind);
            EXPECT_EQ(timeline.jumps()[i].jumpTicks, c.jumps[i].jumpTicks);
            EXPECT_EQ(timeline.jumps()[i].offset, c.jumps[i].at * 2048);
            // A jump also names the last packet before it, so both sides of the break can be found
            // in the source.
            EXPECT_EQ(timeline.jumps()[i].previousOffset, (c.jumps[i].at - 1) * 2048);
        }
    }
}

TEST(StreamTimeline, VideoPartsStartWhereADecoderCan) {
    // The bytes 00 00 01 occur at index 1 and again at index 5, but only the second is followed by
    // B3, so the answer is 5 and not the first start code met.
    const std::uint8_t mpeg[] = {0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x16};
    const std::uint8_t h264Idr[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x65, 0x88};
    const std::uint8_t h264P[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01, 0x41, 0x9A};
    StreamFormat h264;
    h264.codec = Codec::H264;
    // A sequence header where it lies; H.264 only at a PES start with an IDR picture.
    EXPECT_EQ(tollvik::videoPartStart(mpeg2Video(), mpeg, sizeof mpeg, false), 5);
    // A length of 8 ends just before the B3 byte. A start code whose type is cut off is no match,
    // even at a PES start.
    EXPECT_EQ(tollvik::videoPartStart(mpeg2Video(), mpeg, 8, true), -1);
    // The answer is 0, the start of the packet, and not the place of the IDR picture further in,
    // so the bytes ahead of it go into the new part too. The same bytes are refused when the
    // packet does not begin a PES packet.
    EXPECT_EQ(tollvik::videoPartStart(h264, h264Idr, sizeof h264Idr, true), 0);
    EXPECT_EQ(tollvik::videoPartStart(h264, h264Idr, sizeof h264Idr, false), -1);
    EXPECT_EQ(tollvik::videoPartStart(h264, h264P, sizeof h264P, true), -1);
}

}  // namespace
