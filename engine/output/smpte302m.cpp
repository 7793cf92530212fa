/*
 * Turns SMPTE 302M frames into big-endian samples for a WAV slot. A frame is gathered over the
 * payload calls and decoded only in end, because the size in its header has to match the whole
 * payload. The header gives the format; the samples are then unpacked pair by pair, with each
 * byte's bits reversed and the 4 bits behind each sample dropped.
 */
#include "output/smpte302m.h"

namespace tollvik {

namespace {

constexpr std::size_t kHeaderBytes = 4;

struct BitReversal {
    std::uint8_t table[256] = {};
    constexpr BitReversal() {
        for (int b = 0; b < 256; ++b) {
            int r = 0;
            // Bit i moves to place 7 - i: 0x12 (00010010) becomes 0x48 (01001000).
            for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
            table[b] = static_cast<std::uint8_t>(r);
        }
    }
};
constexpr BitReversal kReversal;

std::uint32_t rev(std::uint8_t b) { return kReversal.table[b]; }

void putBig(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One pair of samples: 5, 6 or 7 bytes.
void decodePair(const std::uint8_t* b, int bits, std::vector<std::uint8_t>& out) {
    if (bits == 16) {
        putBig(out, rev(b[1]) << 8 | rev(b[0]), 2);
        // The second sample starts in the middle of b[2], behind the first one's 4 extra bits, so
        // it is joined from a half, a whole and a half byte: 0x0A, 0x80 and 0x40 give 0x5, 0x10
        // and 0x2000, together 0x2015.
        putBig(out, rev(b[4] & 0xF0) << 12 | rev(b[3]) << 4 | rev(b[2]) >> 4, 2);
    } else if (bits == 20) {
        // 20 bits at the top of 24.
        putBig(out, (rev(b[2] & 0xF0) << 16 | rev(b[1]) << 8 | rev(b[0])) << 4, 3);
        putBig(out, (rev(b[5] & 0xF0) << 16 | rev(b[4]) << 8 | rev(b[3])) << 4, 3);
    } else {
        putBig(out, rev(b[2]) << 16 | rev(b[1]) << 8 | rev(b[0]), 3);
        putBig(out, rev(b[6] & 0xF0) << 20 | rev(b[5]) << 12 | rev(b[4]) << 4 | rev(b[3] & 0x0F) >> 4, 3);
    }
}

std::uint32_t channelMask(int channels) {
    constexpr std::uint32_t kStereo = kSpeakerFrontLeft | kSpeakerFrontRight;
    switch (channels) {
        case 2:
            return kStereo;
        case 4:  // quad
            return kStereo | kSpeakerBackLeft | kSpeakerBackRight;
        case 6:  // 5.1 with back surrounds
            return kStereo | kSpeakerFrontCenter | kSpeakerLowFrequency | kSpeakerBackLeft |
                   kSpeakerBackRight;
        default:  // 8: two of them a downmix, which WAV has no position for
            return 0;
    }
}

}  // namespace

bool parseSmpte302mHeader(std::span<const std::uint8_t> frame, LpcmFormat& format) {
    if (frame.size() <= kHeaderBytes) return false;
    const std::size_t packetSize = std::size_t{frame[0]} << 8 | frame[1];  // audio_packet_size 16
    const int channels = (frame[2] >> 6) * 2 + 2;                          // number_channels 2
    // channel_identification 8 across bytes 2 and 3, then bits_per_sample 2, alignment_bits 4
    const int bitsCode = (frame[3] >> 4) & 3;
    // Codes 0, 1 and 2 stand for 16, 20 and 24 bits. format is set only past this check, so a
    // refused frame leaves it as it was.
    if (bitsCode == 3 || kHeaderBytes + packetSize != frame.size()) return false;
    format = {48000, 16 + 4 * bitsCode, channels, channelMask(channels)};
    return true;
}

bool decodeSmpte302m(std::span<const std::uint8_t> frame, LpcmFormat& format,
                     std::vector<std::uint8_t>& out) {
    if (!parseSmpte302mHeader(frame, format)) return false;
    // Two samples with 4 extra bits each, in bytes: 5, 6 or 7.
    const std::size_t pairBytes = static_cast<std::size_t>(format.bitsPerSample + 4) / 4;
    const std::size_t pairsPerFrame = static_cast<std::size_t>(format.channels) / 2;
    // Rounded down twice, to whole pairs and then to whole sample frames: 17 bytes of 16-bit
    // samples in 4 channels are 3 pairs, of which 2 are decoded.
    const std::size_t pairs = (frame.size() - kHeaderBytes) / pairBytes / pairsPerFrame * pairsPerFrame;
    const std::uint8_t* at = frame.data() + kHeaderBytes;
    for (std::size_t k = 0; k < pairs; ++k, at += pairBytes) decodePair(at, format.bitsPerSample, out);
    return true;
}

bool Smpte302mWriter::end(StreamSinkTable& sinks, SinkSlot slot) {
    // decodeSmpte302m appends, so samples left from the last PES would be written a second time.
    samples_.clear();
    LpcmFormat format;
    const bool whole = decodeSmpte302m(frame_, format, samples_);
    frame_.clear();
    if (!whole) return false;
    sinks.setWavFormat(slot, LpcmPacking::Bluray, format, pesOffset_);
    if (!samples_.empty()) sinks.putBytes(slot, samples_.data(), samples_.size());
    return true;
}

}  // namespace tollvik
