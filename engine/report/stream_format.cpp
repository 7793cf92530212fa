/*
 * Recognises the format of an elementary stream from the bytes at its head and fills in a
 * StreamFormat with sizes, rates and channels. probeStreamFormat() tries the reader that the hint
 * names and, if the scope allows, the others in a fixed order. Readers search for a header and
 * look for a second sign before they believe it: another frame where the first one ends, a
 * following start code, or a parameter set that belongs to the first. A reader writes to its
 * output when it succeeds and leaves it alone otherwise, which lets the probe pass one object from
 * reader to reader. HeaderBits does the bit reading for the headers that are not byte-aligned.
 */
#include "report/stream_format.h"

#include <cstdio>
#include <numeric>
#include <vector>

#include "mpeg/mpeg_ids.h"
#include "output/lpcm_wav.h"

namespace tollvik {
namespace {

// Bits of a byte buffer, most significant first. Reads past the end give zero
// bits and set `overrun`, which the parsers check once per item.
class HeaderBits {
public:
    HeaderBits(const std::uint8_t* data, std::size_t size) : data_(data), bits_(size * 8) {}

    // Takes up to 32 bits; with more, the first ones would be shifted out. From the byte 0xB0,
    // read(2) gives 2 and a following read(3) gives 6. Past the end it goes on with zeros, so a
    // parser can read a whole header and test overrun() once.
    std::uint32_t read(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    // Moves on without touching the data, so a long skip cannot read outside the buffer. Landing
    // exactly on the end is no overrun; one bit further is.
    void skip(std::size_t count) {
        position_ += count;
        if (position_ > bits_) overrun_ = true;
    }
    // ue(v) of ITU-T H.264 / H.265: leading zeros, a 1, as many more bits.
    std::uint32_t ue() {
        // The bits 00101 have two zeros, a 1 and then 01, which gives (4 - 1) + 1 = 4. The limit
        // of 31 zeros keeps the shift below the width of the type, and the overrun test ends the
        // loop when the buffer runs out and bit() keeps returning 0.
        int zeros = 0;
        while (bit() == 0) {
            if (overrun_ || ++zeros > 31) {
                overrun_ = true;
                return 0;
            }
        }
        return ((std::uint32_t{1} << zeros) - 1) + read(zeros);
    }
    // Maps the unsigned codes 1, 2, 3, 4 to 1, -1, 2, -2. The largest value ue() can return, 2^32
    // - 2, becomes a magnitude of 2^31 - 1, which still fits the signed type.
    std::int32_t se() {
        const std::uint32_t k = ue();
        const auto magnitude = static_cast<std::int32_t>((k + 1) / 2);
        return (k & 1) != 0 ? magnitude : -magnitude;
    }
    bool overrun() const { return overrun_; }
    std::size_t position() const { return position_; }

private:
    std::uint32_t bit() {
        if (position_ >= bits_) {
            overrun_ = true;
            return 0;
        }
        const std::uint32_t b = (std::uint32_t{data_[position_ / 8]} >> (7 - position_ % 8)) & 1u;
        ++position_;
        return b;
    }

    // The buffer is borrowed, so it has to outlive the reader.
    const std::uint8_t* data_;
    std::size_t bits_;
    std::size_t position_ = 0;
    bool overrun_ = false;
};

// Larger than any offset in a buffer; the loops over start codes compare with it before they use
// the offset.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// The offset of the byte after the next 00 00 01 at or after `from`.
std::size_t nextStartCode(const std::uint8_t* data, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i + 3 <= size; ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // none of the next two positions can start a prefix ending here
            continue;
        }
        // For 00 00 00 01 the match comes at the second zero and the result is 4. When the prefix
        // is the last thing in the data the result equals size, so callers must check it before
        // they read the byte there.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    }
    return kNotFound;
}

// Reduces the fraction, so 1920 by 1080 becomes 16/9. The callers have excluded zero beforehand:
// two zeros would have a common divisor of 0 and the division would fail.
void setRatio(int& num, int& den, long long n, long long d) {
    const long long g = std::gcd(n, d);
    num = static_cast<int>(n / g);
    den = static_cast<int>(d / g);
}

// Reads format.lfe, so that field must be set first; "3/2" with it becomes "3/2+LFE". A text too
// long for the field is cut and still terminated.
void setLayout(StreamFormat& format, const char* text) {
    std::snprintf(format.layout, sizeof format.layout, "%s%s", text, format.lfe ? "+LFE" : "");
}

// --- MPEG-1/2 video --------------------------------------------------------

constexpr std::uint32_t kSequenceExtensionId = 1;

struct FrameRate {
    int num;
    int den;
};
// Indexed by frame_rate_code, so code 4 is 30000/1001 or about 29.97. The entries after code 8 are
// zero, and readMpegVideoAt() rejects those codes before it looks here.
constexpr FrameRate kMpegFrameRates[16] = {{0, 0},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                           {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
// MPEG-1 pel aspect ratios (height over width of a pel), in ten-thousandths.
constexpr int kMpeg1PelAspect[16] = {0,    10000, 6735,  7031,  7615,  8055,  8437,  8935,
                                     9157, 9815,  10255, 10695, 10950, 11575, 12015, 0};

// Reads the sequence header whose fields start at `at`, the byte after the start code. It returns
// false for a header that is damaged or cut short, and readMpegVideo() then goes on to the next
// one.
bool readMpegVideoAt(const std::uint8_t* data, std::size_t size, std::size_t at, StreamFormat& format) {
    HeaderBits bits(data + at, size - at);
    const auto horizontal = static_cast<int>(bits.read(12));  // horizontal_size_value
    const auto vertical = static_cast<int>(bits.read(12));    // vertical_size_value
    const std::uint32_t aspectCode = bits.read(4);            // aspect_ratio_information
    const std::uint32_t frameRateCode = bits.read(4);         // frame_rate_code
    const std::uint32_t bitRateValue = bits.read(18);         // bit_rate_value
    const std::uint32_t marker = bits.read(1);                // marker_bit
    bits.skip(10 + 1);                         // vbv_buffer_size_value, constrained_parameters_flag
    // A matrix takes 64 bytes when its flag is set. Skipping it leaves the position at the true
    // end of the header, 8 bytes without matrices and 72 with one, from where the next start code
    // is sought.
    if (bits.read(1) != 0) bits.skip(64 * 8);  // load_intra_quantiser_matrix
    if (bits.read(1) != 0) bits.skip(64 * 8);  // load_non_intra_quantiser_matrix
    if (bits.overrun() || horizontal == 0 || vertical == 0 || aspectCode == 0 || aspectCode == 15 ||
        frameRateCode == 0 || frameRateCode > 8 || marker != 1)
        return false;

    // MPEG-2 when the next start code is a sequence extension.
    const std::size_t next = nextStartCode(data, size, at + bits.position() / 8);
    // Without the next start code and the byte after it, MPEG-1 and MPEG-2 cannot be told apart.
    // Failing here lets the caller try again with more data rather than settle on the wrong one.
    if (next == kNotFound || next + 1 >= size) return false;
    StreamFormat f;
    // The four bytes before `at` are the start code itself, 00 00 01 and the sequence header code,
    // so the subtraction cannot go below zero.
    f.headerOffset = at - 4;
    long long width = horizontal;
    long long height = vertical;
    long long rateNum = kMpegFrameRates[frameRateCode].num;
    long long rateDen = kMpegFrameRates[frameRateCode].den;
    std::uint64_t bitRate = bitRateValue;
    if (data[next] == kExtensionStartCode && (data[next + 1] >> 4) == kSequenceExtensionId) {
        // Starts on the byte whose upper half is the extension's identifier, which is why the
        // first skip counts those 4 bits again.
        HeaderBits ext(data + next + 1, size - next - 1);
        ext.skip(4 + 8 + 1 + 2);  // extension_start_code_identifier, profile_and_level_indication,
                                  // progressive_sequence, chroma_format
        width |= static_cast<long long>(ext.read(2)) << 12;         // horizontal_size_extension
        // The extension holds the bits above the 12 of the sequence header: a height value of 224
        // with an extension of 1 is 4096 + 224 = 4320. The width is put together the same way.
        height |= static_cast<long long>(ext.read(2)) << 12;        // vertical_size_extension
        bitRate |= static_cast<std::uint64_t>(ext.read(12)) << 18;  // bit_rate_extension
        ext.skip(1 + 8 + 1);         // marker_bit, vbv_buffer_size_extension, low_delay
        // The extension scales the rate from the table by (n + 1) / (d + 1), so 25/1 with n = 1
        // and d = 0 becomes 50/1. Zero in both leaves it unchanged.
        rateNum *= ext.read(2) + 1;  // frame_rate_extension_n
        rateDen *= ext.read(5) + 1;  // frame_rate_extension_d
        if (ext.overrun() || aspectCode > 4) return false;
        f.codec = Codec::Mpeg2Video;
        // Code 1 means square samples, so the display ratio is that of the frame size. The other
        // codes name the display ratio directly, whatever the size: 720 by 576 with code 3 is
        // 16/9. Codes above 4 were refused above.
        switch (aspectCode) {
            case 1:
                setRatio(f.aspectNum, f.aspectDen, width, height);
                break;
            case 2:
                setRatio(f.aspectNum, f.aspectDen, 4, 3);
                break;
            case 3:
                setRatio(f.aspectNum, f.aspectDen, 16, 9);
                break;
            default:
                setRatio(f.aspectNum, f.aspectDen, 221, 100);
                break;
        }
        // All ones: the bit rate is not given (variable, or not measured).
        f.bitRate = bitRate == 0x3FFFF ? 0 : bitRate * 400;
    } else {
        f.codec = Codec::Mpeg1Video;
        // The display is width pels of 1/aspect the height of a pel.
        setRatio(f.aspectNum, f.aspectDen, width * 10000, height * kMpeg1PelAspect[aspectCode]);
        // The field counts units of 400 bit/s, so 2875 stands for 1150000 bit/s.
        f.bitRate = bitRateValue == 0x3FFFF ? 0 : std::uint64_t{bitRateValue} * 400;  // all ones: variable
    }
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    setRatio(f.frameRateNum, f.frameRateDen, rateNum, rateDen);
    format = f;
    return true;
}

// --- MPEG audio ------------------------------------------------------------

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][bitrate_index]
constexpr int kMpegAudioBitRates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// In the order of the header's rate index. The lower versions use half or a quarter of these, so
// 48000 becomes 24000 for version 2 and 12000 for version 25.
constexpr int kMpeg1SampleRates[3] = {44100, 48000, 32000};

struct MpegAudioHeader {
    int version;  // 1, 2 or 25
    int layer;
    int sampleRate;
    int bitRate;  // bit/s
    int mode;
    std::size_t frameBytes;
};

// Takes no size, so the caller must have checked that four bytes are there. The header is filled
// in after the reserved values are excluded, which also keeps the table indexes below within
// range.
bool parseMpegAudioHeader(const std::uint8_t* p, MpegAudioHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;  // syncword
    const int versionBits = (p[1] >> 3) & 3;                  // ID and the MPEG-2.5 bit
    const int layerBits = (p[1] >> 1) & 3;
    const int bitRateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3 ||
        (p[3] & 3) == 2)  // reserved values; free format (index 0) has no frame length to check
        return false;
    // The version bits 3, 2 and 0 mean MPEG-1, 2 and 2.5, and layer bits count down, so 3 is Layer
    // I. The value 1 for the version and 0 for the layer have been refused.
    h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
    h.layer = 4 - layerBits;
    h.sampleRate = kMpeg1SampleRates[rateIndex] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
    h.bitRate = kMpegAudioBitRates[h.version == 1 ? 0 : 1][h.layer - 1][bitRateIndex] * 1000;
    h.mode = p[3] >> 6;
    if (h.layer == 1)
        h.frameBytes = static_cast<std::size_t>((12 * h.bitRate / h.sampleRate + padding) * 4);
    else if (h.layer == 3 && h.version != 1)
        h.frameBytes = static_cast<std::size_t>(72 * h.bitRate / h.sampleRate + padding);
    else
        h.frameBytes = static_cast<std::size_t>(144 * h.bitRate / h.sampleRate + padding);
    return true;
}

// --- AC-3 and E-AC-3 -------------------------------------------------------

constexpr int kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int kAc3SampleRates[3] = {48000, 44100, 32000};
constexpr int kAc3FrontRear[8] = {2, 1, 2, 3, 3, 4, 4, 5};  // channels by acmod
constexpr const char* kAc3Layouts[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
// The number of 256-sample blocks in a frame by numblkscod.
constexpr int kEac3Blocks[4] = {1, 2, 3, 6};

// Serves both formats, because bsid sits in the same bits of byte 5 in each: up to 10 is read as
// AC-3 and 11 to 16 as E-AC-3. The 8 bytes demanded at the start cover the fields read in either
// branch, so neither tests for an overrun.
bool parseAc3Frame(const std::uint8_t* p, std::size_t available, StreamFormat& f, std::size_t& frameBytes) {
    if (available < 8 || p[0] != 0x0B || p[1] != 0x77) return false;  // syncword
    const std::uint32_t bsid = p[5] >> 3;
    if (bsid <= 10) {
        HeaderBits bits(p + 4, available - 4);
        const std::uint32_t fscod = bits.read(2);
        const std::uint32_t frmsizecod = bits.read(6);
        bits.skip(5 + 3);  // bsid, bsmod
        const std::uint32_t acmod = bits.read(3);
        // These fields are present or absent depending on acmod, and a wrong skip would put lfeon
        // on another bit. For 3/2 (acmod 7) both mix levels are passed, 4 bits; for 2/0 (acmod 2)
        // the surround mode alone.
        if ((acmod & 1) != 0 && acmod != 1) bits.skip(2);  // cmixlev
        if ((acmod & 4) != 0) bits.skip(2);                // surmixlev
        if (acmod == 2) bits.skip(2);                      // dsurmod
        const bool lfeon = bits.read(1) != 0;
        if (fscod == 3 || frmsizecod > 37) return false;
        // Two neighbouring size codes share a bit rate, so the lowest bit is dropped for the
        // table. The limit of 37 above keeps the index at 18 or less.
        const int kbps = kAc3BitRates[frmsizecod >> 1];
        const int sampleRate = kAc3SampleRates[fscod];
        // 1536 samples a frame, in 16-bit words; 44.1 kHz frames alternate in size.
        std::size_t words = static_cast<std::size_t>(kbps * 1000 * 96 / sampleRate);
        // At 384 kbit/s and 44.1 kHz the division gives 835 words, and the odd code stands for
        // 836. At 48 kHz it comes out even: 768 words, or 1536 bytes.
        if (fscod == 1) words += frmsizecod & 1;
        frameBytes = words * 2;
        f = StreamFormat{};
        f.codec = Codec::Ac3;
        f.sampleRate = sampleRate;
        f.bitRate = static_cast<std::uint64_t>(kbps) * 1000;
        f.lfe = lfeon;
        f.channels = kAc3FrontRear[acmod] + (lfeon ? 1 : 0);
        setLayout(f, kAc3Layouts[acmod]);
        return true;
    }
    if (bsid > 16) return false;
    // Starts right after the sync word, since E-AC-3 has no checksum there; the AC-3 branch begins
    // two bytes later.
    HeaderBits bits(p + 2, available - 2);
    const std::uint32_t strmtyp = bits.read(2);
    bits.skip(3);  // substreamid
    const std::uint32_t frmsiz = bits.read(11);
    const std::uint32_t fscod = bits.read(2);
    int sampleRate;
    int blocks = 6;
    // This code selects the half rates, 24000, 22050 and 16000. Such frames have no numblkscod
    // field and keep the six blocks set above.
    if (fscod == 3) {
        const std::uint32_t fscod2 = bits.read(2);
        if (fscod2 == 3) return false;
        sampleRate = kAc3SampleRates[fscod2] / 2;
    } else {
        sampleRate = kAc3SampleRates[fscod];
        blocks = kEac3Blocks[bits.read(2)];  // numblkscod
    }
    const std::uint32_t acmod = bits.read(3);
    const bool lfeon = bits.read(1) != 0;
    if (strmtyp == 3 || frmsiz < 2) return false;
    // The field holds the number of 16-bit words minus one, so 383 means 768 bytes.
    frameBytes = (frmsiz + 1) * 2;
    f = StreamFormat{};
    f.codec = Codec::Eac3;
    f.sampleRate = sampleRate;
    // The bit rate is not in the header but follows from the frame's size and duration: 768 bytes
    // in 6 blocks at 48 kHz give 768 * 8 * 48000 / 1536 = 192000 bit/s. Where frames vary in size
    // it is the rate of this one.
    f.bitRate = static_cast<std::uint64_t>(frameBytes) * 8 * static_cast<std::uint64_t>(sampleRate) /
                static_cast<std::uint64_t>(blocks * 256);
    f.lfe = lfeon;
    f.channels = kAc3FrontRear[acmod] + (lfeon ? 1 : 0);
    setLayout(f, kAc3Layouts[acmod]);
    return true;
}

// --- DTS -------------------------------------------------------------------

constexpr int kDtsSampleRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                     44100, 0,    0,     12000, 24000, 48000, 0,     0};
// The last three codes have no fixed rate here and yield 0, the value the video readers also use
// for a rate that is not given.
constexpr int kDtsBitRates[32] = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                                  256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                                  896000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                                  1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};
// Channels by AMODE (0 to 15; higher values are user-defined).
constexpr int kDtsChannels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
// From AMODE 10 on there is no text, and parseDtsFrame() then leaves the layout at its default.
constexpr const char* kDtsLayouts[16] = {"1/0", "1+1", "2/0", "2/0", "2/0", "3/0", "2/1", "3/1",
                                         "2/2", "3/2", "",    "",    "",    "",    "",    ""};

// Accepts the sync word in this one byte order. The 12 bytes demanded hold the fields up to LFF,
// so no overrun test is needed.
bool parseDtsFrame(const std::uint8_t* p, std::size_t available, StreamFormat& f, std::size_t& frameBytes) {
    if (available < 12 || p[0] != 0x7F || p[1] != 0xFE || p[2] != 0x80 || p[3] != 0x01) return false;
    HeaderBits bits(p + 4, available - 4);
    bits.skip(1 + 5 + 1);                      // FTYPE, SHORT, CPF
    const std::uint32_t nblks = bits.read(7);  // NBLKS
    const std::uint32_t fsize = bits.read(14);
    const std::uint32_t amode = bits.read(6);
    const std::uint32_t sfreq = bits.read(4);
    const std::uint32_t rate = bits.read(5);
    bits.skip(1 + 1 + 1 + 1 + 1 + 3 + 1 +
              1);  // FixedBit, DYNF, TIMEF, AUXF, HDCD, EXT_AUDIO_ID, EXT_AUDIO, ASPF
    const std::uint32_t lff = bits.read(2);
    // The limits refuse a sync word that turned up by chance. They also run before the channel
    // tables are indexed, which have entries for AMODE up to 15 while the field goes to 63.
    if (nblks < 5 || fsize < 95 || amode > 15 || kDtsSampleRates[sfreq] == 0) return false;
    // The field is the frame's length minus one, so 1005 means 1006 bytes.
    frameBytes = fsize + 1;
    f = StreamFormat{};
    f.codec = Codec::Dts;
    f.sampleRate = kDtsSampleRates[sfreq];
    f.bitRate = static_cast<std::uint64_t>(kDtsBitRates[rate]);
    f.lfe = lff == 1 || lff == 2;
    f.channels = kDtsChannels[amode] + (f.lfe ? 1 : 0);
    if (kDtsLayouts[amode][0] != '\0') setLayout(f, kDtsLayouts[amode]);
    return true;
}

// --- AAC -------------------------------------------------------------------

constexpr int kAacSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};
constexpr int kAacChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};  // by channel_configuration

bool parseAdtsFrame(const std::uint8_t* p, std::size_t available, StreamFormat& f, std::size_t& frameBytes) {
    // The mask leaves out the ID bit and the protection bit, so MPEG-2 and MPEG-4 frames pass with
    // or without a CRC.
    if (available < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;  // syncword, layer 00
    const int rateIndex = (p[2] >> 2) & 0xF;
    // The three bits of the channel configuration straddle two bytes. The value 0 names no channel
    // count and gives 0 channels; 7 stands for 8 channels.
    const int channelConfiguration = ((p[2] & 1) << 2) | (p[3] >> 6);
    // The 13 bits of the length lie in three bytes as 2, 8 and 3 bits. Low bits 0, then 0x2E and
    // 0x80, give 46 * 8 + 4 = 372. The length includes the header, so anything under 7 is refused
    // below.
    frameBytes = (static_cast<std::size_t>(p[3] & 3) << 11) | (static_cast<std::size_t>(p[4]) << 3) |
                 (static_cast<std::size_t>(p[5]) >> 5);  // aac_frame_length
    if (kAacSampleRates[rateIndex] == 0 || frameBytes < 7) return false;
    f = StreamFormat{};
    f.codec = Codec::Aac;
    f.mpegVersion = (p[1] & 0x08) != 0 ? 2 : 4;  // ID
    f.sampleRate = kAacSampleRates[rateIndex];
    f.channels = kAacChannels[channelConfiguration];
    return true;
}

// The LOAS AudioSyncStream frame at p: 11-bit sync 0x2B7, 13-bit length.
bool isLoasFrame(const std::uint8_t* p, std::size_t available, std::size_t& frameBytes) {
    if (available < 3 || p[0] != 0x56 || (p[1] & 0xE0) != 0xE0) return false;
    // The length field leaves out the 3 bytes of sync and length, so they are added: 56 E1 00 is a
    // frame of 256 + 3 = 259 bytes.
    frameBytes = 3 + ((static_cast<std::size_t>(p[1] & 0x1F) << 8) | p[2]);
    return true;
}

// The AudioSpecificConfig of a StreamMuxConfig at the start of an
// AudioMuxElement, when the element carries one of audioMuxVersion 0.
bool readLatmConfig(const std::uint8_t* p, std::size_t size, StreamFormat& f) {
    HeaderBits bits(p, size);
    // A set bit means that the frame relies on a configuration sent earlier and has none of its
    // own; readLatm() then looks into the next frame.
    if (bits.read(1) != 0) return false;  // useSameStreamMux
    if (bits.read(1) != 0) return false;  // audioMuxVersion
    bits.skip(1 + 6 + 4 + 3);             // allStreamsSameTimeFraming, numSubFrames, numProgram, numLayer
    std::uint32_t objectType = bits.read(5);
    // Object type 31 is an escape to six more bits. They have to be consumed, or the rate index
    // would be taken from the wrong place.
    if (objectType == 31) objectType = 32 + bits.read(6);
    const std::uint32_t rateIndex = bits.read(4);
    // Index 15 is followed by the rate itself in 24 bits. The reserved indexes 13 and 14 give 0
    // and are refused after the channel field has been read.
    const int sampleRate = rateIndex == 15 ? static_cast<int>(bits.read(24)) : kAacSampleRates[rateIndex];
    const std::uint32_t channelConfiguration = bits.read(4);
    if (bits.overrun() || objectType == 0 || sampleRate == 0) return false;
    f.sampleRate = sampleRate;
    f.channels = channelConfiguration < 8 ? kAacChannels[channelConfiguration] : 0;
    return true;
}

// --- H.264 and HEVC --------------------------------------------------------

// The NAL unit from `at` to the next start code, emulation prevention bytes removed.
std::vector<std::uint8_t> rbsp(const std::uint8_t* data, std::size_t size, std::size_t at,
                               std::size_t limit) {
    std::vector<std::uint8_t> out;
    int zeros = 0;
    for (std::size_t i = at; i < size && out.size() < limit; ++i) {
        const std::uint8_t b = data[i];
        // An encoder puts a 3 after two zeros to keep start codes out of the payload, so 00 00 03
        // 01 has to be read as 00 00 01. Left in, it would shift the fields behind it by eight
        // bits.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        // The two zeros before this byte have already been copied and stay at the end of the
        // result, which does no harm as the parsers read from the front.
        if (zeros >= 2 && b <= 1) break;  // the next start code
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// Profiles whose parameter set carries the chroma format, bit depths and scaling lists. A profile
// missing here would have those fields read as something else.
bool isH264HighProfile(std::uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

bool isH264Profile(std::uint32_t profile) {
    return profile == 66 || profile == 77 || profile == 88 || isH264HighProfile(profile);
}

// Passes over a list without keeping it. Once next is 0 the remaining entries repeat the last
// value and take no bits: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and nothing further
// is read for that list.
void skipScalingList(HeaderBits& bits, int entries) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < entries && !bits.overrun(); ++j) {
        if (next != 0) next = (last + bits.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// vui_parameters() of H.264 (E.1.1) up to its timing information: the frame
// rate, time_scale / (2 * num_units_in_tick), when it is there.
void readH264VuiTiming(HeaderBits& bits, StreamFormat& f) {
    // The optional parts have no lengths, so the way to the timing fields is to read each flag in
    // order and skip what it announces. The value 255 means that an explicit sample width and
    // height follow.
    if (bits.read(1) != 0 && bits.read(8) == 255) bits.skip(16 + 16);  // aspect_ratio_idc, sar_width/height
    if (bits.read(1) != 0) bits.skip(1);                               // overscan_appropriate_flag
    if (bits.read(1) != 0) {                                           // video_signal_type_present_flag
        bits.skip(3 + 1);                                              // video_format, video_full_range_flag
        if (bits.read(1) != 0) bits.skip(8 + 8 + 8);                   // colour_description
    }
    if (bits.read(1) != 0) {  // chroma_loc_info_present_flag
        bits.ue();
        bits.ue();
    }
    if (bits.read(1) == 0) return;  // timing_info_present_flag
    const std::uint64_t unitsInTick = std::uint64_t{bits.read(16)} << 16 | bits.read(16);
    const std::uint64_t timeScale = std::uint64_t{bits.read(16)} << 16 | bits.read(16);
    // A rate above 300 fps is no frame rate: without fixed_frame_rate_flag
    // the ticks may only bound the timestamps' resolution (a segmenter's
    // 2 MHz clock).
    if (bits.overrun() || unitsInTick == 0 || timeScale == 0 || timeScale > unitsInTick * 2 * 300) return;
    // A frame lasts two ticks, so 60000 ticks a second in units of 1001 are 60000 / 2002, reduced
    // to 30000/1001.
    setRatio(f.frameRateNum, f.frameRateDen, static_cast<long long>(timeScale),
             static_cast<long long>(unitsInTick * 2));
}

// seq_parameter_set_rbsp() up to the frame cropping fields: the syntax table
// of ITU-T H.264 7.3.2.1.1 field by field, which its complexity follows.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool parseH264Sps(const std::vector<std::uint8_t>& sps, StreamFormat& f) {
    // The bytes begin after the one-byte NAL header, unlike those for parseHevcSps(), which still
    // contain theirs.
    HeaderBits bits(sps.data(), sps.size());
    const std::uint32_t profile = bits.read(8);                   // profile_idc
    bits.skip(8 + 8);                                             // constraint_set flags, level_idc
    if (!isH264Profile(profile) || bits.ue() > 31) return false;  // seq_parameter_set_id
    // Profiles without the field have 4:2:0 chroma; the cropping units below depend on this value.
    std::uint32_t chroma = 1;
    if (isH264HighProfile(profile)) {
        chroma = bits.ue();  // chroma_format_idc
        if (chroma > 3) return false;
        if (chroma == 3) bits.skip(1);  // separate_colour_plane_flag
        bits.ue();                      // bit_depth_luma_minus8
        bits.ue();                      // bit_depth_chroma_minus8
        bits.skip(1);                   // qpprime_y_zero_transform_bypass_flag
        if (bits.read(1) != 0) {        // seq_scaling_matrix_present_flag
            // There are 8 lists, or 12 with 4:4:4 chroma; the first six have 16 entries and the
            // rest 64.
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (bits.read(1) != 0) skipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    if (bits.ue() > 12) return false;  // log2_max_frame_num_minus4
    const std::uint32_t pocType = bits.ue();
    if (pocType == 0) {
        bits.ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        bits.skip(1);  // delta_pic_order_always_zero_flag
        bits.se();     // offset_for_non_ref_pic
        bits.se();     // offset_for_top_to_bottom_field
        const std::uint32_t cycle = bits.ue();
        // Bounds the loop that follows, which a damaged count could otherwise keep running for
        // billions of rounds.
        if (cycle > 255) return false;
        for (std::uint32_t i = 0; i < cycle; ++i) bits.se();
    } else if (pocType > 2) {
        return false;
    }
    bits.ue();     // max_num_ref_frames
    bits.skip(1);  // gaps_in_frame_num_value_allowed_flag
    const long long widthMbs = static_cast<long long>(bits.ue()) + 1;
    const long long heightMapUnits = static_cast<long long>(bits.ue()) + 1;
    const std::uint32_t frameMbsOnly = bits.read(1);
    if (frameMbsOnly == 0) bits.skip(1);  // mb_adaptive_frame_field_flag
    bits.skip(1);                         // direct_8x8_inference_flag
    long long cropX = 0;
    long long cropY = 0;
    if (bits.read(1) != 0) {  // frame_cropping_flag
        const long long unitX = chroma == 1 || chroma == 2 ? 2 : 1;
        // Cropping is counted in chroma samples, and doubled again when a map unit covers two
        // fields. A progressive 4:2:0 picture of 68 units is 1088 lines, and a crop of 4 takes off
        // 2 * 4, leaving 1080. Coded as 34 units with fields, a crop of 2 takes off 4 * 2 and
        // gives the same.
        const long long unitY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
        cropX = unitX * (static_cast<long long>(bits.ue()) + bits.ue());
        cropY = unitY * (static_cast<long long>(bits.ue()) + bits.ue());
    }
    const long long width = widthMbs * 16 - cropX;
    const long long height = (2 - frameMbsOnly) * heightMapUnits * 16 - cropY;
    // Fields read as zeros past the end could still form a believable size, so the overrun is
    // tested before the size is stored.
    if (bits.overrun() || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    // Read after the size has been accepted: a VUI part that is cut short or implausible costs the
    // frame rate and not the whole parameter set.
    if (bits.read(1) != 0) readH264VuiTiming(bits, f);  // vui_parameters_present_flag
    return true;
}

// seq_parameter_set_rbsp() of H.265 up to the conformance window.
bool parseHevcSps(const std::vector<std::uint8_t>& sps, StreamFormat& f) {
    HeaderBits bits(sps.data(), sps.size());
    // readHevc() passes the unit with its two header bytes, which are skipped here.
    bits.skip(16);                                 // nal_unit_header
    bits.skip(4);                                  // sps_video_parameter_set_id
    const std::uint32_t subLayers = bits.read(3);  // sps_max_sub_layers_minus1
    bits.skip(1);                                  // sps_temporal_id_nesting_flag
    bits.skip(88 + 8);  // profile_tier_level: general profile fields, general_level_idc
    // subLayers comes from three bits and is at most 7, so eight entries are enough.
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        profilePresent[i] = bits.read(1) != 0;
        levelPresent[i] = bits.read(1) != 0;
    }
    // With at least one sub-layer the flags are filled up to eight pairs: for 2 sub-layers 4 bits
    // were read and 12 are skipped, 16 in total. With none the padding is absent as well.
    if (subLayers > 0) bits.skip(2 * (8 - subLayers));  // reserved_zero_2bits
    // The flags for the sub-layers stand together ahead of their data, which is why a second loop
    // is needed.
    for (std::uint32_t i = 0; i < subLayers; ++i) {
        if (profilePresent[i]) bits.skip(88);
        if (levelPresent[i]) bits.skip(8);
    }
    if (bits.ue() > 15) return false;  // sps_seq_parameter_set_id
    const std::uint32_t chroma = bits.ue();
    if (chroma > 3) return false;
    if (chroma == 3) bits.skip(1);  // separate_colour_plane_flag
    long long width = bits.ue();    // pic_width_in_luma_samples
    long long height = bits.ue();   // pic_height_in_luma_samples
    if (bits.read(1) != 0) {        // conformance_window_flag
        const long long unitX = chroma == 1 || chroma == 2 ? 2 : 1;
        const long long unitY = chroma == 1 ? 2 : 1;
        // The size is given in samples here and not in macroblocks, so only the window has to be
        // scaled. With 4:2:0 chroma a height of 1088 and a bottom offset of 4 give 1088 - 2 * 4 =
        // 1080.
        width -= unitX * (static_cast<long long>(bits.ue()) + bits.ue());
        height -= unitY * (static_cast<long long>(bits.ue()) + bits.ue());
    }
    if (bits.overrun() || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    return true;
}

// Caps the copy that rbsp() makes, which could otherwise run through the buffer when no further
// start code follows.
constexpr std::size_t kParameterSetLimit = 4096;

// Two frames in a row of a frame-based audio format, the first at or after 0.
template <typename ParseFrame>
bool findTwoFrames(const std::uint8_t* data, std::size_t size, StreamFormat& format, ParseFrame parse) {
    for (std::size_t at = 0; at + 4 <= size; ++at) {
        StreamFormat first;
        std::size_t frameBytes = 0;
        if (!parse(data + at, size - at, first, frameBytes)) continue;
        // A frame that reaches the end of the data leaves nothing to confirm it with. The search
        // goes on with the next byte, because the length may come from a chance sync word and a
        // real frame may lie within it.
        if (at + frameBytes >= size) continue;
        StreamFormat second;
        std::size_t secondBytes = 0;
        // Codec and sample rate have to agree, while bit rate and channels may change from frame
        // to frame.
        if (!parse(data + at + frameBytes, size - at - frameBytes, second, secondBytes) ||
            second.codec != first.codec || second.sampleRate != first.sampleRate)
            continue;
        first.headerOffset = at;
        format = first;
        return true;
    }
    return false;
}

}  // namespace

const char* codecName(Codec codec) {
    switch (codec) {
        case Codec::Mpeg1Video:
            return "mpeg1video";
        case Codec::Mpeg2Video:
            return "mpeg2video";
        case Codec::H264:
            return "h264";
        case Codec::Hevc:
            return "hevc";
        case Codec::Mp1:
            return "mp1";
        case Codec::Mp2:
            return "mp2";
        case Codec::Mp3:
            return "mp3";
        case Codec::Aac:
            return "aac";
        case Codec::AacLatm:
            return "aac_latm";
        case Codec::Ac3:
            return "ac3";
        case Codec::Eac3:
            return "eac3";
        case Codec::Dts:
            return "dts";
        case Codec::PcmDvd:
            return "pcm_dvd";
        case Codec::PcmBluray:
            return "pcm_bluray";
        case Codec::TrueHd:
            return "truehd";
        case Codec::S302m:
            return "s302m";
        case Codec::Unknown:
            break;
    }
    return "unknown";
}

bool isVideoCodec(Codec codec) {
    return codec == Codec::Mpeg1Video || codec == Codec::Mpeg2Video || codec == Codec::H264 ||
           codec == Codec::Hevc;
}

// Whatever is known and not listed as video counts as audio, so a new video codec must be added to
// isVideoCodec().
bool isAudioCodec(Codec codec) { return codec != Codec::Unknown && !isVideoCodec(codec); }

bool readMpegVideo(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    for (std::size_t at = nextStartCode(data, size, 0); at != kNotFound && at < size;
         at = nextStartCode(data, size, at)) {
        // A start code of another type or a header that fails its checks does not end the search.
        // The offset after the prefix is where the next search begins, so the loop moves forward
        // each time.
        if (data[at] == kSequenceHeaderCode && readMpegVideoAt(data, size, at + 1, format)) return true;
    }
    return false;
}

bool readMpegAudio(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    for (std::size_t at = 0; at + 4 <= size; ++at) {
        MpegAudioHeader first;
        if (!parseMpegAudioHeader(data + at, first)) continue;
        const std::size_t next = at + first.frameBytes;
        MpegAudioHeader second;
        // The second header has to lie within the data and agree in version, layer and sample
        // rate. The bit rate is left out of the comparison, since it may vary between frames.
        if (next + 4 > size || !parseMpegAudioHeader(data + next, second) ||
            second.version != first.version || second.layer != first.layer ||
            second.sampleRate != first.sampleRate)
            continue;
        StreamFormat f;
        f.codec = first.layer == 1 ? Codec::Mp1 : first.layer == 2 ? Codec::Mp2 : Codec::Mp3;
        f.headerOffset = at;
        f.mpegVersion = first.version;
        f.layer = first.layer;
        f.sampleRate = first.sampleRate;
        f.bitRate = static_cast<std::uint64_t>(first.bitRate);
        // Mode 3 is a single channel. Mode 2 holds two independent channels, so it counts as two
        // but is shown as "1+1" and not as stereo.
        f.channels = first.mode == 3 ? 1 : 2;
        setLayout(f, first.mode == 3 ? "1/0" : first.mode == 2 ? "1+1" : "2/0");
        format = f;
        return true;
    }
    return false;
}

bool readAc3(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    // Finds E-AC-3 as well, since the frame parser handles both. The codec check in
    // findTwoFrames() keeps a frame of one from being confirmed by a frame of the other.
    return findTwoFrames(data, size, format, parseAc3Frame);
}

bool readDts(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    return findTwoFrames(data, size, format, parseDtsFrame);
}

bool readAdts(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    return findTwoFrames(data, size, format, parseAdtsFrame);
}

bool readLatm(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    for (std::size_t at = 0; at + 3 <= size; ++at) {
        std::size_t frameBytes = 0;
        std::size_t secondBytes = 0;
        // Two frames in a row are demanded, as with the other audio formats; the sync pattern is
        // 11 bits long and turns up by chance.
        if (!isLoasFrame(data + at, size - at, frameBytes) || at + frameBytes >= size ||
            !isLoasFrame(data + at + frameBytes, size - at - frameBytes, secondBytes))
            continue;
        StreamFormat f;
        f.codec = Codec::AacLatm;
        f.headerOffset = at;
        // The first of the frames that follow one another from here to carry a StreamMuxConfig.
        for (std::size_t frame = at, bytes = frameBytes; frame + bytes <= size;) {
            // The element starts after the 3 bytes of sync and length. The loop moves by at least
            // those 3 bytes, and at the end of the data isLoasFrame() sees too few bytes and stops
            // it.
            if (readLatmConfig(data + frame + 3, bytes - 3, f)) break;
            frame += bytes;
            if (!isLoasFrame(data + frame, size - frame, bytes)) break;
        }
        // Success does not depend on a configuration: if none was found, the codec is reported
        // while sample rate and channels keep their defaults.
        format = f;
        return true;
    }
    return false;
}

bool readH264(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    StreamFormat f;
    bool haveSps = false;
    for (std::size_t at = nextStartCode(data, size, 0); at != kNotFound && at < size;
         at = nextStartCode(data, size, at)) {
        const std::uint8_t header = data[at];  // forbidden_zero_bit, nal_ref_idc, nal_unit_type
        if ((header & 0x80) != 0) continue;
        const int type = header & 0x1F;
        // The first parameter set that parses is kept and later ones are ignored. One that fails
        // leaves both the flag and the format untouched, so a later one can still serve.
        if (type == 7 && !haveSps) {
            if (parseH264Sps(rbsp(data, size, at + 1, kParameterSetLimit), f)) {
                haveSps = true;
                // Includes the extra zero of a four-byte start code. For 00 00 00 01 at the start
                // of the data `at` is 4 and the offset 0; for 00 00 01 it is 3 and the offset is
                // again 0.
                f.headerOffset = at >= 4 && data[at - 4] == 0 ? at - 4 : at - 3;
            }
        } else if (type == 8 && haveSps) {
            // The picture parameter set is the second sign. A sequence parameter set alone is not
            // accepted, and the function ends with false.
            f.codec = Codec::H264;
            format = f;
            return true;
        }
    }
    return false;
}

bool readHevc(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    constexpr int kVps = 32;
    constexpr int kSps = 33;
    constexpr int kPps = 34;
    StreamFormat f;
    bool haveVps = false;
    bool haveSps = false;
    for (std::size_t at = nextStartCode(data, size, 0); at != kNotFound && at + 1 < size;
         at = nextStartCode(data, size, at)) {
        // forbidden_zero_bit, nal_unit_type 6, nuh_layer_id 6, nuh_temporal_id_plus1 3
        if ((data[at] & 0x81) != 0 || (data[at + 1] & 0xF8) != 0 || (data[at + 1] & 7) == 0) continue;
        // The type is in the middle six bits of the first byte, so 0x40, 0x42 and 0x44 are 32, 33
        // and 34, the three types wanted here in that order.
        const int type = (data[at] >> 1) & 0x3F;
        if (type == kVps && !haveVps) {
            haveVps = true;
            // The stream is taken to begin at its video parameter set, so the offset is set here
            // and not at the sequence parameter set.
            f.headerOffset = at >= 4 && data[at - 4] == 0 ? at - 4 : at - 3;
        } else if (type == kSps && haveVps && !haveSps) {
            // The flag takes the parser's result, so after a damaged set the next one is tried.
            haveSps = parseHevcSps(rbsp(data, size, at, kParameterSetLimit), f);
        } else if (type == kPps && haveSps) {
            f.codec = Codec::Hevc;
            format = f;
            return true;
        }
    }
    return false;
}

bool readBlurayLpcm(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    LpcmFormat lpcm;
    // The header has no sync word to search for, so the data must begin with it. The size is
    // tested first because the header parser is given none.
    if (size < 4 || !parseBlurayLpcmHeader(data, lpcm)) return false;
    StreamFormat f;
    f.codec = Codec::PcmBluray;
    f.sampleRate = static_cast<int>(lpcm.sampleRate);
    f.channels = lpcm.channels;
    f.bitsPerSample = lpcm.bitsPerSample;
    f.lfe = (lpcm.channelMask & kSpeakerLowFrequency) != 0;
    // Counts what the stream stores rather than what is heard: 24 bits a sample unless the
    // container width is 16, and the stream's channel count, which may differ from the audible
    // one. Two channels of 24 bits at 48 kHz give 2304000 bit/s.
    f.bitRate = static_cast<std::uint64_t>(lpcm.sampleRate) *
                static_cast<std::uint64_t>(wavContainerBits(lpcm) == 16 ? 16 : 24) *
                static_cast<std::uint64_t>(blurayStreamChannels(lpcm));
    format = f;
    return true;
}

bool readTrueHd(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    // audio_sampling_frequency 4 in the byte after the sync: 48, 96, 192 kHz, or 44.1, 88.2, 176.4.
    constexpr int kRates[16] = {48000, 96000, 192000, 0, 0, 0, 0, 0, 44100, 88200, 176400};
    for (std::size_t at = 0; at + 9 <= size; ++at) {
        // The sync word stands 4 bytes into the unit, so `at` is the start of the unit and becomes
        // the header's offset. The loop bound of 9 bytes covers the rate byte behind the sync.
        if (data[at + 4] != 0xF8 || data[at + 5] != 0x72 || data[at + 6] != 0x6F || data[at + 7] != 0xBA)
            continue;
        const int rate = kRates[data[at + 8] >> 4];
        // Codes without a rate, such as 3 or 15, are refused and the search continues. There is no
        // second frame to confirm the match, so this and the sync word are the whole check.
        if (rate == 0) continue;
        StreamFormat f;
        f.codec = Codec::TrueHd;
        f.headerOffset = at;
        f.sampleRate = rate;
        format = f;
        return true;
    }
    return false;
}

bool readSmpte302m(const std::uint8_t* data, std::size_t size, StreamFormat& format) {
    if (size < 4 || (data[3] & 0x30) == 0x30) return false;  // bits_per_sample 3 is reserved
    StreamFormat f;
    f.codec = Codec::S302m;
    f.sampleRate = 48000;
    // The two top bits count pairs of channels beyond the first, so 0 to 3 give 2, 4, 6 and 8.
    f.channels = (data[2] >> 6) * 2 + 2;
    // The codes 0, 1 and 2 give 16, 20 and 24 bits. With 2 channels of 16 bits the rate below is
    // 48000 * 2 * 20 = 1920000 bit/s.
    f.bitsPerSample = 16 + 4 * ((data[3] >> 4) & 3);
    // Each pair of samples with its 4 AES3 bits per sample.
    f.bitRate = std::uint64_t{48000} * static_cast<std::uint64_t>(f.channels * (f.bitsPerSample + 4));
    format = f;
    return true;
}

// Returns a default StreamFormat when nothing matches, so callers have to look at the codec. The
// hint decides who goes first; in the wide scope a wrong hint does not prevent the right answer.
StreamFormat probeStreamFormat(const std::uint8_t* data, std::size_t size, FormatHint hint,
                               ProbeScope scope) {
    using Reader = bool (*)(const std::uint8_t*, std::size_t, StreamFormat&);
    Reader expected = nullptr;
    switch (hint) {
        case FormatHint::MpegVideo:
            expected = readMpegVideo;
            break;
        case FormatHint::MpegAudio:
            expected = readMpegAudio;
            break;
        case FormatHint::Ac3:
            expected = readAc3;
            break;
        case FormatHint::Dts:
            expected = readDts;
            break;
        case FormatHint::H264:
            expected = readH264;
            break;
        case FormatHint::Hevc:
            expected = readHevc;
            break;
        case FormatHint::Adts:
            expected = readAdts;
            break;
        case FormatHint::Latm:
            expected = readLatm;
            break;
        case FormatHint::BlurayLpcm:
            expected = readBlurayLpcm;
            break;
        case FormatHint::TrueHd:
            expected = readTrueHd;
            break;
        case FormatHint::Smpte302m:
            expected = readSmpte302m;
            break;
        case FormatHint::None:
            break;
    }
    StreamFormat format;
    if (expected != nullptr && expected(data, size, format)) return format;
    // In this scope the hint is binding: with no reader for it, or one that fails, the fallback
    // readers are not tried.
    if (scope == ProbeScope::Expected) return StreamFormat{};
    // Video first: its start codes are the most distinctive, and an elementary
    // video stream can hold by chance what looks like two audio frames.
    const Reader all[] = {readMpegVideo, readH264,      readHevc, readAc3,
                          readDts,       readMpegAudio, readAdts, readLatm};
    // Blu-ray LPCM, TrueHD and S302M are not in the list and can be reached through their hints
    // alone. readSmpte302m(), for one, refuses little more than one reserved value and would
    // accept almost any data.
    for (Reader reader : all)
        if (reader != expected && reader(data, size, format)) return format;
    return StreamFormat{};
}

// Works from the three parameter bytes without touching the samples. If they are not valid the
// codec stays at its default.
StreamFormat readLpcmParameters(const std::uint8_t parameters[3]) {
    // The WAV writer's reading of the same three bytes.
    LpcmFormat lpcm;
    StreamFormat f;
    if (!parseDvdLpcmParameters(parameters, lpcm)) return f;
    f.codec = Codec::PcmDvd;
    f.bitsPerSample = lpcm.bitsPerSample;
    f.sampleRate = static_cast<int>(lpcm.sampleRate);
    f.channels = lpcm.channels;
    // The plain product of rate, sample width and channels: 48000 * 16 * 2 is 1536000 bit/s.
    f.bitRate =
        static_cast<std::uint64_t>(f.sampleRate) * static_cast<std::uint64_t>(f.bitsPerSample * f.channels);
    return f;
}

}  // namespace tollvik
