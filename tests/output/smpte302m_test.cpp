// SMPTE 302M frames that are not whole, and the sample frames a frame holds.
// The samples themselves are checked against ffmpeg's decoder in
// tests/interop/ts_codecs_interop_test.cpp.
#include "output/smpte302m.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The 4-byte header: audio_packet_size 16, number_channels 2, channel_identification 8,
// bits_per_sample 2, alignment_bits 4; then `dataBytes` bytes.
Bytes frame(std::size_t packetSize, int channelsCode, int bitsCode, std::size_t dataBytes) {
    Bytes f{static_cast<std::uint8_t>(packetSize >> 8), static_cast<std::uint8_t>(packetSize),
            static_cast<std::uint8_t>(channelsCode << 6), static_cast<std::uint8_t>(bitsCode << 4)};
    f.resize(4 + dataBytes, 0x5A);
    return f;
}

TEST(Smpte302m, OnlyAFrameWhoseHeaderMatchesWhatFollowsIsDecoded) {
    struct Case {
        const char* name;
        Bytes frame;
        bool whole;
        std::size_t sampleBytes;  // big-endian sample bytes out
        int channels, bits;
    };
    const Case cases[] = {
        {"16-bit stereo, 3 pairs", frame(15, 0, 0, 15), true, 12, 2, 16},
        // 4 channels: two pairs a sample frame; the third pair is half of one.
        {"a last sample frame cut short", frame(15, 1, 0, 15), true, 8, 4, 16},
        {"20 bits in 24", frame(12, 0, 1, 12), true, 12, 2, 20},
        {"24-bit, 8 channels", frame(28, 3, 2, 28), true, 24, 8, 24},
        {"audio_packet_size past the payload", frame(16, 0, 0, 15), false, 0, 0, 0},
        {"audio_packet_size short of it", frame(14, 0, 0, 15), false, 0, 0, 0},
        {"bits_per_sample reserved", frame(15, 0, 3, 15), false, 0, 0, 0},
        {"the header alone", frame(0, 0, 0, 0), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tollvik::LpcmFormat format;
        Bytes out;
        EXPECT_EQ(tollvik::decodeSmpte302m(c.frame, format, out), c.whole);
        EXPECT_EQ(out.size(), c.sampleBytes);
        if (!c.whole) continue;
        EXPECT_EQ(format.sampleRate, 48000u);
        EXPECT_EQ(format.channels, c.channels);
        EXPECT_EQ(format.bitsPerSample, c.bits);
    }
}

}  // namespace
