// Stream formats read from headers built here field by field, in the order of
// the standards' syntax tables; the expected values are the ones each header
// was built to say.
#include "report/stream_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format_fixtures.h"

namespace {

using namespace format_fixtures;
using tollvik::Codec;
using tollvik::FormatHint;
using tollvik::ProbeScope;
using tollvik::StreamFormat;

// --- MPEG-1/2 video ---------------------------------------------------------

struct VideoCase {
    const char* name;
    // The bytes handed to the reader, often with filler or a rejected header in front, so that a
    // case also shows the reader searching for its header rather than expecting it at byte 0.
    Bytes stream;
    Codec codec;
    // The aspect ratio is that of the displayed picture in lowest terms, not of one pel: 352x288
    // with square pels is 11/9, and 720x576 flagged as 4:3 is 4/3 whatever its pel count.
    int width, height, aspectNum, aspectDen, rateNum, rateDen;
    // In bits per second. 0 stands for a rate the header leaves open, which both cases with a
    // bit_rate_value of 0x3FFFF expect.
    std::uint64_t bitRate;
    // Where the accepted sequence header starts in the stream. In false_header_first that is 17:
    // the refused header takes 12 bytes and the filler 5.
    std::size_t offset;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of VideoCase. Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class MpegVideo : public ::testing::TestWithParam<VideoCase> {};

// Calls the MPEG video reader directly, without the probe, so a failure here lies in the header
// parsing and not in the order in which codecs are tried.
TEST_P(MpegVideo, ReadsTheSequenceHeader) {
    const VideoCase& c = GetParam();
    StreamFormat f;
    // ASSERT rather than EXPECT: if the header is refused, comparing the fields of f would just
    // add noise to the one failure that matters.
    ASSERT_TRUE(tollvik::readMpegVideo(c.stream.data(), c.stream.size(), f));
    EXPECT_EQ(f.codec, c.codec);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.aspectNum, c.aspectNum);
    EXPECT_EQ(f.aspectDen, c.aspectDen);
    EXPECT_EQ(f.frameRateNum, c.rateNum);
    EXPECT_EQ(f.frameRateDen, c.rateDen);
    EXPECT_EQ(f.bitRate, c.bitRate);
    EXPECT_EQ(f.headerOffset, c.offset);
}

// The last argument turns a case's name into part of the test's name, so names must be unique
// within the list and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpegVideo,
    ::testing::Values(
        // 1150 kbit/s = 2875 x 400; square pels give the picture's own ratio.
        VideoCase{"mpeg1_cif", sequenceHeader({352, 288, 1, 3, 2875, 1, false}) + kGop, Codec::Mpeg1Video,
                  352, 288, 11, 9, 25, 1, 1150000, 0},
        // Pel aspect 8 (0.9157, CCIR 601 625 lines): 352 / (288 x 0.9157) =
        // 3520000 / 2637216 = 110000 / 82413; a bit_rate_value of all ones is variable.
        VideoCase{"mpeg1_ccir601_pels", sequenceHeader({352, 288, 8, 4, 0x3FFFF, 1, false}) + kGop,
                  Codec::Mpeg1Video, 352, 288, 110000, 82413, 30000, 1001, 0, 0},
        VideoCase{
            "mpeg2_pal_4_3",
            filler(37) + sequenceHeader({720, 576, 2, 3, 20000, 1, false}) + sequenceExtension({}) + kGop,
            Codec::Mpeg2Video, 720, 576, 4, 3, 25, 1, 8000000, 37},
        // All ones with no extension bits: the bit rate is not given (ffprobe: N/A).
        VideoCase{"mpeg2_unspecified_bit_rate",
                  sequenceHeader({720, 576, 2, 3, 0x3FFFF, 1, false}) + sequenceExtension({}) + kGop,
                  Codec::Mpeg2Video, 720, 576, 4, 3, 25, 1, 0, 0},
        // 4112 = (1 << 12) + 16 with the extension; 120 Mbit/s = 300000 x 400 =
        // ((1 << 18) + 37856) x 400; 30000/1001 x (1 + 1) / (0 + 1).
        VideoCase{
            "mpeg2_extensions",
            sequenceHeader({16, 2160, 3, 4, 37856, 1, false}) + sequenceExtension({1, 0, 1, 1, 0}) + kGop,
            Codec::Mpeg2Video, 4112, 2160, 16, 9, 60000, 1001, 120000000, 0},
        // The quantiser matrix holds what looks like an extension start code.
        VideoCase{"mpeg1_intra_matrix", sequenceHeader({352, 240, 1, 4, 2875, 1, true}) + kGop,
                  Codec::Mpeg1Video, 352, 240, 22, 15, 30000, 1001, 1150000, 0},
        // A sequence header code whose marker bit is 0 is not a header.
        VideoCase{"false_header_first",
                  sequenceHeader({720, 480, 2, 4, 100, 0, false}) + filler(5) +
                      sequenceHeader({720, 480, 3, 4, 15000, 1, false}) + sequenceExtension({}) + kGop,
                  Codec::Mpeg2Video, 720, 480, 16, 9, 30000, 1001, 6000000, 12 + 5}),
    [](const ::testing::TestParamInfo<VideoCase>& p) { return std::string(p.param.name); });

TEST(MpegVideoRejects, HeadersCutOffOrReserved) {
    StreamFormat f;
    // A sequence header without a quantiser matrix takes 12 bytes, 4 of start code and 8 of
    // fields. For such a header the 14 bytes kept below end two bytes into the start code that
    // follows.
    const Bytes whole = sequenceHeader({}) + sequenceExtension({}) + kGop;
    // Cut before the next start code is complete: MPEG-1 or MPEG-2 cannot be told.
    const Bytes cut(whole.begin(), whole.begin() + 14);
    EXPECT_FALSE(tollvik::readMpegVideo(cut.data(), cut.size(), f));
    // The other fields are ones that pass elsewhere, so the aspect code alone decides. No
    // extension follows the header, which makes these MPEG-1 streams, where 0 is forbidden and 15
    // reserved.
    for (int aspect : {0, 15}) {
        const Bytes b = sequenceHeader({720, 576, aspect, 3, 20000, 1, false}) + kGop;
        EXPECT_FALSE(tollvik::readMpegVideo(b.data(), b.size(), f)) << "aspect code " << aspect;
    }
    // aspect_ratio_information 8 is reserved in MPEG-2.
    const Bytes b = sequenceHeader({720, 576, 8, 3, 20000, 1, false}) + sequenceExtension({}) + kGop;
    // The same code 8 is accepted in mpeg1_ccir601_pels. The verdict on an aspect code therefore
    // has to wait until the reader knows whether a sequence extension follows.
    EXPECT_FALSE(tollvik::readMpegVideo(b.data(), b.size(), f));
    // The two values just outside the range of defined frame rate codes, 1 to 8. A table lookup
    // without a check at both ends would go wrong at one of them.
    for (int rate : {0, 9}) {
        const Bytes r = sequenceHeader({720, 576, 2, rate, 20000, 1, false}) + kGop;
        EXPECT_FALSE(tollvik::readMpegVideo(r.data(), r.size(), f)) << "frame rate code " << rate;
    }
}

// --- MPEG audio -----------------------------------------------------------

struct AudioCase {
    const char* name;
    Bytes stream;
    Codec codec;
    // The channel count includes the LFE channel: 3/2+LFE is 3 + 2 + 1 = 6. Dual mono, written
    // 1+1, counts as 2.
    int sampleRate, channels;
    // In bits per second. The ADTS case expects 0: its two frames differ in length, 371 and 300,
    // and no rate is reported for them.
    std::uint64_t bitRate;
    // Start of the first frame that has a valid successor. In mp3_padded_after_false_sync it is 7:
    // 4 bytes that look like a frame header, then 3 of filler.
    std::size_t offset;
    const char* layout;
};

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class FrameAudio : public ::testing::TestWithParam<AudioCase> {};

// Goes through the probe with no hint, so each case checks two things: that the right reader
// accepts the stream, and that no reader tried earlier claims it for another codec.
TEST_P(FrameAudio, ReadsTheFirstOfTwoFramesInARow) {
    const AudioCase& c = GetParam();
    const StreamFormat f = tollvik::probeStreamFormat(c.stream.data(), c.stream.size(), FormatHint::None);
    EXPECT_EQ(f.codec, c.codec) << tollvik::codecName(f.codec);
    EXPECT_EQ(f.sampleRate, c.sampleRate);
    EXPECT_EQ(f.channels, c.channels);
    EXPECT_EQ(f.bitRate, c.bitRate);
    EXPECT_EQ(f.headerOffset, c.offset);
    // The layout is a C string, so its characters have to be compared; EXPECT_EQ would compare the
    // two addresses.
    EXPECT_STREQ(f.layout, c.layout);
}

// Frame sizes from the standards' tables: MPEG-1 layer II at 192 kbit/s and
// 48 kHz is 576 bytes; layer III at 128 kbit/s and 44.1 kHz 417 (+1 padded);
// MPEG-2 layer III at 64 kbit/s and 24 kHz 192; layer I at 384 kbit/s and
// 48 kHz 384. AC-3 at 48 kHz: 448 kbit/s 1792 bytes, 192 kbit/s 768; at
// 44.1 kHz 192 kbit/s 834 bytes (frmsizecod 20) or 836 (21).
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameAudio,
    ::testing::Values(
        AudioCase{"mp2_stereo",
                  mpegAudioFrame(3, 2, 10, 1, 0, 0, 576) + mpegAudioFrame(3, 2, 10, 1, 0, 0, 576), Codec::Mp2,
                  48000, 2, 192000, 0, "2/0"},
        AudioCase{"mp3_padded_after_false_sync",
                  Bytes{0xFF, 0xFB, 0x90, 0x00} + filler(3) + mpegAudioFrame(3, 1, 9, 0, 1, 3, 418) +
                      mpegAudioFrame(3, 1, 9, 0, 0, 3, 417),
                  Codec::Mp3, 44100, 1, 128000, 7, "1/0"},
        AudioCase{"mp3_mpeg2", mpegAudioFrame(2, 1, 8, 1, 0, 2, 192) + mpegAudioFrame(2, 1, 8, 1, 0, 2, 192),
                  Codec::Mp3, 24000, 2, 64000, 0, "1+1"},
        AudioCase{"mp1", mpegAudioFrame(3, 3, 12, 1, 0, 1, 384) + mpegAudioFrame(3, 3, 12, 1, 0, 1, 384),
                  Codec::Mp1, 48000, 2, 384000, 0, "2/0"},
        AudioCase{"ac3_5_1", filler(100) + ac3Frame(0, 30, 7, 1, 1792) + ac3Frame(0, 30, 7, 1, 1792),
                  Codec::Ac3, 48000, 6, 448000, 100, "3/2+LFE"},
        AudioCase{"ac3_stereo", ac3Frame(0, 20, 2, 0, 768) + ac3Frame(0, 20, 2, 0, 768), Codec::Ac3, 48000, 2,
                  192000, 0, "2/0"},
        AudioCase{"ac3_44k1_sizes_alternate",
                  ac3Frame(1, 21, 1, 0, 836) + ac3Frame(1, 20, 1, 0, 834) + ac3Frame(1, 21, 1, 0, 836),
                  Codec::Ac3, 44100, 1, 192000, 0, "1/0"},
        // 1536 bytes of 6 blocks of 256 samples at 48 kHz: 384 kbit/s.
        AudioCase{"eac3", eac3Frame(767, 0, 3, 7, 1) + eac3Frame(767, 0, 3, 7, 1), Codec::Eac3, 48000, 6,
                  384000, 0, "3/2+LFE"},
        AudioCase{"dts_5_1", dtsFrame(2047, 9, 13, 24, 1) + dtsFrame(2047, 9, 13, 24, 1), Codec::Dts, 48000,
                  6, 1536000, 0, "3/2+LFE"},
        AudioCase{"dts_stereo", filler(9) + dtsFrame(1005, 2, 13, 15, 0) + dtsFrame(1005, 2, 13, 15, 0),
                  Codec::Dts, 48000, 2, 768000, 9, "2/0"},
        AudioCase{"adts", adtsFrame(3, 2, 371) + adtsFrame(3, 2, 300), Codec::Aac, 48000, 2, 0, 0, ""}),
    [](const ::testing::TestParamInfo<AudioCase>& p) { return std::string(p.param.name); });

// A sync word can turn up by chance inside payload, so one good header is not enough: a frame
// counts when another header stands exactly where its length says the next one starts.
TEST(FrameAudioRejects, OneFrameOrAFrameWithoutItsSuccessor) {
    const Bytes mp2 = mpegAudioFrame(3, 2, 10, 1, 0, 0, 576);
    const Bytes ac3 = ac3Frame(0, 20, 2, 0, 768);
    const Bytes dts = dtsFrame(1005, 2, 13, 15, 0);
    const Bytes adts = adtsFrame(3, 2, 371);
    for (const Bytes& frame : {mp2, ac3, dts, adts}) {
        // Three ways to lack a successor: the data ends with the frame, something other than a
        // header follows, or the next header is cut off. Three bytes hold the start of a sync
        // pattern but are shorter than any of these four headers.
        for (const Bytes& stream :
             {frame, frame + filler(600), frame + Bytes(frame.begin(), frame.begin() + 3)}) {
            const StreamFormat f = tollvik::probeStreamFormat(stream.data(), stream.size(), FormatHint::None);
            EXPECT_EQ(f.codec, Codec::Unknown)
                << tollvik::codecName(f.codec) << " from " << stream.size() << " bytes";
        }
    }
    // A layer of 00 is ADTS, not MPEG audio, and the other way round.
    StreamFormat f;
    // Both formats open with a run of set bits, so the layer bits have to tell them apart. Two
    // whole frames are used so that a missing successor cannot be what causes the refusal.
    const Bytes twoAdts = adts + adts;
    EXPECT_FALSE(tollvik::readMpegAudio(twoAdts.data(), twoAdts.size(), f));
    const Bytes twoMp2 = mp2 + mp2;
    EXPECT_FALSE(tollvik::readAdts(twoMp2.data(), twoMp2.size(), f));
    // Free format (bitrate_index 0) and the reserved sampling frequency 3.
    const Bytes free = mpegAudioFrame(3, 2, 0, 1, 0, 0, 576) + mpegAudioFrame(3, 2, 0, 1, 0, 0, 576);
    // Without a bit rate in the header there is no frame length to compute, and so no place to
    // look for the second frame. Apart from the index these are the frames of the accepted
    // mp2_stereo case.
    EXPECT_FALSE(tollvik::readMpegAudio(free.data(), free.size(), f));
    const Bytes reserved = mpegAudioFrame(3, 2, 10, 3, 0, 0, 576) + mpegAudioFrame(3, 2, 10, 3, 0, 0, 576);
    EXPECT_FALSE(tollvik::readMpegAudio(reserved.data(), reserved.size(), f));
}

TEST(Latm, SampleRateAndChannelsFromTheFirstStreamMuxConfig) {
    // The first argument says whether the frame carries a StreamMuxConfig. The first frame here
    // has none, so the reader must go on to the second to learn the sample rate and channels.
    const Bytes stream = filler(5) + loasFrame(false, 200) + loasFrame(true, 180) + loasFrame(false, 190);
    const StreamFormat f = tollvik::probeStreamFormat(stream.data(), stream.size(), FormatHint::MpegAudio);
    EXPECT_EQ(f.codec, Codec::AacLatm);
    // The offset is that of the first frame in the run, right after the 5 bytes of filler, and not
    // that of the later frame which held the configuration.
    EXPECT_EQ(f.headerOffset, 5u);
    EXPECT_EQ(f.sampleRate, 48000);
    EXPECT_EQ(f.channels, 2);
    const Bytes one = loasFrame(true, 180) + filler(50);
    StreamFormat g;
    // The frame does carry a configuration, yet it is refused: as with the other audio formats, a
    // second frame must follow the first.
    EXPECT_FALSE(tollvik::readLatm(one.data(), one.size(), g));
}

// --- H.264 and HEVC ----------------------------------------------------------

TEST(H264, FrameRateFromTheVuiTiming) {
    struct Case {
        std::uint32_t unitsInTick, timeScale;
        int num, den;  // time_scale / (2 * num_units_in_tick); 0 where it is no frame rate
    };
    // The division by 2 is there because a tick is one field: 50 / (2 x 1) = 25/1, and 60000 / (2
    // x 1001) = 30000/1001 in lowest terms. The 2 MHz clock would give 1000000 frames a second,
    // which has to come out as 0/0.
    const Case cases[] = {
        {1, 50, 25, 1},
        {1001, 60000, 30000, 1001},
        {1, 2000000, 0, 0},  // a segmenter's 2 MHz clock: no frame rate
        {0, 0, 0, 0},        // no VUI
    };
    for (const Case& c : cases) {
        H264Sps spsFields;
        spsFields.unitsInTick = c.unitsInTick;
        spsFields.timeScale = c.timeScale;
        const Bytes stream = kAud + h264Sps(spsFields) + kPps + kIdr;
        StreamFormat f;
        // A missing or unusable frame rate is no reason to refuse the stream: the read succeeds in
        // all four cases, and the rate fields are left at 0.
        ASSERT_TRUE(tollvik::readH264(stream.data(), stream.size(), f)) << c.timeScale;
        EXPECT_EQ(f.width, 1920) << c.timeScale;  // the fields before the VUI still read
        EXPECT_EQ(f.frameRateNum, c.num) << c.timeScale;
        EXPECT_EQ(f.frameRateDen, c.den) << c.timeScale;
    }
}

TEST(H264, WidthAndHeightFromTheSequenceParameterSet) {
    struct Case {
        const char* name;
        H264Sps sps;
        int width, height;
    };
    // Sizes are counted in macroblocks of 16x16: 120 x 16 = 1920 and 68 x 16 = 1088, less 4 x 2
    // cropped lines = 1080. In the interlaced case 18 map units x 2 rows x 16 lines = 576.
    const Case cases[] = {
        // 1088 lines of macroblocks, 4 crop units of 2 lines off the bottom.
        {"high_1080p_cropped", {100, false, 0, 120, 68, true, 4}, 1920, 1080},
        {"high_scaling_list", {100, true, 0, 45, 36, true, 0}, 720, 576},
        // Field coding: map units are pairs of macroblock rows.
        {"main_interlaced", {77, false, 2, 45, 18, false, 0}, 720, 576},
        {"baseline_poc_type_1", {66, false, 1, 22, 18, true, 0}, 352, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes sps = h264Sps(c.sps);
        // After two zero bytes the encoder inserts a 03 that the reader must drop again, or all
        // later fields, the picture size among them, are read 8 bits off. This guards the
        // coverage: if the fixture's values change and the 03 disappears, the case would still
        // pass but no longer test that.
        if (c.sps.pocType == 1) {
            const Bytes escaped = {0x00, 0x00, 0x03};
            ASSERT_NE(std::search(sps.begin(), sps.end(), escaped.begin(), escaped.end()), sps.end())
                << "the fixture was meant to need an emulation prevention byte";
        }
        const Bytes stream = filler(3) + kAud + sps + kPps + kIdr;
        StreamFormat f;
        ASSERT_TRUE(tollvik::readH264(stream.data(), stream.size(), f));
        EXPECT_EQ(f.codec, Codec::H264);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        // The header offset points at the start code of the sequence parameter set, past the 3
        // filler bytes and the access unit delimiter.
        EXPECT_EQ(f.headerOffset, 3u + kAud.size());
    }
    // No picture parameter set yet: not accepted.
    const Bytes noPps = kAud + h264Sps({}) + kIdr;
    StreamFormat f;
    EXPECT_FALSE(tollvik::readH264(noPps.data(), noPps.size(), f));
}

TEST(Hevc, ParameterSetsAndPictureSize) {
    // An HEVC NAL header is two bytes with the type in bits 1 to 6 of the first: 0x40 >> 1 = 32 is
    // a VPS, 0x44 >> 1 = 34 a PPS and 0x26 >> 1 = 19 an IDR picture.
    const Bytes vps = nal({0x40, 0x01}, {0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0, 0, 0, 0x90});
    const Bytes pps = nal({0x44, 0x01}, {0xC1, 0x72, 0xB4, 0x62, 0x40});
    const Bytes idr = nal({0x26, 0x01}, filler(30));
    struct Case {
        int subLayers, width, height, confBottom, expectWidth, expectHeight;
    };
    // Extra sub-layers lengthen the profile and level fields that come before the picture size, so
    // a reader that skips too little gets the size wrong. The second case also crops: 1088 - 4 x 2
    // = 1080.
    for (const Case& c : {Case{0, 1920, 1080, 0, 1920, 1080}, Case{2, 1920, 1088, 4, 1920, 1080}}) {
        SCOPED_TRACE(c.subLayers);
        const Bytes stream = vps + hevcSps(c.subLayers, c.width, c.height, c.confBottom) + pps + idr;
        const StreamFormat f =
            tollvik::probeStreamFormat(stream.data(), stream.size(), FormatHint::MpegVideo);
        EXPECT_EQ(f.codec, Codec::Hevc);
        EXPECT_EQ(f.width, c.expectWidth);
        EXPECT_EQ(f.height, c.expectHeight);
        StreamFormat g;
        // Both codecs use the same start codes, but H.264 keeps the type in the low five bits:
        // 0x40 then reads as type 0 and 0x44 as type 4, neither of them a parameter set (7 or 8).
        EXPECT_FALSE(tollvik::readH264(stream.data(), stream.size(), g)) << "HEVC taken for H.264";
    }
}

// What the key says is tried first; with ProbeScope::Expected nothing else.
TEST(Probe, TheKeysCodecFirstThenAnyOther) {
    // Two whole frames, enough for AC-3 to be recognised. The Unknown expected first is therefore
    // the effect of the scope and not of a stream too short to tell.
    const Bytes ac3 = ac3Frame(0, 20, 2, 0, 768) + ac3Frame(0, 20, 2, 0, 768);
    EXPECT_EQ(
        tollvik::probeStreamFormat(ac3.data(), ac3.size(), FormatHint::MpegAudio, ProbeScope::Expected).codec,
        Codec::Unknown);
    EXPECT_EQ(tollvik::probeStreamFormat(ac3.data(), ac3.size(), FormatHint::MpegAudio).codec, Codec::Ac3);
    const Bytes h264 = kAud + h264Sps({}) + kPps + kIdr;
    EXPECT_EQ(tollvik::probeStreamFormat(h264.data(), h264.size(), FormatHint::MpegVideo).codec, Codec::H264);
    const Bytes mpeg2 = sequenceHeader({}) + sequenceExtension({}) + kGop;
    StreamFormat f;
    // MPEG-2 video shares the 00 00 01 prefix with H.264. The 0xB3 of its sequence header has the
    // top bit set, which must be 0 in an H.264 NAL header.
    EXPECT_FALSE(tollvik::readH264(mpeg2.data(), mpeg2.size(), f));
    EXPECT_EQ(tollvik::probeStreamFormat(mpeg2.data(), mpeg2.size(), FormatHint::None).codec,
              Codec::Mpeg2Video);
}

// Every prefix of a stream, in a buffer of exactly its size (so that the
// sanitizer build sees any read past it): either the stream's own codec or
// nothing, with every hint.
TEST(Probe, PrefixesGiveTheCodecOrNothing) {
    struct Case {
        Bytes stream;
        Codec codec;
    };
    // Some of these can be mistaken when short: an MPEG-2 header looks like MPEG-1 until the
    // extension's start code is seen, and E-AC-3 has the sync word of AC-3. Such a prefix must
    // give Unknown, not the relative.
    const Case cases[] = {
        {sequenceHeader({352, 240, 1, 4, 2875, 1, true}) + sequenceExtension({}) + kGop, Codec::Mpeg2Video},
        {mpegAudioFrame(3, 2, 10, 1, 0, 0, 576) + mpegAudioFrame(3, 2, 10, 1, 0, 0, 576), Codec::Mp2},
        {ac3Frame(0, 20, 2, 0, 768) + ac3Frame(0, 20, 2, 0, 768), Codec::Ac3},
        {eac3Frame(383, 0, 3, 2, 0) + eac3Frame(383, 0, 3, 2, 0), Codec::Eac3},
        {dtsFrame(1005, 2, 13, 15, 0) + dtsFrame(1005, 2, 13, 15, 0), Codec::Dts},
        {adtsFrame(3, 2, 371) + adtsFrame(3, 2, 300), Codec::Aac},
        {loasFrame(true, 180) + loasFrame(false, 190), Codec::AacLatm},
        {kAud + h264Sps({100, true, 1, 120, 68, true, 4}) + kPps, Codec::H264},
    };
    // Most of these hints are wrong for any given stream. A hint may change the order of the
    // attempts, but it must not make a reader accept another codec's bytes.
    const FormatHint hints[] = {FormatHint::None, FormatHint::MpegVideo, FormatHint::MpegAudio,
                                FormatHint::Ac3,  FormatHint::Dts,       FormatHint::H264,
                                FormatHint::Hevc, FormatHint::Adts,      FormatHint::Latm};
    for (const Case& c : cases) {
        // Starts at 0 and includes the full length. For the empty prefix data() may be a null
        // pointer, so the probe must not read anything before it looks at the size.
        for (std::size_t n = 0; n <= c.stream.size(); ++n) {
            const Bytes prefix(c.stream.begin(), c.stream.begin() + static_cast<long>(n));
            for (FormatHint hint : hints) {
                const Codec got = tollvik::probeStreamFormat(prefix.data(), prefix.size(), hint).codec;
                // Two answers are allowed here, so this is a condition with ADD_FAILURE instead of
                // an EXPECT_EQ; the loop carries on and reports each bad combination of length and
                // hint.
                if (got != Codec::Unknown && got != c.codec)
                    ADD_FAILURE() << tollvik::codecName(got) << " from " << n << " bytes of "
                                  << tollvik::codecName(c.codec);
            }
        }
        // Without this check a probe that gave Unknown for everything would pass the loops above.
        EXPECT_EQ(tollvik::probeStreamFormat(c.stream.data(), c.stream.size(), FormatHint::None).codec,
                  c.codec);
    }
}

// --- LPCM and timestamps -------------------------------------------------------

TEST(Lpcm, ParameterBytes) {
    struct Case {
        std::uint8_t
            second;  // quantization_word_length 2, audio_sampling_frequency 2, reserved, channels - 1
        Codec codec;
        int bits, rate, channels;
    };
    // Traced for 0b10'01'0'101: 10 is 24 bits, 01 is 96000 Hz and 101 is 5 + 1 = 6 channels. The
    // 44100 Hz case sets the reserved bit and must still be read; a word length of 11 makes the
    // whole result Unknown, with its numbers at 0.
    const Case cases[] = {
        {0b00'00'0'001, Codec::PcmDvd, 16, 48000, 2}, {0b01'00'0'000, Codec::PcmDvd, 20, 48000, 1},
        {0b10'01'0'101, Codec::PcmDvd, 24, 96000, 6}, {0b00'10'1'111, Codec::PcmDvd, 16, 44100, 8},
        {0b00'11'0'001, Codec::PcmDvd, 16, 32000, 2}, {0b11'00'0'001, Codec::Unknown, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outer two bytes stay the same in all cases, so the differences in the results come
        // from the middle one. No length is passed along, so a caller has to have all three bytes.
        const std::uint8_t parameters[3] = {0x1F, c.second, 0x80};
        const StreamFormat f = tollvik::readLpcmParameters(parameters);
        // Braced to int because a std::uint8_t would be streamed as a character, often an
        // unprintable one.
        EXPECT_EQ(f.codec, c.codec) << int{c.second};
        EXPECT_EQ(f.bitsPerSample, c.bits) << int{c.second};
        EXPECT_EQ(f.sampleRate, c.rate) << int{c.second};
        EXPECT_EQ(f.channels, c.channels) << int{c.second};
        // LPCM is uncompressed, so the rate is a plain product: 20 x 48000 x 1 = 960000. The
        // largest here, 24 x 96000 x 6 = 13824000, fits an int before the cast, and the Unknown
        // case gives 0.
        EXPECT_EQ(f.bitRate, static_cast<std::uint64_t>(c.bits * c.rate * c.channels)) << int{c.second};
    }
}

}  // namespace
