// A stream's format, read from the stream's own first bytes: the sequence
// header of MPEG-1/2 video, the frame headers of MPEG audio, AAC, AC-3, E-AC-3
// and DTS, the parameter sets of H.264 and HEVC, and the parameter bytes of a
// DVD LPCM substream. Also the 33-bit PES timestamps.
//
// Every reader takes the first payload bytes of one stream as its elementary
// file would hold them (a buffer of up to 64 KiB or so), searches them for the
// first header and never assumes it at offset 0. Readers never read outside
// the buffer; a header cut off by the buffer's end is not accepted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg/stream_identity.h"

namespace tollvik {

enum class Codec {
    Unknown,
    Mpeg1Video,
    Mpeg2Video,
    H264,
    Hevc,
    Mp1,  // MPEG audio layer I
    Mp2,  // layer II
    Mp3,  // layer III
    Aac,  // ADTS
    AacLatm,
    Ac3,
    Eac3,
    Dts,
    PcmDvd,
    PcmBluray,
    TrueHd,
    S302m,
};

// The name ffmpeg gives the codec ("mpeg2video", "mp2", "ac3", "pcm_dvd", ...);
// "unknown" for Codec::Unknown.
const char* codecName(Codec codec);
bool isVideoCodec(Codec codec);
bool isAudioCodec(Codec codec);

// A field that a header does not give stays 0 (or empty).
struct StreamFormat {
    Codec codec = Codec::Unknown;
    std::size_t headerOffset = 0;  // where the header was found in the buffer

    // Video.
    int width = 0;
    int height = 0;
    int aspectNum = 0;  // display aspect ratio, aspectNum:aspectDen
    int aspectDen = 0;
    int frameRateNum = 0;  // frames per second, frameRateNum/frameRateDen
    int frameRateDen = 0;

    // Audio.
    int sampleRate = 0;  // Hz
    int channels = 0;    // including the LFE channel
    bool lfe = false;
    int bitsPerSample = 0;  // LPCM
    int mpegVersion = 0;    // MPEG audio and ADTS: 1, 2, or 25 for MPEG-2.5
    int layer = 0;          // MPEG audio: 1 to 3
    // The channel arrangement: "1/0", "2/0", "3/2+LFE", "1+1" (dual mono) ...
    // as front/rear channels; "" when the header gives only a count.
    char layout[12] = {};

    std::uint64_t bitRate = 0;  // bits per second; 0 when variable or not given
};

// What a stream's key says it should hold; its reader is tried first, then the
// others, so that a stream that holds something else is still named.
// Ac3 covers E-AC-3 too.
// BlurayLpcm: the 4-byte header at the start of the stream's first PES
// payload; too short a signature to be looked for without the hint.

enum class ProbeScope {
    Expected,  // only the readers of the hint's codec family
    Any,       // those first, then every other reader
};

// The format of the first header found in data[0..size). Codec::Unknown when
// none is recognised. With FormatHint::None and ProbeScope::Expected nothing is
// tried.
StreamFormat probeStreamFormat(const std::uint8_t* data, std::size_t size, FormatHint hint,
                               ProbeScope scope = ProbeScope::Any);

// The readers probeStreamFormat tries. Each returns true and fills `format`
// when it finds its header.
//
// MPEG-1/2 video: a sequence header 00 00 01 B3; MPEG-2 when a sequence
// extension (00 00 01 B5, identifier 1) follows it.
bool readMpegVideo(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// MPEG audio: a frame header followed by another at the distance its frame
// length gives.
bool readMpegAudio(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// AC-3 (bsid up to 10) and E-AC-3 (bsid 11 to 16): two frames in a row.
bool readAc3(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// DTS core frames in 16-bit big-endian form (7F FE 80 01): two in a row.
bool readDts(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// AAC in ADTS frames (sync 0xFFF, layer 0): two in a row.
bool readAdts(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// AAC in LATM within LOAS frames (sync 0x2B7): two in a row; sample rate and
// channels from the first StreamMuxConfig when it is of audioMuxVersion 0.
bool readLatm(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// H.264 Annex B: a sequence parameter set and a picture parameter set; width
// and height from the SPS (after frame cropping).
bool readH264(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// HEVC Annex B: a video, a sequence and a picture parameter set.
bool readHevc(const std::uint8_t* data, std::size_t size, StreamFormat& format);

// TrueHD: an access unit with a major sync (F8 72 6F BA behind its 4-byte
// header); the sample rate from its audio_sampling_frequency. Tried only for
// its hint: the sync is looked for anywhere, as a TrueHD PID interleaves AC-3
// frames with its units.
bool readTrueHd(const std::uint8_t* data, std::size_t size, StreamFormat& format);
// SMPTE 302M: the 4-byte header at the start of the first PES payload (see
// output/smpte302m.h); 48 kHz.
bool readSmpte302m(const std::uint8_t* data, std::size_t size, StreamFormat& format);

// The three parameter bytes of a DVD LPCM substream header (after the id,
// the frame count and the first access unit pointer): sample rate, bits per
// sample and channels. Codec::Unknown when the sample size or rate code is
// reserved.
StreamFormat readLpcmParameters(const std::uint8_t parameters[3]);

}  // namespace tollvik
