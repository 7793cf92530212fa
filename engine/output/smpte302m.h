// SMPTE 302M: AES3 audio in PES packets (stream_type 0x06 with a "BSSD"
// registration), written as WAV. Each PES payload is one frame: a 4-byte
// header, then its samples.
//
// The header: audio_packet_size 16 (the bytes after the header),
// number_channels 2 (2, 4, 6, 8), channel_identification 8, bits_per_sample 2
// (16, 20, 24), alignment_bits 4. The rate is 48 kHz.
//
// The samples go two channels at a time, each pair with its AES3 V, U, C and
// F bits, 4 bits after each sample, and every byte with its bits in reverse
// order (the first bit sent in the lowest place): a pair of 16-bit samples
// takes 5 bytes, of 20-bit ones 6, of 24-bit ones 7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "output/lpcm_wav.h"
#include "output/stream_sinks.h"

namespace tollvik {

// The sample format of a frame whose payload (header and samples) this is.
// False when the header is short or gives a reserved sample size, or when its
// audio_packet_size is not what follows it (such a frame is no frame).
bool parseSmpte302mHeader(std::span<const std::uint8_t> frame, LpcmFormat& format);

// The samples of one whole frame as big-endian sample frames of 2 bytes a
// sample for 16 bits, 3 for 20 (the low 4 bits zero) and 24, the channels
// in the frame's order; a last pair of channels short of a whole sample
// frame is left out. False, nothing appended, as for parseSmpte302mHeader.
bool decodeSmpte302m(std::span<const std::uint8_t> frame, LpcmFormat& format, std::vector<std::uint8_t>& out);

// Each PES payload gathered and, at the PES's end, its samples to a slot
// written as WAV (LpcmPacking::Bluray: whole big-endian samples; the channel
// masks given here name no Blu-ray layout, so the channels keep their order).
class Smpte302mWriter {
public:
    void begin(std::uint64_t pesOffset) {
        frame_.clear();
        pesOffset_ = pesOffset;
    }
    void payload(std::span<const std::uint8_t> bytes) {
        frame_.insert(frame_.end(), bytes.begin(), bytes.end());
    }
    // The PES has ended. False when it holds no frame: its bytes are dropped.
    bool end(StreamSinkTable& sinks, SinkSlot slot);

private:
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> samples_;
    std::uint64_t pesOffset_ = 0;
};

}  // namespace tollvik
