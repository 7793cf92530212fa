#include "output/lpcm_wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "byte_difference.h"
#include "files.h"
#include "fixtures.h"

using fixtures::Bytes;
using tollvik::LpcmFormat;
using tollvik::LpcmPacking;
using tollvik::LpcmToWav;
using tollvik::WavFileWriter;

namespace {

// ---------------------------------------------------------------------------
// A small LPCM writer: known sample values in, stream bytes out, and the WAV
// bytes that those values must become, each written from the formats'
// descriptions and not from the converter.

// Interleaved sample values, each a signed integer of `bits` bits.
std::vector<std::int32_t> randomSamples(int bits, std::size_t count, unsigned seed) {
    std::mt19937 prng(seed);
    std::uniform_int_distribution<std::int32_t> value(-(1 << (bits - 1)), (1 << (bits - 1)) - 1);
    std::vector<std::int32_t> samples(count);
    for (std::int32_t& s : samples) s = value(prng);
    return samples;
}

std::uint8_t byteOf(std::int32_t value, int shift) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift);
}

// DVD: 16-bit samples one after the other, big-endian. 20/24-bit: blocks of 4
// samples (2 in mono), the samples taken frame after frame: the upper 16 bits
// of each, then the low 4 bits (two samples a byte, the earlier one in the
// upper half) or the low 8 bits. This is what ffmpeg 5.1's pcm_dvd encoder
// writes: 24-bit 5.1 with sample values that name their channel and frame
// comes out as the upper words of frame 0 channels 0-3, their low bytes, the
// upper words of frame 0 channels 4-5 and frame 1 channels 0-1, ...
Bytes dvdStream(int bits, int channels, const std::vector<std::int32_t>& samples) {
    Bytes out;
    if (bits == 16) {
        for (std::int32_t s : samples) out.insert(out.end(), {byteOf(s, 8), byteOf(s, 0)});
        return out;
    }
    const std::size_t block = channels == 1 ? 2 : 4;
    const int lowBits = bits - 16;
    for (std::size_t g = 0; g + block <= samples.size(); g += block) {
        for (std::size_t k = 0; k < block; ++k) {
            const std::int32_t s = samples[g + k];
            out.insert(out.end(), {byteOf(s, lowBits + 8), byteOf(s, lowBits)});
        }
        for (std::size_t k = 0; k < block; ++k) {
            const std::uint8_t low = static_cast<std::uint8_t>(samples[g + k] & ((1 << lowBits) - 1));
            if (bits == 24)
                out.push_back(low);
            else if (k % 2 == 0)
                out.push_back(static_cast<std::uint8_t>(low << 4));
            else
                out.back() = static_cast<std::uint8_t>(out.back() | low);
        }
    }
    return out;
}

// Blu-ray: each sample whole and big-endian, 20-bit ones left-justified in 24
// bits. streamOrder[p] is the WAV channel that stream channel p carries, -1 for
// the padding channel (written as noise: it must not reach the WAV file).
Bytes blurayStream(int bits, const std::vector<int>& streamOrder, const std::vector<std::int32_t>& samples,
                   std::size_t channels) {
    Bytes out;
    std::mt19937 prng(99);
    for (std::size_t f = 0; f + channels <= samples.size(); f += channels) {
        for (int wavChannel : streamOrder) {
            const std::int32_t s = wavChannel < 0 ? static_cast<std::int32_t>(prng() >> 8)
                                                  : samples[f + static_cast<std::size_t>(wavChannel)];
            if (bits == 16)
                out.insert(out.end(), {byteOf(s, 8), byteOf(s, 0)});
            else {
                const std::int32_t top = bits == 20 ? s * 16 : s;
                out.insert(out.end(), {byteOf(top, 16), byteOf(top, 8), byteOf(top, 0)});
            }
        }
    }
    return out;
}

// WAV: little-endian, 16-bit samples in 2 bytes, 20- and 24-bit ones in 3 with
// the sample in the upper bits.
Bytes wavSamples(int bits, const std::vector<std::int32_t>& samples) {
    Bytes out;
    for (std::int32_t s : samples) {
        if (bits == 16) {
            out.insert(out.end(), {byteOf(s, 0), byteOf(s, 8)});
        } else {
            const std::int32_t top = bits == 20 ? s * 16 : s;
            out.insert(out.end(), {byteOf(top, 0), byteOf(top, 8), byteOf(top, 16)});
        }
    }
    return out;
}

Bytes convertInChunks(LpcmPacking packing, const LpcmFormat& format, const Bytes& stream,
                      const std::vector<std::size_t>& cuts) {
    LpcmToWav converter;
    EXPECT_EQ(converter.reset(packing, format), 0);
    Bytes out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        converter.convert(stream.data() + from, cut - from, out);
        from = cut;
    }
    converter.convert(stream.data() + from, stream.size() - from, out);
    EXPECT_EQ(converter.pendingBytes(), 0u);
    return out;
}

// The stream whole, cut in two at every offset, and one byte at a time must
// each give the expected WAV bytes.
void expectConversionAtEveryCut(LpcmPacking packing, const LpcmFormat& format, const Bytes& stream,
                                const Bytes& expected) {
    const std::string whole =
        fixtures::describeDifference(expected, convertInChunks(packing, format, stream, {}));
    ASSERT_TRUE(whole.empty()) << "in one chunk:\n" << whole;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        const std::string diff =
            fixtures::describeDifference(expected, convertInChunks(packing, format, stream, {cut}));
        ASSERT_TRUE(diff.empty()) << "cut at " << cut << ":\n" << diff;
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) everyByte.push_back(cut);
    const std::string bytewise =
        fixtures::describeDifference(expected, convertInChunks(packing, format, stream, everyByte));
    ASSERT_TRUE(bytewise.empty()) << "one byte at a time:\n" << bytewise;
}

std::uint32_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
std::uint64_t le64(const Bytes& b, std::size_t at) {
    return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}
std::string tag(const Bytes& b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

constexpr std::uint32_t kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20, kBC = 0x100,
                        kSL = 0x200, kSR = 0x400;

}  // namespace

// ---------------------------------------------------------------------------
// Headers

TEST(LpcmHeaders, DvdParameterBytes) {
    struct Case {
        std::uint8_t bytes[3];
        bool valid;
        LpcmFormat format;
    };
    // The first rows are the bytes ffmpeg 5.1 writes (-c:a pcm_dvd, -sample_fmt
    // s16 or s32, -ac 1/2/6, 48 or 96 kHz); ffprobe reads the patched
    // frequency codes 2 and 3 as 44.1 and 32 kHz.
    const Case cases[] = {
        {{0x0C, 0x00, 0x80}, true, {48000, 16, 1, kFC}},
        {{0x0C, 0x01, 0x80}, true, {48000, 16, 2, kFL | kFR}},
        {{0x0C, 0x85, 0x80}, true, {48000, 24, 6, kFL | kFR | kFC | kLFE | kBL | kBR}},
        {{0x0C, 0x91, 0x80}, true, {96000, 24, 2, kFL | kFR}},
        {{0x0C, 0x15, 0x80}, true, {96000, 16, 6, kFL | kFR | kFC | kLFE | kBL | kBR}},
        {{0x00, 0x41, 0x80}, true, {48000, 20, 2, kFL | kFR}},  // mplex -L 48000:2:20
        {{0x00, 0x21, 0x80}, true, {44100, 16, 2, kFL | kFR}},
        {{0x00, 0x31, 0x80}, true, {32000, 16, 2, kFL | kFR}},
        {{0x00, 0x07, 0x80}, true, {48000, 16, 8, kFL | kFR | kFC | kLFE | kBL | kBR | kSL | kSR}},
        {{0x00, 0x02, 0x80}, true, {48000, 16, 3, 0}},  // DVD LPCM names no positions for 3
        // Emphasis, mute, frame number, the reserved bit and dynamic range change nothing.
        {{0xFF, 0x09, 0x00}, true, {48000, 16, 2, kFL | kFR}},
        {{0x00, 0xC1, 0x80}, false, {}},  // quantization_word_length 3 is reserved
    };
    for (const Case& c : cases) {
        LpcmFormat format{1, 2, 3, 4};
        const LpcmFormat before = format;
        EXPECT_EQ(tollvik::parseDvdLpcmParameters(c.bytes, format), c.valid) << std::hex << int(c.bytes[1]);
        EXPECT_EQ(format, c.valid ? c.format : before) << std::hex << int(c.bytes[1]);
    }
}

TEST(LpcmHeaders, BlurayHeader) {
    struct Case {
        std::uint8_t bytes[4];
        bool valid;
        LpcmFormat format;
    };
    // The first ten rows are the headers ffmpeg 5.1 writes (-c:a pcm_bluray
    // -sample_fmt s16) for mono, stereo, 3.0, 3.0(back), 4.0, quad(side),
    // 5.0(side), 5.1(side), 7.0 and 7.1 at 48 kHz.
    const Case cases[] = {
        {{0x03, 0xC0, 0x11, 0x40}, true, {48000, 16, 1, kFC}},
        {{0x03, 0xC0, 0x31, 0x40}, true, {48000, 16, 2, kFL | kFR}},
        {{0x07, 0x80, 0x41, 0x40}, true, {48000, 16, 3, kFL | kFR | kFC}},
        {{0x07, 0x80, 0x51, 0x40}, true, {48000, 16, 3, kFL | kFR | kBC}},
        {{0x07, 0x80, 0x61, 0x40}, true, {48000, 16, 4, kFL | kFR | kFC | kBC}},
        {{0x07, 0x80, 0x71, 0x40}, true, {48000, 16, 4, kFL | kFR | kSL | kSR}},
        {{0x0B, 0x40, 0x81, 0x40}, true, {48000, 16, 5, kFL | kFR | kFC | kSL | kSR}},
        {{0x0B, 0x40, 0x91, 0x40}, true, {48000, 16, 6, kFL | kFR | kFC | kLFE | kSL | kSR}},
        {{0x0F, 0x00, 0xA1, 0x40}, true, {48000, 16, 7, kFL | kFR | kFC | kBL | kBR | kSL | kSR}},
        {{0x0F, 0x00, 0xB1, 0x40}, true, {48000, 16, 8, kFL | kFR | kFC | kLFE | kBL | kBR | kSL | kSR}},
        {{0x08, 0x70, 0x11, 0xC0}, true, {48000, 24, 1, kFC}},  // -sample_fmt s32
        {{0x00, 0x00, 0x34, 0x80}, true, {96000, 20, 2, kFL | kFR}},
        {{0x00, 0x00, 0x35, 0xDF}, true, {192000, 24, 2, kFL | kFR}},  // start_flag and reserved ignored
        {{0x00, 0x00, 0x01, 0x40}, false, {}},                         // channel_assignment 0
        {{0x00, 0x00, 0x21, 0x40}, false, {}},                         // 2
        {{0x00, 0x00, 0xC1, 0x40}, false, {}},                         // 12
        {{0x00, 0x00, 0xF1, 0x40}, false, {}},                         // 15
        {{0x00, 0x00, 0x30, 0x40}, false, {}},                         // sampling_frequency 0
        {{0x00, 0x00, 0x32, 0x40}, false, {}},                         // 2
        {{0x00, 0x00, 0x36, 0x40}, false, {}},                         // 6
        {{0x00, 0x00, 0x31, 0x00}, false, {}},                         // bits_per_sample 0
    };
    for (const Case& c : cases) {
        LpcmFormat format{1, 2, 3, 4};
        const LpcmFormat before = format;
        EXPECT_EQ(tollvik::parseBlurayLpcmHeader(c.bytes, format), c.valid)
            << std::hex << int(c.bytes[2]) << " " << int(c.bytes[3]);
        EXPECT_EQ(format, c.valid ? c.format : before)
            << std::hex << int(c.bytes[2]) << " " << int(c.bytes[3]);
    }
}

TEST(LpcmHeaders, SameFormatLooksAtRateBitsChannelsAndPositions) {
    const LpcmFormat base{48000, 16, 2, kFL | kFR};
    EXPECT_TRUE(tollvik::sameFormat(base, LpcmFormat{48000, 16, 2, kFL | kFR}));
    for (const LpcmFormat& other : {LpcmFormat{96000, 16, 2, kFL | kFR}, LpcmFormat{48000, 24, 2, kFL | kFR},
                                    LpcmFormat{48000, 16, 1, kFC}, LpcmFormat{48000, 16, 2, 0}})
        EXPECT_FALSE(tollvik::sameFormat(base, other));
    // A DVD header whose frame number and dynamic range change is the same format.
    const std::uint8_t first[3] = {0x00, 0x01, 0x80}, later[3] = {0x13, 0x01, 0x44};
    LpcmFormat a, b;
    ASSERT_TRUE(tollvik::parseDvdLpcmParameters(first, a));
    ASSERT_TRUE(tollvik::parseDvdLpcmParameters(later, b));
    EXPECT_TRUE(tollvik::sameFormat(a, b));
}

// ---------------------------------------------------------------------------
// Sample conversion

TEST(LpcmToWavConversion, DvdGroupingUndoneAtEveryChunkCut) {
    struct Case {
        int bits;
        int channels;
    };
    // Odd channel counts: blocks end inside sample frames, and the
    // converter's unit is the 4 frames after which one ends with a frame.
    const Case cases[] = {{16, 1}, {16, 2}, {16, 6}, {20, 1}, {20, 2}, {20, 6}, {24, 1},
                          {24, 2}, {24, 6}, {20, 3}, {24, 5}, {24, 7}, {20, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit, " + std::to_string(c.channels) + " channels");
        // Twelve sample frames: three of the converter's units or more.
        const std::vector<std::int32_t> samples =
            randomSamples(c.bits, 12 * static_cast<std::size_t>(c.channels),
                          static_cast<unsigned>(c.bits * 10 + c.channels));
        const LpcmFormat format{48000, c.bits, c.channels, 0};
        expectConversionAtEveryCut(LpcmPacking::Dvd, format, dvdStream(c.bits, c.channels, samples),
                                   wavSamples(c.bits, samples));
    }
}

TEST(LpcmToWavConversion, BlurayChannelsReorderedAndPaddingDropped) {
    struct Case {
        std::uint8_t header[4];
        std::vector<std::uint32_t> streamOrder;  // the speaker of each stream channel, 0 for padding
    };
    // Stream orders as ffmpeg 5.1's pcm_bluray encoder lays out its channel
    // layouts (one constant per input channel, read back from the payload).
    const Case cases[] = {
        {{0, 0, 0x11, 0x40}, {kFC, 0}},
        {{0, 0, 0x31, 0x40}, {kFL, kFR}},
        {{0, 0, 0x41, 0x40}, {kFL, kFR, kFC, 0}},
        {{0, 0, 0x51, 0xC0}, {kFL, kFR, kBC, 0}},
        {{0, 0, 0x71, 0x40}, {kFL, kFR, kSL, kSR}},
        {{0, 0, 0x81, 0xC0}, {kFL, kFR, kFC, kSL, kSR, 0}},
        {{0, 0, 0x91, 0x40}, {kFL, kFR, kFC, kSL, kSR, kLFE}},
        {{0, 0, 0x91, 0x80}, {kFL, kFR, kFC, kSL, kSR, kLFE}},
        {{0, 0, 0xA1, 0xC0}, {kFL, kFR, kFC, kSL, kBL, kBR, kSR, 0}},
        {{0, 0, 0xB1, 0x40}, {kFL, kFR, kFC, kSL, kBL, kBR, kSR, kLFE}},
    };
    for (const Case& c : cases) {
        LpcmFormat format;
        ASSERT_TRUE(tollvik::parseBlurayLpcmHeader(c.header, format));
        SCOPED_TRACE(std::to_string(format.bitsPerSample) + "-bit, " + std::to_string(format.channels) +
                     " channels");
        // WAV keeps the channels in the order of their mask bits.
        std::vector<int> wavChannelOf;
        for (std::uint32_t speaker : c.streamOrder) {
            int index = 0;
            for (std::uint32_t bit = 1; bit < speaker; bit <<= 1)
                if ((format.channelMask & bit) != 0) ++index;
            wavChannelOf.push_back(speaker == 0 ? -1 : index);
        }
        const std::size_t channels = static_cast<std::size_t>(format.channels);
        const std::vector<std::int32_t> samples =
            randomSamples(format.bitsPerSample, 3 * channels, static_cast<unsigned>(c.header[2]));
        expectConversionAtEveryCut(LpcmPacking::Bluray, format,
                                   blurayStream(format.bitsPerSample, wavChannelOf, samples, channels),
                                   wavSamples(format.bitsPerSample, samples));
    }
}

TEST(LpcmToWavConversion, Bluray20BitSamplesKeepTheirUpper20Bits) {
    // A 20-bit sample whose low 4 bits in the stream are not zero: WAV's low 4 bits are.
    const std::uint8_t header[4] = {0, 0, 0x31, 0x80};
    LpcmFormat format;
    ASSERT_TRUE(tollvik::parseBlurayLpcmHeader(header, format));
    const Bytes stream = {0x12, 0x34, 0x5F, 0xAB, 0xCD, 0xE7};
    EXPECT_EQ(convertInChunks(LpcmPacking::Bluray, format, stream, {}),
              (Bytes{0x50, 0x34, 0x12, 0xE0, 0xCD, 0xAB}));
}

TEST(LpcmToWavConversion, FormatsNoPackingCarriesAreRefused) {
    LpcmToWav converter;
    for (const LpcmFormat& format : {LpcmFormat{48000, 18, 2, 0}, LpcmFormat{48000, 16, 0, 0},
                                     LpcmFormat{48000, 16, 9, 0}, LpcmFormat{0, 16, 2, 0}})
        EXPECT_EQ(converter.reset(LpcmPacking::Dvd, format), -1);
}

// ---------------------------------------------------------------------------
// WAV headers

TEST(WavHeader, PcmForUpTo16BitStereo) {
    const LpcmFormat format{48000, 16, 2, kFL | kFR};
    // RIFF WAVE, a JUNK chunk holding the place of a ds64, fmt with
    // WAVE_FORMAT_PCM, the data chunk's header: 80 bytes.
    const Bytes expected = {
        'R',  'I',  'F',  'F', 0x30, 0x04, 0, 0, 'W', 'A', 'V', 'E',  // RIFF size 80 - 8 + 1000
        'J',  'U',  'N',  'K', 28,   0,    0, 0, 0,   0,   0,   0,   0, 0, 0, 0, 0, 0,
        0,    0,    0,    0,   0,    0,    0, 0, 0,   0,   0,   0,   0, 0, 0, 0, 0, 0,  //
        'f',  'm',  't',  ' ', 16,   0,    0, 0,                                        //
        1,    0,    2,    0,                                                            // PCM, 2 channels
        0x80, 0xBB, 0,    0,                                                            // 48000
        0x00, 0xEE, 0x02, 0,                      // 192000 bytes a second
        4,    0,    16,   0,                      // block align 4, 16 bits
        'd',  'a',  't',  'a', 0xE8, 0x03, 0, 0,  // 1000
    };
    EXPECT_EQ(tollvik::wavHeaderSize(format), expected.size());
    EXPECT_EQ(tollvik::wavHeader(format, 1000), expected);
    EXPECT_EQ(tollvik::wavHeader(LpcmFormat{44100, 16, 1, kFC}, 0).size(), 80u);
}

TEST(WavHeader, ExtensibleForMoreChannelsOrBits) {
    struct Case {
        LpcmFormat format;
        std::uint32_t container, blockAlign;
    };
    const Case cases[] = {
        {{96000, 24, 6, kFL | kFR | kFC | kLFE | kSL | kSR}, 24, 18},
        {{48000, 20, 2, kFL | kFR}, 24, 6},
        {{48000, 24, 1, kFC}, 24, 3},
        {{48000, 16, 3, 0}, 16, 6},
    };
    for (const Case& c : cases) {
        const Bytes h = tollvik::wavHeader(c.format, 36);
        ASSERT_EQ(h.size(), 104u);
        EXPECT_EQ(tag(h, 0), "RIFF");
        EXPECT_EQ(le32(h, 4), 104u - 8 + 36);
        EXPECT_EQ(tag(h, 48), "fmt ");
        EXPECT_EQ(le32(h, 52), 40u);
        EXPECT_EQ(le16(h, 56), 0xFFFEu);  // WAVE_FORMAT_EXTENSIBLE
        EXPECT_EQ(le16(h, 58), static_cast<std::uint32_t>(c.format.channels));
        EXPECT_EQ(le32(h, 60), c.format.sampleRate);
        EXPECT_EQ(le32(h, 64), c.format.sampleRate * c.blockAlign);
        EXPECT_EQ(le16(h, 68), c.blockAlign);
        EXPECT_EQ(le16(h, 70), c.container);
        EXPECT_EQ(le16(h, 72), 22u);                                                 // cbSize
        EXPECT_EQ(le16(h, 74), static_cast<std::uint32_t>(c.format.bitsPerSample));  // valid bits
        EXPECT_EQ(le32(h, 76), c.format.channelMask);
        const Bytes pcmSubtype = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        EXPECT_EQ(Bytes(h.begin() + 80, h.begin() + 96), pcmSubtype);
        EXPECT_EQ(tag(h, 96), "data");
        EXPECT_EQ(le32(h, 100), 36u);
    }
}

TEST(WavHeader, Rf64OnceTheRiffSizePasses32Bits) {
    const LpcmFormat format{48000, 16, 2, kFL | kFR};                      // 80-byte header, 4-byte frames
    const std::uint64_t largestRiff = std::uint64_t{0xFFFFFFFF} - 72 - 3;  // RIFF size 0xFFFFFFFC
    const Bytes riff = tollvik::wavHeader(format, largestRiff);
    EXPECT_EQ(tag(riff, 0), "RIFF");
    EXPECT_EQ(le32(riff, 4), 0xFFFFFFFCu);
    EXPECT_EQ(tag(riff, 12), "JUNK");
    EXPECT_EQ(le32(riff, 76), largestRiff);

    for (const std::uint64_t data : {largestRiff + 4, std::uint64_t{5} << 30, (std::uint64_t{5} << 30) + 1}) {
        const Bytes h = tollvik::wavHeader(format, data);
        SCOPED_TRACE(data);
        EXPECT_EQ(tag(h, 0), "RF64");
        EXPECT_EQ(le32(h, 4), 0xFFFFFFFFu);
        EXPECT_EQ(tag(h, 12), "ds64");
        EXPECT_EQ(le32(h, 16), 28u);
        EXPECT_EQ(le64(h, 20), 72 + data + (data & 1));  // RIFF size, with the pad byte
        EXPECT_EQ(le64(h, 28), data);
        EXPECT_EQ(le64(h, 36), data / 4);  // sample frames
        EXPECT_EQ(le32(h, 44), 0u);        // table length
        EXPECT_EQ(tag(h, 72), "data");
        EXPECT_EQ(le32(h, 76), 0xFFFFFFFFu);
    }
}

// ---------------------------------------------------------------------------
// The file writer

namespace {

Bytes readAll(std::FILE* file) {
    Bytes bytes;
    std::fseek(file, 0, SEEK_SET);
    int c;
    while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

}  // namespace

TEST(WavFileWriter, SizesWrittenAtFinishAndIncompleteGroupLeftOut) {
    const LpcmFormat format{96000, 24, 2, kFL | kFR};
    const std::vector<std::int32_t> samples = randomSamples(24, 4 * 40, 7);  // 40 blocks
    Bytes stream = dvdStream(24, 2, samples);
    stream.insert(stream.end(), {1, 2, 3, 4, 5});  // the start of one more block
    const Bytes expected = wavSamples(24, samples);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    WavFileWriter writer;
    ASSERT_EQ(writer.open(file, LpcmPacking::Dvd, format), 0);
    for (std::size_t at = 0; at < stream.size(); at += 7)
        ASSERT_EQ(writer.write(stream.data() + at, std::min<std::size_t>(7, stream.size() - at)), 0);
    ASSERT_EQ(writer.finish(), 0);
    EXPECT_EQ(writer.dataBytes(), expected.size());
    EXPECT_EQ(writer.droppedBytes(), 5u);

    const Bytes wav = readAll(file);
    std::fclose(file);
    ASSERT_EQ(wav.size(), 104 + expected.size());
    EXPECT_EQ(tag(wav, 0), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(tag(wav, 96), "data");
    EXPECT_EQ(le32(wav, 100), expected.size());
    EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 104), tollvik::wavHeader(format, expected.size()));
    const std::string diff = fixtures::describeDifference(expected, Bytes(wav.begin() + 104, wav.end()));
    EXPECT_TRUE(diff.empty()) << diff;
}

TEST(WavFileWriter, OddDataSizeGetsAPadByte) {
    const std::uint8_t header[4] = {0, 0, 0x11, 0xC0};  // Blu-ray 24-bit mono, padded to 2 channels
    LpcmFormat format;
    ASSERT_TRUE(tollvik::parseBlurayLpcmHeader(header, format));
    const Bytes stream = {0x01, 0x02, 0x03, 0xEE, 0xEE, 0xEE, 0x04, 0x05, 0x06,
                          0xEE, 0xEE, 0xEE, 0x07, 0x08, 0x09, 0xEE, 0xEE, 0xEE};
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    WavFileWriter writer;
    ASSERT_EQ(writer.open(file, LpcmPacking::Bluray, format), 0);
    ASSERT_EQ(writer.write(stream.data(), stream.size()), 0);
    ASSERT_EQ(writer.finish(), 0);
    const Bytes wav = readAll(file);
    std::fclose(file);
    EXPECT_EQ(writer.dataBytes(), 9u);
    ASSERT_EQ(wav.size(), 104u + 9 + 1);
    EXPECT_EQ(le32(wav, 4), 104u - 8 + 10);
    EXPECT_EQ(le32(wav, 100), 9u);
    EXPECT_EQ(Bytes(wav.begin() + 104, wav.end()), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7, 0}));
}

TEST(WavFileWriter, WriteFailuresAreReported) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("x.wav"), Bytes(10, 0));
    std::FILE* readOnly = std::fopen(dir.file("x.wav").c_str(), "rb");
    ASSERT_NE(readOnly, nullptr);
    WavFileWriter writer;
    const LpcmFormat format{48000, 16, 2, kFL | kFR};
    EXPECT_EQ(writer.open(readOnly, LpcmPacking::Dvd, format), -1);
    const std::uint8_t samples[4] = {1, 2, 3, 4};
    EXPECT_EQ(writer.write(samples, 4), -1);
    EXPECT_EQ(writer.finish(), -1);
    std::fclose(readOnly);
    EXPECT_EQ(writer.open(nullptr, LpcmPacking::Dvd, format), -1);
}

// A file cut by a failed write: the placeholder header, then what reached the
// disk. The header is rewritten for the whole sample frames there, its odd
// data followed by a zeroed pad byte inside the file or one frame shorter.
TEST(WavFileWriter, AFileCutShortGetsTheHeaderOfTheFramesItHolds) {
    const LpcmFormat stereo16{48000, 16, 2, kFL | kFR};  // 4-byte frames, 80-byte header
    const LpcmFormat mono24{48000, 24, 1, kFC};          // 3-byte frames, 104-byte header
    struct Cut {
        const char* name;
        LpcmFormat format;
        std::size_t header;
        std::size_t held;  // sample bytes after the header
        std::uint32_t dataBytes;
        bool padZeroed;
    } cuts[] = {
        {"whole frames", stereo16, 80, 1000, 1000, false},
        {"a frame cut in the middle", stereo16, 80, 1003, 1000, false},
        {"odd data, the next byte its pad", mono24, 104, 10, 9, true},
        {"odd data with no byte after it: one frame less", mono24, 104, 9, 6, false},
        {"no whole frame", mono24, 104, 2, 0, false},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        fixtures::TempDir dir;
        const std::string name = dir.file("cut.wav");
        Bytes file = tollvik::wavHeader(cut.format, 0);
        ASSERT_EQ(file.size(), cut.header);
        const Bytes samples = fixtures::counting(cut.held, 0x40);
        file.insert(file.end(), samples.begin(), samples.end());
        fixtures::writeFile(name, file);

        EXPECT_EQ(tollvik::finishCutWav(name.c_str(), cut.format), file.size());
        const Bytes wav = fixtures::readFile(name);
        ASSERT_EQ(wav.size(), file.size()) << "the file keeps its length";
        EXPECT_EQ(tag(wav, 0), "RIFF");
        EXPECT_EQ(tag(wav, cut.header - 8), "data");
        EXPECT_EQ(le32(wav, cut.header - 4), cut.dataBytes);
        EXPECT_EQ(le32(wav, 4), cut.header - 8 + cut.dataBytes + (cut.dataBytes & 1));
        Bytes expected = samples;
        if (cut.padZeroed) expected[cut.dataBytes] = 0;
        EXPECT_EQ(Bytes(wav.begin() + static_cast<long>(cut.header), wav.end()), expected);
    }
    fixtures::TempDir dir;
    const std::string shortFile = dir.file("short.wav");
    fixtures::writeFile(shortFile, fixtures::counting(50));
    EXPECT_EQ(tollvik::finishCutWav(shortFile.c_str(), stereo16), 50u);
    EXPECT_EQ(fixtures::readFile(shortFile), fixtures::counting(50)) << "too short for a header: left alone";
}
