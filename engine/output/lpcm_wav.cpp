/*
 * Turns DVD and Blu-ray LPCM into WAV. A header parser fills an LpcmFormat, which sizes both the
 * WAV header and the converter's units. Stream bytes then pass through LpcmToWav, which converts
 * whole units and holds the remainder for the next chunk, and WavFileWriter appends the result to
 * its file. The calls go open(), write() as often as needed, then finish(), which replaces the
 * placeholder header with one of the same length. If writing breaks off, finishCutWav() works the
 * sizes out from the file's length instead.
 */
#include "output/lpcm_wav.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "io/file_io.h"

namespace tollvik {

namespace {

// DVD parameter byte 1: quantization_word_length 2, audio_sampling_frequency 2,
// reserved 1, number_of_audio_channels 3.
constexpr int kDvdBits[4] = {16, 20, 24, 0};
constexpr std::uint32_t kDvdRates[4] = {48000, 96000, 44100, 32000};

constexpr std::uint32_t kStereo = kSpeakerFrontLeft | kSpeakerFrontRight;
// For six channels DVD gets the surrounds at the back positions, while the Blu-ray 5.1 entry below
// uses the side positions, so the two masks differ for the same channel count.
constexpr std::uint32_t kFiveOneBack =
    kStereo | kSpeakerFrontCenter | kSpeakerLowFrequency | kSpeakerBackLeft | kSpeakerBackRight;
constexpr std::uint32_t kSevenOne = kFiveOneBack | kSpeakerSideLeft | kSpeakerSideRight;

std::uint32_t dvdChannelMask(int channels) {
    switch (channels) {
        case 1:
            return kSpeakerFrontCenter;
        case 2:
            return kStereo;
        case 6:
            return kFiveOneBack;
        case 8:
            return kSevenOne;
        default:
            return 0;
    }
}

// Blu-ray channel_assignment: the real channels, their WAVE positions, and
// for each WAV channel (in mask order) the stream channel it comes from. The
// stream keeps the front three first, then the surrounds, LFE last.
struct BlurayLayout {
    int assignment;
    int channels;
    std::uint32_t mask;
    // Indexed by WAV channel, with the stream channel as the value. For assignment 9 the WAV order
    // is L R C LFE and the sides, while the stream has LFE last: order[3] is 5, and order[4] and
    // order[5] are 3 and 4. Each entry below channels is itself below channels, so the padding
    // channel of an odd layout is never picked.
    int order[8];
};

constexpr std::uint32_t kFrontThree = kStereo | kSpeakerFrontCenter;
constexpr std::uint32_t kSides = kSpeakerSideLeft | kSpeakerSideRight;
constexpr std::uint32_t kBacks = kSpeakerBackLeft | kSpeakerBackRight;

constexpr BlurayLayout kBlurayLayouts[] = {
    {1, 1, kSpeakerFrontCenter, {0}},                                         // mono
    {3, 2, kStereo, {0, 1}},                                                  // stereo
    {4, 3, kFrontThree, {0, 1, 2}},                                           // 3/0: L R C
    {5, 3, kStereo | kSpeakerBackCenter, {0, 1, 2}},                          // 2/1: L R S
    {6, 4, kFrontThree | kSpeakerBackCenter, {0, 1, 2, 3}},                   // 3/1: L R C S
    {7, 4, kStereo | kSides, {0, 1, 2, 3}},                                   // 2/2: L R LS RS
    {8, 5, kFrontThree | kSides, {0, 1, 2, 3, 4}},                            // 3/2: L R C LS RS
    {9, 6, kFrontThree | kSpeakerLowFrequency | kSides, {0, 1, 2, 5, 3, 4}},  // L R C LS RS LFE
    {10, 7, kFrontThree | kBacks | kSides, {0, 1, 2, 4, 5, 3, 6}},            // L R C LS Lrs Rrs RS
    {11, 8, kSevenOne, {0, 1, 2, 7, 4, 5, 3, 6}},                             // ... + LFE
};

// Blu-ray sampling_frequency 4 and bits_per_sample 2.
std::uint32_t blurayRate(int code) {
    // 0 marks a code with no rate here, which parseBlurayLpcmHeader() turns into a failure.
    switch (code) {
        case 1:
            return 48000;
        case 4:
            return 96000;
        case 5:
            return 192000;
        default:
            return 0;
    }
}
constexpr int kBlurayBits[4] = {0, 16, 20, 24};

// LpcmFormat does not keep the channel_assignment, so the layout is found again by channel count
// and mask. That pair is unique in the table: three channels, for example, are either L R C or L R
// with a back centre. A new layout has to keep it so.
const BlurayLayout* blurayLayoutFor(const LpcmFormat& format) {
    for (const BlurayLayout& layout : kBlurayLayouts)
        if (layout.channels == format.channels && layout.mask == format.channelMask) return &layout;
    return nullptr;
}

// The limit of 8 channels also protects the converter's fixed arrays: order_ has 8 entries, and
// pending_ is sized for the largest unit these channel counts and sample sizes can give.
bool validFormat(const LpcmFormat& format) {
    return format.sampleRate > 0 && format.channels >= 1 && format.channels <= 8 &&
           (format.bitsPerSample == 16 || format.bitsPerSample == 20 || format.bitsPerSample == 24);
}

// Little-endian field writers for the header.
void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}
void put64(std::uint8_t* at, std::uint64_t value) {
    put32(at, static_cast<std::uint32_t>(value));
    put32(at + 4, static_cast<std::uint32_t>(value >> 32));
}
void putTag(std::uint8_t* at, const char* tag) { std::memcpy(at, tag, 4); }

constexpr std::uint16_t kWaveFormatPcm = 0x0001;
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_PCM, 00000001-0000-0010-8000-00aa00389b71, as stored.
constexpr std::uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint32_t kDs64Size = 28;  // riffSize 8, dataSize 8, sampleCount 8, table length 4
constexpr std::uint32_t kFmtPcmSize = 16;
constexpr std::uint32_t kFmtExtensibleSize = 40;
constexpr std::uint16_t kExtensionSize = 22;  // cbSize: valid bits 2, mask 4, subformat 16
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

}  // namespace

bool parseDvdLpcmParameters(const std::uint8_t* threeParameterBytes, LpcmFormat& format) {
    // For example 0x41: the top two bits are 1 (20 bits), the next two 0 (48000 Hz) and the low
    // three 1, which means 2 channels.
    const std::uint8_t b = threeParameterBytes[1];
    const int bits = kDvdBits[b >> 6];                   // quantization_word_length 2
    const std::uint32_t rate = kDvdRates[(b >> 4) & 3];  // audio_sampling_frequency 2
    const int channels = (b & 7) + 1;                    // reserved 1, number_of_audio_channels 3
    if (bits == 0) return false;
    format = {rate, bits, channels, dvdChannelMask(channels)};
    return true;
}

bool parseBlurayLpcmHeader(const std::uint8_t* fourHeaderBytes, LpcmFormat& format) {
    // audio_data_payload_size 16 in bytes 0-1
    const int assignment = fourHeaderBytes[2] >> 4;                    // channel_assignment 4
    // For example, bytes 2 and 3 of 0x91 0xC0 give assignment 9, rate code 1 (48000 Hz) and size
    // code 3 (24 bits), so six channels with mask 0x60F.
    const std::uint32_t rate = blurayRate(fourHeaderBytes[2] & 0x0F);  // sampling_frequency 4
    const int bits = kBlurayBits[fourHeaderBytes[3] >> 6];             // bits_per_sample 2
    if (rate == 0 || bits == 0) return false;
    for (const BlurayLayout& layout : kBlurayLayouts) {
        if (layout.assignment != assignment) continue;
        format = {rate, bits, layout.channels, layout.mask};
        return true;
    }
    return false;
}

// Adding 1 and clearing the lowest bit turns 3 into 4 and leaves 2 as 2.
int blurayStreamChannels(const LpcmFormat& format) { return (format.channels + 1) & ~1; }

int wavContainerBits(const LpcmFormat& format) { return format.bitsPerSample > 16 ? 24 : 16; }

std::size_t wavBlockAlign(const LpcmFormat& format) {
    return static_cast<std::size_t>(format.channels) * static_cast<std::size_t>(wavContainerBits(format) / 8);
}

bool wavNeedsExtensible(const LpcmFormat& format) { return format.channels > 2 || format.bitsPerSample > 16; }

std::size_t wavHeaderSize(const LpcmFormat& format) {
    const std::uint32_t fmtSize = wavNeedsExtensible(format) ? kFmtExtensibleSize : kFmtPcmSize;
    // The RIFF header, the JUNK or ds64 chunk, the fmt chunk and the data chunk header. The size
    // depends on the format alone, never on the amount of data, which is what lets a finished
    // header be written over the placeholder.
    return 12 + (8 + kDs64Size) + (8 + fmtSize) + 8;
}

std::vector<std::uint8_t> wavHeader(const LpcmFormat& format, std::uint64_t dataBytes) {
    const bool extensible = wavNeedsExtensible(format);
    const std::uint32_t fmtSize = extensible ? kFmtExtensibleSize : kFmtPcmSize;
    std::vector<std::uint8_t> header(wavHeaderSize(format), 0);
    std::uint8_t* at = header.data();
    // The RIFF size leaves out its own tag and size field, 8 bytes, and counts the pad byte. One
    // mono 24-bit frame has 3 data bytes: 104 - 8 + 3 + 1 = 100.
    const std::uint64_t riffSize = header.size() - 8 + dataBytes + (dataBytes & 1);
    const bool rf64 = riffSize > kMax32;
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(wavBlockAlign(format));

    putTag(at, rf64 ? "RF64" : "RIFF");
    put32(at + 4, rf64 ? static_cast<std::uint32_t>(kMax32) : static_cast<std::uint32_t>(riffSize));
    putTag(at + 8, "WAVE");
    at += 12;

    // Both chunks have the same length, so a file that grows past 32-bit sizes becomes RF64
    // without moving the fmt chunk or the samples.
    putTag(at, rf64 ? "ds64" : "JUNK");
    put32(at + 4, kDs64Size);
    if (rf64) {
        put64(at + 8, riffSize);
        put64(at + 16, dataBytes);
        // Divides by the frame size, so the format must have at least one channel. WavFileWriter
        // has this checked by reset(), and finishCutWav() leaves early on a zero frame.
        put64(at + 24, dataBytes / blockAlign);  // sample frames
        // table length 0
    }
    at += 8 + kDs64Size;

    putTag(at, "fmt ");
    put32(at + 4, fmtSize);
    put16(at + 8, extensible ? kWaveFormatExtensible : kWaveFormatPcm);
    put16(at + 10, static_cast<std::uint32_t>(format.channels));
    put32(at + 12, format.sampleRate);
    put32(at + 16, format.sampleRate * blockAlign);  // bytes per second
    put16(at + 20, blockAlign);
    // The container size, not the sample size: 20-bit audio has 24 here and 20 in the valid bits
    // field below.
    put16(at + 22, static_cast<std::uint32_t>(wavContainerBits(format)));
    if (extensible) {
        put16(at + 24, kExtensionSize);
        put16(at + 26, static_cast<std::uint32_t>(format.bitsPerSample));  // wValidBitsPerSample
        put32(at + 28, format.channelMask);
        std::memcpy(at + 32, kSubtypePcm, sizeof kSubtypePcm);
    }
    at += 8 + fmtSize;

    putTag(at, "data");
    put32(at + 4, rf64 || dataBytes > kMax32 ? static_cast<std::uint32_t>(kMax32)
                                             : static_cast<std::uint32_t>(dataBytes));
    return header;
}

int LpcmToWav::reset(LpcmPacking packing, const LpcmFormat& format) {
    // Bytes held from an earlier stream are discarded. The unit sizes are zeroed before the format
    // is checked, so that after a failed reset convert() and maxOutputBytes() return 0 rather than
    // work with the old layout.
    pendingCount_ = 0;
    unitBytes_ = 0;
    wavUnitBytes_ = 0;
    if (!validFormat(format)) return -1;
    packing_ = packing;
    bits_ = format.bitsPerSample;
    channels_ = format.channels;
    const std::size_t c = static_cast<std::size_t>(channels_);
    const std::size_t wavSample = static_cast<std::size_t>(wavContainerBits(format) / 8);
    if (packing == LpcmPacking::Dvd) {
        streamChannels_ = channels_;
        if (bits_ == 16) {
            unitBytes_ = wavUnitBytes_ = 2 * c;  // one sample frame
        } else {
            // Whole blocks that end on a sample frame: 2.5 or 3 bytes a sample.
            blockSamples_ = channels_ == 1 ? 2 : 4;
            // The least common multiple ends a unit on both a block and a frame boundary. Six
            // channels with blocks of 4 give 12 samples, which is three blocks or two frames: 30
            // stream bytes at 20 bits, 36 WAV bytes. The sample count is always even, so the
            // division by 2 below is exact.
            const std::size_t samples = std::lcm(blockSamples_, c);
            unitBytes_ = bits_ == 20 ? samples * 5 / 2 : samples * 3;
            wavUnitBytes_ = samples * 3;
        }
    } else {
        streamChannels_ = blurayStreamChannels(format);
        // The stream side counts the padding channel and the WAV side does not: three channels at
        // 24 bits take 12 bytes in and give 9 out.
        unitBytes_ = static_cast<std::size_t>(streamChannels_) * wavSample;
        wavUnitBytes_ = c * wavSample;
        const BlurayLayout* layout = blurayLayoutFor(format);
        // A format that matches no table entry keeps the stream's channel order.
        for (int k = 0; k < channels_; ++k) order_[k] = layout != nullptr ? layout->order[k] : k;
    }
    return 0;
}

// in and out must not overlap: the 16-bit swap writes out[i] before it reads in[i].
void LpcmToWav::convertUnits(const std::uint8_t* in, std::size_t units, std::uint8_t* out) const {
    if (packing_ == LpcmPacking::Dvd && bits_ == 16) {
        for (std::size_t i = 0, n = units * unitBytes_; i < n; i += 2) {
            out[i] = in[i + 1];
            out[i + 1] = in[i];
        }
    } else if (packing_ == LpcmPacking::Dvd) {
        convertDvdBlocks(in, units, out);
    } else {
        convertBlurayUnits(in, units, out);
    }
}

void LpcmToWav::convertDvdBlocks(const std::uint8_t* in, std::size_t units, std::uint8_t* out) const {
    // Blocks of B samples (sample frames one after the other): the upper
    // 16 bits of each, big-endian, then their low parts.
    const std::size_t b = blockSamples_;
    const std::size_t blockBytes = bits_ == 24 ? 3 * b : 5 * b / 2;
    // A unit can hold several blocks, so units are turned into blocks first; the loop then needs
    // no knowledge of channels.
    const std::size_t blocks = units * (unitBytes_ / blockBytes);
    for (std::size_t n = 0; n < blocks; ++n, in += blockBytes, out += 3 * b) {
        const std::uint8_t* low = in + 2 * b;
        for (std::size_t k = 0; k < b; ++k) {
            // The two upper bytes swap places and leave out[3 * k] for the low part. A 24-bit
            // sample with upper bytes 0x12 0x34 and low byte 0x56 comes out as 0x56 0x34 0x12.
            out[3 * k + 1] = in[2 * k + 1];
            out[3 * k + 2] = in[2 * k];
        }
        if (bits_ == 24) {
            for (std::size_t k = 0; k < b; ++k) out[3 * k] = low[k];
            continue;
        }
        // Two 4-bit parts a byte, the earlier sample's in the upper half.
        for (std::size_t k = 0; k < b; k += 2) {
            // A low byte of 0xAB gives 0xA0 to the first sample and 0xB0 to the second, each with
            // its bottom four bits zero. Blocks hold 2 or 4 samples, so the pair never runs past
            // the block.
            out[3 * k] = low[k / 2] & 0xF0;
            out[3 * k + 3] = static_cast<std::uint8_t>(low[k / 2] << 4);
        }
    }
}

void LpcmToWav::convertBlurayUnits(const std::uint8_t* in, std::size_t units, std::uint8_t* out) const {
    const std::size_t c = static_cast<std::size_t>(channels_);
    if (bits_ == 16) {
        for (std::size_t u = 0; u < units; ++u, in += unitBytes_, out += wavUnitBytes_) {
            for (std::size_t k = 0; k < c; ++k) {
                const std::size_t from = 2 * static_cast<std::size_t>(order_[k]);
                out[2 * k] = in[from + 1];
                out[2 * k + 1] = in[from];
            }
        }
        return;
    }
    // A 20-bit sample sits in the upper bits of its three bytes; the mask makes the four bits
    // under it zero whatever the stream holds there.
    const std::uint8_t lowMask = bits_ == 20 ? 0xF0 : 0xFF;
    for (std::size_t u = 0; u < units; ++u, in += unitBytes_, out += wavUnitBytes_) {
        for (std::size_t k = 0; k < c; ++k) {
            const std::size_t from = 3 * static_cast<std::size_t>(order_[k]);
            out[3 * k] = in[from + 2] & lowMask;
            out[3 * k + 1] = in[from + 1];
            out[3 * k + 2] = in[from];
        }
    }
}

std::size_t LpcmToWav::maxOutputBytes(std::size_t n) const {
    // The extra unit is for held bytes that this chunk completes. With 30-byte units, 29 bytes
    // held and 31 arriving make two units, and 31 / 30 + 1 is 2.
    return unitBytes_ == 0 ? 0 : (n / unitBytes_ + 1) * wavUnitBytes_;
}

void LpcmToWav::convert(const std::uint8_t* lpcm, std::size_t n, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    // Grown to the upper bound first so the converter can write straight into the vector, then cut
    // back to what was really written.
    out.resize(start + maxOutputBytes(n));
    out.resize(start + convert(lpcm, n, out.data() + start));
}

std::size_t LpcmToWav::convert(const std::uint8_t* lpcm, std::size_t n, std::uint8_t* to) {
    if (unitBytes_ == 0 || n == 0) return 0;
    // Between calls pendingCount_ stays below unitBytes_. With 30-byte units, 20 bytes held and 50
    // arriving, 10 complete the held unit, the next 30 are converted in place and the last 10 are
    // held: two units written.
    const std::size_t fromPending = pendingCount_ > 0 ? std::min(n, unitBytes_ - pendingCount_) : 0;
    const bool pendingCompletes = pendingCount_ > 0 && pendingCount_ + fromPending == unitBytes_;
    const std::size_t wholeUnits = (n - fromPending) / unitBytes_;
    const std::size_t written = ((pendingCompletes ? 1 : 0) + wholeUnits) * wavUnitBytes_;

    if (fromPending > 0) {
        std::memcpy(pending_ + pendingCount_, lpcm, fromPending);
        pendingCount_ += fromPending;
        lpcm += fromPending;
        n -= fromPending;
        // The chunk was too short to complete the unit, so all of it is now in pending_ and
        // nothing is left to convert.
        if (!pendingCompletes) return 0;
        convertUnits(pending_, 1, to);
        to += wavUnitBytes_;
        pendingCount_ = 0;
    }
    convertUnits(lpcm, wholeUnits, to);
    const std::size_t used = wholeUnits * unitBytes_;
    // What remains is shorter than one unit, so it fits in pending_, which is empty at this point.
    std::memcpy(pending_, lpcm + used, n - used);
    pendingCount_ = n - used;
    return written;
}

int WavFileWriter::open(std::FILE* file, LpcmPacking packing, const LpcmFormat& format) {
    file_ = nullptr;
    format_ = format;
    dataBytes_ = 0;
    droppedBytes_ = 0;
    failed_ = false;
    if (file == nullptr || converter_.reset(packing, format) != 0) return -1;
    // Set only once the format is accepted: after a refused format, write() and finish() find no
    // file and return -1.
    file_ = file;
    const std::vector<std::uint8_t> header = wavHeader(format, 0);
    if (std::fwrite(header.data(), 1, header.size(), file_) != header.size()) failed_ = true;
    return failed_ ? -1 : 0;
}

int WavFileWriter::write(const std::uint8_t* lpcm, std::size_t n) {
    if (file_ == nullptr || failed_) return -1;
    // A buffer kept from call to call and not cleared: every byte of it that
    // is written out was converted first.
    const std::size_t room = converter_.maxOutputBytes(n);
    if (room > outCapacity_) {
        // The buffer only ever grows. A failed allocation is reported as -1, like a failed write,
        // and ends the writing.
        out_.reset(new (std::nothrow) std::uint8_t[room]);
        outCapacity_ = out_ ? room : 0;
        if (!out_) {
            failed_ = true;
            return -1;
        }
    }
    const std::size_t bytes = converter_.convert(lpcm, n, out_.get());
    if (bytes > 0) {
        if (std::fwrite(out_.get(), 1, bytes, file_) != bytes) {
            failed_ = true;
            return -1;
        }
        // Counts only output that was written in full. A chunk that merely adds to the held unit
        // adds nothing here.
        dataBytes_ += bytes;
    }
    return 0;
}

int WavFileWriter::finish() {
    if (file_ == nullptr) return -1;
    std::FILE* file = file_;
    // Cleared first, so a second finish() returns -1 and cannot add another pad byte. The stream
    // itself stays open for the caller.
    file_ = nullptr;
    droppedBytes_ = converter_.pendingBytes();
    if (failed_) return -1;
    // Data comes out odd only with an odd frame size and an odd number of frames, such as one mono
    // 24-bit frame of 3 bytes. The pad is not added to dataBytes_, because wavHeader() accounts
    // for it.
    if ((dataBytes_ & 1) != 0 && std::fputc(0, file) == EOF) failed_ = true;
    const std::vector<std::uint8_t> header = wavHeader(format_, dataBytes_);
    // Flushing before the seek brings out a late error in writing the samples, so the real sizes
    // are not written over the placeholder after such a failure. The second flush does the same
    // for the header.
    if (failed_ || std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fwrite(header.data(), 1, header.size(), file) != header.size() || std::fflush(file) != 0)
        failed_ = true;
    return failed_ ? -1 : 0;
}

std::uint64_t finishCutWav(const char* utf8Path, const LpcmFormat& format) {
    const std::uint64_t fileBytes = fileSize(utf8Path);
    const std::size_t headerBytes = wavHeaderSize(format);
    const std::size_t frame = wavBlockAlign(format);
    if (fileBytes < headerBytes || frame == 0) return fileBytes;
    const std::uint64_t held = fileBytes - headerBytes;
    // Rounds down to whole frames. With 3-byte frames, 10 bytes held give 9 of data and the tenth
    // becomes the pad; with exactly 9 there is no byte to spare, so the data shrinks to 6, which
    // is even and needs none. Either way the file does not have to grow, which matters on a full
    // disk.
    std::uint64_t dataBytes = held / frame * frame;
    // Odd data needs its pad byte inside the file: the next byte, or one frame less.
    if ((dataBytes & 1) != 0 && dataBytes == held) dataBytes -= frame;
    // This mode opens the existing file for update; a "w" mode would empty it and lose the
    // samples.
    std::FILE* file = openFile(utf8Path, "r+b");
    if (file == nullptr) return fileBytes;
    const std::vector<std::uint8_t> header = wavHeader(format, dataBytes);
    // A header that cannot be rewritten leaves the placeholder: nothing more can be done.
    if (std::fwrite(header.data(), 1, header.size(), file) == header.size() && (dataBytes & 1) != 0 &&
        seekFile(file, headerBytes + dataBytes))
        std::fputc(0, file);
    std::fclose(file);
    return fileBytes;
}

}  // namespace tollvik
