/*
 * Finds where a stream's timestamps disagree with the data between them, counting in 90 kHz ticks.
 * StreamTimeline::follow takes the frame length and bit rate from frameTicks and constantBitRate;
 * stamp then compares the step from the previous timestamp with the one expected from the payload
 * bytes or, without a constant rate, from earlier steps. Until follow has given a frame length
 * above zero, stamp reports no jump, and a packet's bytes must be counted after its own stamp.
 * videoPartStart uses none of that state: it looks for a place where a cut video file can begin.
 */
#include "report/stream_timeline.h"

#include <algorithm>

#include "mpeg/timestamp.h"

namespace tollvik {

namespace {

// The longest a multiplex may leave between two timestamps of a stream.
constexpr std::int64_t kLongestStampInterval = 63000;  // 0.7 s
// Steps taken as they come while a stream's own longest step is learned.
constexpr std::uint32_t kLearningSteps = 8;

// Multiplying before dividing loses only a fraction of a tick: 1536 samples at 48000 Hz give 2880,
// 1152 at 44100 Hz give 2351. An unknown rate gives 0, which leaves the stream unfollowed.
std::int64_t samplesTicks(std::int64_t samples, int sampleRate) {
    return sampleRate > 0 ? samples * 90000 / sampleRate : 0;
}

}  // namespace

const char* jumpKindName(JumpKind kind) {
    switch (kind) {
        case JumpKind::Gap:
            return "gap";
        case JumpKind::Overlap:
            return "overlap";
        case JumpKind::Back:
            return "back";
        case JumpKind::Discontinuity:
            return "discontinuity";
    }
    return "gap";
}

namespace {

// The samples of one frame of framed audio; 0 for other formats.
std::int64_t samplesPerFrame(const StreamFormat& f) {
    switch (f.codec) {
        case Codec::Mp1:
            return 384;
        case Codec::Mp2:
            return 1152;
        case Codec::Mp3:
            return f.mpegVersion == 1 ? 1152 : 576;
        case Codec::Aac:
        case Codec::AacLatm:
            return 1024;
        case Codec::Ac3:
        case Codec::Eac3:
            return 1536;
        case Codec::Dts:
            return 512;
        default:
            return 0;
    }
}

}  // namespace

std::int64_t frameTicks(const StreamFormat& f, std::uint64_t smallestStep) {
    if (isVideoCodec(f.codec)) {
        if (f.frameRateNum > 0 && f.frameRateDen > 0)
            return std::int64_t{90000} * f.frameRateDen / f.frameRateNum;
        // Without a rate in the headers the smallest step seen stands in for a frame; while it is
        // still 0, stamp judges nothing.
        return static_cast<std::int64_t>(std::min<std::uint64_t>(smallestStep, kLongestStampInterval));
    }
    switch (f.codec) {
        case Codec::PcmDvd:
        case Codec::PcmBluray:
        case Codec::S302m:
            return 150;
        case Codec::TrueHd:
            return 75;  // an access unit: 1/1200 s
        default:
            return samplesTicks(samplesPerFrame(f), f.sampleRate);
    }
}

std::uint64_t frameSamples(const StreamFormat& f) {
    // Framed and of constant rate: MPEG audio layers I and II, AC-3, E-AC-3, DTS.
    const bool constant = f.codec == Codec::Mp1 || f.codec == Codec::Mp2 || f.codec == Codec::Ac3 ||
                          f.codec == Codec::Eac3 || f.codec == Codec::Dts;
    return constant ? static_cast<std::uint64_t>(samplesPerFrame(f)) : 0;
}

std::uint64_t constantBitRate(const StreamFormat& f) {
    switch (f.codec) {
        case Codec::PcmDvd:
            return static_cast<std::uint64_t>(std::max(f.sampleRate * f.channels * f.bitsPerSample, 0));
        case Codec::PcmBluray: {
            // Stored as an even number of channels, 20-bit samples in 24 bits.
            const int channels = f.channels + (f.channels & 1);
            // Three channels of 20 bits at 48000 Hz count as 4 * 24 bits, 4608000 bits a second.
            // The max keeps a negative product from becoming a huge unsigned rate.
            return static_cast<std::uint64_t>(
                std::max(f.sampleRate * channels * (f.bitsPerSample > 16 ? 24 : 16), 0));
        }
        case Codec::S302m: {
            // A pair of samples in 5, 6 or 7 bytes (16, 20 or 24 bits and 4 of AES3 flags).
            const int pairBytes = f.bitsPerSample <= 16 ? 5 : f.bitsPerSample <= 20 ? 6 : 7;
            return static_cast<std::uint64_t>(std::max(f.sampleRate * (f.channels / 2) * pairBytes * 8, 0));
        }
        case Codec::Mp1:
        case Codec::Mp2:
        case Codec::Ac3:
        case Codec::Eac3:
        case Codec::Dts:
            return f.bitRate;
        default:
            return 0;
    }
}

std::int64_t videoPartStart(const StreamFormat& f, const std::uint8_t* bytes, std::size_t n,
                            bool atPesStart) {
    const bool mpegVideo = f.codec == Codec::Mpeg1Video || f.codec == Codec::Mpeg2Video;
    if (!mpegVideo && !atPesStart) return -1;
    // Other video codecs have no start codes known here, so the start of a PES is accepted unread.
    if (f.codec != Codec::H264 && f.codec != Codec::Hevc && !mpegVideo) return 0;
    for (std::size_t i = 0; i + 3 < n; ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const std::uint8_t code = bytes[i + 3];
        if (mpegVideo) {
            if (code == 0xB3) return static_cast<std::int64_t>(i);
        } else if (f.codec == Codec::H264) {
            const int type = code & 0x1F;
            // The result is 0, not i, so that the new part keeps whatever precedes this NAL unit
            // in the PES. A byte of 0x67 gives type 7, a sequence parameter set; 0x65 gives 5, an
            // IDR slice.
            if (type == 5 || type == 7) return 0;
        } else {
            const int type = (code >> 1) & 0x3F;
            if ((type >= 16 && type <= 21) || type == 32 || type == 33) return 0;
        }
    }
    return -1;
}

bool StreamTimeline::follow(const StreamFormat& format, StreamKind kind, std::uint64_t smallestStep,
                            bool stepsDone) {
    // A frame length of 0 switches the jump test off: these streams have long pauses by nature.
    if (kind == StreamKind::SubPicture || kind == StreamKind::Subtitle || kind == StreamKind::Teletext) {
        frame_ = 0;
        return true;
    }
    frame_ = frameTicks(format, smallestStep);
    bitsPerSecond_ = constantBitRate(format);
    // Only video without a header rate has to wait for its first steps to be measured; audio
    // settles once its codec is known.
    const bool rateFromHeaders = format.frameRateNum > 0 || !isVideoCodec(format.codec);
    return format.codec != Codec::Unknown && (rateFromHeaders || stepsDone);
}

const TimelineJump* StreamTimeline::stamp(std::uint64_t dts, std::uint64_t offset, bool flagged) {
    dts &= kTimestampModulus - 1;
    // The old state is copied out and replaced before any early return, so even a timestamp that
    // cannot be judged becomes the base for the next one.
    const std::uint64_t bytes = bytesSince_;
    const std::uint64_t previous = last_;
    const bool first = !started_;
    const std::uint64_t previousStampOffset = stampOffset_;
    started_ = true;
    stampOffset_ = offset;
    last_ = dts;
    bytesSince_ = 0;
    const std::int64_t frame = frame_;
    if (first || frame <= 0) return nullptr;
    const std::int64_t tolerance = 2 * frame;
    const std::int64_t step = timestampDifference(dts, previous);
    // AC-3 at 448000 bits a second with 1792 bytes since the last stamp gives 2880 ticks, one
    // frame at 48000 Hz. A step of 11880 is then 9000 too long, beyond the tolerance of 5760, and
    // counts as a jump.
    std::int64_t expected =
        bitsPerSecond_ > 0 ? static_cast<std::int64_t>(bytes * 8 * 90000 / bitsPerSecond_) : -1;
    const bool byBytes = expected >= 0;
    bool jumped = false;
    if (byBytes) {
        jumped = step < -tolerance || step - expected > tolerance || step - expected < -tolerance;
    } else {
        // The stream's own longest step between timestamps is the most its
        // data may cover between two of them; the step before says what it
        // usually covers.
        const std::int64_t longest = std::max(longestStep_, frame);
        // During the first accepted steps only a step back or one beyond the multiplex limit
        // counts, since the usual spacing is not known yet.
        const bool learning = stepsSeen_ < kLearningSteps;
        jumped = step < -tolerance || step > kLongestStampInterval + tolerance ||
                 (!learning && step > longest + tolerance);
        expected = lastStep_ > 0 ? lastStep_ : frame;
    }
    if (!jumped) {
        // Only accepted forward steps teach the spacing; a jump taken in here would raise the
        // longest step and hide later gaps of its size.
        if (!byBytes && step > 0) {
            longestStep_ = std::max(longestStep_, std::min(step, kLongestStampInterval));
            lastStep_ = step;
        }
        ++stepsSeen_;
        return nullptr;
    }
    ++jumpCount_;
    TimelineJump jump;
    jump.pts = dts;
    jump.offset = offset;
    jump.previousOffset = previousStampOffset;
    // Expected is never negative at this point, and the mask carries the sum over the 33-bit wrap.
    jump.endTicks = (previous + static_cast<std::uint64_t>(expected)) & (kTimestampModulus - 1);
    jump.jumpTicks = step - expected;
    // The order decides: a flagged time base wins over the direction, and a step back is told
    // apart before the sign of jumpTicks is looked at.
    jump.kind = flagged              ? JumpKind::Discontinuity
                : step < -tolerance  ? JumpKind::Back
                : jump.jumpTicks > 0 ? JumpKind::Gap
                                     : JumpKind::Overlap;
    // Past the limit the jump is still counted and returned, but in a scratch slot that the next
    // such jump overwrites. A pointer into jumps_ may likewise go stale at the next push_back.
    if (jumps_.size() >= kJumpsKept) {
        scratch_ = jump;
        return &scratch_;
    }
    jumps_.push_back(jump);
    return &jumps_.back();
}

}  // namespace tollvik
