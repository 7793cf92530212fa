// LPCM to WAV: the format read from a DVD or Blu-ray LPCM header, a streaming
// conversion of the big-endian stream samples to WAV's little-endian ones, and
// a WAV file writer that fills in its sizes when the stream ends.
//
// DVD LPCM (private stream 1, substreams 0xA0-0xAF) carries 16-bit samples one
// after the other, but 20- and 24-bit samples in blocks: first the upper 16
// bits of each of the block's samples, then their low 4 bits (two samples a
// byte) or low 8 bits. A block holds 4 samples, taken one sample frame after
// the other (with more than two channels a block ends inside a frame), or 2 in
// mono. This is the layout ffmpeg's pcm_dvd encoder writes and its decoder
// reads; for mono and stereo it is also the published one of two whole sample
// frames a block, which for more channels would be a larger block.
//
// Blu-ray LPCM (stream_type 0x80) stores every sample whole, 20-bit ones in 24
// bits, and pads an odd channel count with one more channel; its multichannel
// layouts keep an order of their own. WAV gets the real channels in its own
// order, 20-bit samples in 24-bit containers with the low 4 bits zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace tollvik {

// WAVE speaker positions (dwChannelMask bits).
inline constexpr std::uint32_t kSpeakerFrontLeft = 0x1;
inline constexpr std::uint32_t kSpeakerFrontRight = 0x2;
inline constexpr std::uint32_t kSpeakerFrontCenter = 0x4;
inline constexpr std::uint32_t kSpeakerLowFrequency = 0x8;
inline constexpr std::uint32_t kSpeakerBackLeft = 0x10;
inline constexpr std::uint32_t kSpeakerBackRight = 0x20;
inline constexpr std::uint32_t kSpeakerBackCenter = 0x100;
inline constexpr std::uint32_t kSpeakerSideLeft = 0x200;
inline constexpr std::uint32_t kSpeakerSideRight = 0x400;

struct LpcmFormat {
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;          // 16, 20 or 24
    int channels = 0;               // the real channels, 1-8 (Blu-ray's padding channel not counted)
    std::uint32_t channelMask = 0;  // WAVE speaker bits in WAV channel order; 0 when the stream names none

    friend bool operator==(const LpcmFormat&, const LpcmFormat&) = default;
};

// How the stream lays out its samples.
enum class LpcmPacking {
    Dvd,     // 20/24-bit samples grouped in pairs of sample frames
    Bluray,  // each sample whole, odd channel counts padded, 20-bit in 24 bits
};

// True when samples of b may go on in the WAV file opened for a: the rate,
// sample size, channels and their positions are all the same. The fields a
// header changes from packet to packet (DVD's frame number, emphasis, dynamic
// range; Blu-ray's payload size) are not part of LpcmFormat.
//
// A WAV file has one format, so a stream whose format changes is written as
// one WAV file per stretch of one format: at a packet whose header is not
// sameFormat() as the open file's, the walk finishes that file (its sizes
// then hold what came before the change, and a unit left incomplete by the
// change is dropped and counted in droppedBytes()), reports the change with
// the stream offset and both formats, and opens the next file for the new
// format. A packet whose header cannot be parsed keeps the open file and
// format: its payload is written as the samples of the format in force.
inline bool sameFormat(const LpcmFormat& a, const LpcmFormat& b) { return a == b; }

// The 3 parameter bytes of a DVD LPCM substream header (after the substream
// id, number_of_frame_headers and first_access_unit_pointer):
//   audio_emphasis_flag 1, audio_mute_flag 1, reserved 1, audio_frame_number 5
//   quantization_word_length 2 (16/20/24 bits), audio_sampling_frequency 2
//     (48 / 96 / 44.1 / 32 kHz), reserved 1, number_of_audio_channels 3 (+1)
//   dynamic_range 8
// False (format untouched) for the reserved quantization value 3. DVD LPCM
// names no speaker positions; the channel mask is the usual one for 1, 2, 6
// (5.1) and 8 (7.1) channels and 0 for the other counts.
bool parseDvdLpcmParameters(const std::uint8_t* threeParameterBytes, LpcmFormat& format);

// The 4-byte header opening each Blu-ray LPCM PES payload:
//   audio_data_payload_size 16
//   channel_assignment 4 (1 mono, 3 stereo, 4 3/0, 5 2/1, 6 3/1, 7 2/2, 8 3/2,
//     9 3/2+LFE, 10 3/4, 11 3/4+LFE), sampling_frequency 4 (1 48, 4 96, 5 192 kHz)
//   bits_per_sample 2 (1 16, 2 20, 3 24), start_flag 1, reserved 5
// False (format untouched) for a reserved assignment, frequency or sample size.
bool parseBlurayLpcmHeader(const std::uint8_t* fourHeaderBytes, LpcmFormat& format);

// The channels a Blu-ray stream of this format carries: the real ones rounded up to even.
int blurayStreamChannels(const LpcmFormat& format);

// WAV sample container: 16 bits for 16-bit samples, 24 for 20 and 24.
int wavContainerBits(const LpcmFormat& format);
// Bytes per WAV sample frame (all channels).
std::size_t wavBlockAlign(const LpcmFormat& format);
// WAVE_FORMAT_EXTENSIBLE for more than 2 channels or more than 16 bits
// (which covers 20 bits in a 24-bit container); WAVE_FORMAT_PCM otherwise.
bool wavNeedsExtensible(const LpcmFormat& format);
// Bytes before the samples: 80 with WAVE_FORMAT_PCM, 104 with EXTENSIBLE.
std::size_t wavHeaderSize(const LpcmFormat& format);

// The header bytes for dataBytes of samples. The chunks are RIFF/RF64, WAVE,
// a 28-byte JUNK chunk (ds64 in RF64), fmt, and the data chunk header; a pad
// byte after odd-sized data is counted in the RIFF size. While the RIFF size
// fits in 32 bits the file is RIFF and the JUNK chunk only holds the place of
// a ds64; beyond that it is RF64: the ds64 carries the 64-bit RIFF and data
// sizes and the sample frame count, and the 32-bit fields hold 0xFFFFFFFF.
std::vector<std::uint8_t> wavHeader(const LpcmFormat& format, std::uint64_t dataBytes);

// Converts LPCM stream bytes, in chunks cut anywhere, to WAV sample bytes. A
// unit (for DVD 20/24-bit the fewest whole blocks that end on a sample frame,
// else one sample frame) that a chunk leaves incomplete is held until the next
// chunk brings the rest.
class LpcmToWav {
public:
    static constexpr std::size_t kMaxUnitBytes = 84;  // 24-bit DVD, 7 channels: 7 blocks of 4 samples

    // Returns -1 for a format the packing cannot carry.
    int reset(LpcmPacking packing, const LpcmFormat& format);
    // Appends to out the WAV bytes of every unit completed by these n bytes.
    void convert(const std::uint8_t* lpcm, std::size_t n, std::vector<std::uint8_t>& out);
    // The same into `to`, which holds maxOutputBytes(n); returns the bytes written.
    std::size_t convert(const std::uint8_t* lpcm, std::size_t n, std::uint8_t* to);
    std::size_t maxOutputBytes(std::size_t n) const;
    // Stream bytes held back as an incomplete unit.
    std::size_t pendingBytes() const { return pendingCount_; }
    std::size_t unitBytes() const { return unitBytes_; }
    std::size_t wavUnitBytes() const { return wavUnitBytes_; }

private:
    void convertUnits(const std::uint8_t* in, std::size_t units, std::uint8_t* out) const;
    // DVD LPCM of 20 and 24 bits: blocks of upper 16 bits, then the low parts.
    void convertDvdBlocks(const std::uint8_t* in, std::size_t units, std::uint8_t* out) const;
    // Blu-ray LPCM: each sample frame big-endian, its channels reordered.
    void convertBlurayUnits(const std::uint8_t* in, std::size_t units, std::uint8_t* out) const;

    LpcmPacking packing_ = LpcmPacking::Dvd;
    int bits_ = 0;
    int channels_ = 0;
    int streamChannels_ = 0;
    std::size_t blockSamples_ = 0;  // DVD 20/24-bit: samples in one block
    int order_[8] = {};             // Blu-ray: the stream channel of each WAV channel
    std::size_t unitBytes_ = 0;
    std::size_t wavUnitBytes_ = 0;
    std::uint8_t pending_[kMaxUnitBytes] = {};
    std::size_t pendingCount_ = 0;
};

// One WAV file written through a FILE* the caller opened (at offset 0, in
// binary mode, seekable) and closes after finish(). open() writes a
// placeholder header; finish() writes the pad byte the data may need, seeks
// back to the start and writes the header with the real sizes. Every call
// returns 0, or -1 once a write or seek has failed (the writer then takes no
// more samples).
class WavFileWriter {
public:
    int open(std::FILE* file, LpcmPacking packing, const LpcmFormat& format);
    int write(const std::uint8_t* lpcm, std::size_t n);
    int finish();

    const LpcmFormat& format() const { return format_; }
    // Sample bytes written to the data chunk.
    std::uint64_t dataBytes() const { return dataBytes_; }
    // Stream bytes of an incomplete unit at the end, left out of the file by finish().
    std::size_t droppedBytes() const { return droppedBytes_; }

private:
    std::FILE* file_ = nullptr;
    LpcmFormat format_;
    LpcmToWav converter_;
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t outCapacity_ = 0;
    std::uint64_t dataBytes_ = 0;
    std::size_t droppedBytes_ = 0;
    bool failed_ = false;
};

// A WAV file whose writing failed part way (a full disk, the file-size
// limit): its header, still the placeholder for no samples, rewritten for the
// whole sample frames the file holds, a pad byte zeroed or one frame dropped
// when the data comes out odd. The file is opened again by name, so whatever
// the failed stream still buffers is no part of it. Returns the bytes the file
// holds; a file too short for its header is left as it is.
std::uint64_t finishCutWav(const char* utf8Path, const LpcmFormat& format);

}  // namespace tollvik
