// Writers of elementary-stream headers for the format tests, field by field
// in the order of the standards' syntax tables: MPEG-1/2 video sequence
// headers, MPEG audio, AC-3, E-AC-3, DTS, ADTS and LOAS frames, H.264 and HEVC
// parameter sets (PES timestamps: fixtures::ptsField).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"

namespace format_fixtures {

using fixtures::Bytes;
using fixtures::operator+;
using fixtures::ptsField;

// Writes fields most significant bit first; ue/se are the Exp-Golomb codes of
// H.264 and H.265.
class BitWriter {
public:
    BitWriter& put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) bit(static_cast<int>((value >> i) & 1));
        return *this;
    }
    BitWriter& ue(std::uint32_t value) {
        const std::uint64_t v = std::uint64_t{value} + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        put(0, length);
        return put(v, length + 1);
    }
    BitWriter& se(std::int32_t value) {
        return ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1)
                            : static_cast<std::uint32_t>(-2 * value));
    }
    BitWriter& bytes(const Bytes& b) {
        for (std::uint8_t x : b) put(x, 8);
        return *this;
    }
    // rbsp_trailing_bits: a 1, then zeros to the byte boundary.
    BitWriter& trailing() {
        bit(1);
        while (count_ % 8 != 0) bit(0);
        return *this;
    }
    Bytes done() const {
        EXPECT_EQ(count_ % 8, 0u) << "the fields do not fill whole bytes";
        return out_;
    }

private:
    void bit(int b) {
        if (count_ % 8 == 0) out_.push_back(0);
        if (b != 0) out_.back() = static_cast<std::uint8_t>(out_.back() | (0x80 >> (count_ % 8)));
        ++count_;
    }
    Bytes out_;
    std::size_t count_ = 0;
};

// Filler of a given size holding no zero bytes, so no start code and no sync
// word of the formats here.
inline Bytes filler(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x11 + i % 0x5D);
    return b;
}

// A NAL unit behind a 4-byte start code, with emulation prevention bytes
// inserted into the payload after its header bytes.
inline Bytes nal(const Bytes& header, const Bytes& rbsp) {
    Bytes out = {0, 0, 0, 1};
    out = out + header;
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros == 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct SequenceHeader {
    int width = 720;
    int height = 576;
    int aspect = 2;
    int frameRate = 3;
    std::uint32_t bitRateValue = 20000;
    int marker = 1;
    bool intraMatrix = false;
};

inline Bytes sequenceHeader(const SequenceHeader& h) {
    BitWriter w;
    w.put(0x000001B3, 32);
    w.put(static_cast<std::uint64_t>(h.width) & 0xFFF, 12)
        .put(static_cast<std::uint64_t>(h.height) & 0xFFF, 12);
    w.put(static_cast<std::uint64_t>(h.aspect), 4).put(static_cast<std::uint64_t>(h.frameRate), 4);
    w.put(h.bitRateValue & 0x3FFFF, 18).put(static_cast<std::uint64_t>(h.marker), 1);
    w.put(112, 10).put(0, 1);  // vbv_buffer_size_value, constrained_parameters_flag
    w.put(h.intraMatrix ? 1 : 0, 1);
    // A matrix holding 00 00 01 B5 10 would be taken for an extension by a
    // reader that did not skip it.
    if (h.intraMatrix) w.bytes(Bytes{0x00, 0x00, 0x01, 0xB5, 0x10} + fixtures::repeat(0x10, 59));
    w.put(0, 1);  // load_non_intra_quantiser_matrix
    return w.done();
}

struct SequenceExtension {
    int widthExtension = 0;
    int heightExtension = 0;
    std::uint32_t bitRateExtension = 0;
    int rateN = 0;
    int rateD = 0;
};

inline Bytes sequenceExtension(const SequenceExtension& e) {
    BitWriter w;
    w.put(0x000001B5, 32).put(1, 4);     // extension_start_code_identifier: sequence extension
    w.put(0x48, 8).put(0, 1).put(1, 2);  // profile_and_level_indication, progressive_sequence, chroma_format
    w.put(static_cast<std::uint64_t>(e.widthExtension), 2)
        .put(static_cast<std::uint64_t>(e.heightExtension), 2);
    w.put(e.bitRateExtension, 12)
        .put(1, 1)
        .put(0, 8)
        .put(0, 1);  // marker, vbv_buffer_size_extension, low_delay
    w.put(static_cast<std::uint64_t>(e.rateN), 2).put(static_cast<std::uint64_t>(e.rateD), 5);
    return w.done();
}

inline const Bytes kGop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};

// A frame: header fields, then a body of zeros to make frameBytes in all.
inline Bytes mpegAudioFrame(int versionBits, int layerBits, int bitRateIndex, int rateIndex, int padding,
                            int mode, std::size_t frameBytes) {
    BitWriter w;
    w.put(0x7FF, 11)
        .put(static_cast<std::uint64_t>(versionBits), 2)
        .put(static_cast<std::uint64_t>(layerBits), 2);
    w.put(1, 1)
        .put(static_cast<std::uint64_t>(bitRateIndex), 4)
        .put(static_cast<std::uint64_t>(rateIndex), 2);
    w.put(static_cast<std::uint64_t>(padding), 1).put(0, 1).put(static_cast<std::uint64_t>(mode), 2);
    w.put(0, 2).put(0, 1).put(1, 1).put(0, 2);  // mode_extension, copyright, original, emphasis
    return w.done() + Bytes(frameBytes - 4, 0);
}

// AC-3 syncinfo and bsi up to lfeon; the rest of the frame zeros.
inline Bytes ac3Frame(int fscod, int frmsizecod, int acmod, int lfeon, std::size_t frameBytes, int bsid = 8) {
    BitWriter w;
    w.put(0x0B77, 16).put(0, 16).put(static_cast<std::uint64_t>(fscod), 2);
    w.put(static_cast<std::uint64_t>(frmsizecod), 6);
    w.put(static_cast<std::uint64_t>(bsid), 5).put(0, 3).put(static_cast<std::uint64_t>(acmod), 3);
    int bits = 5 + 3 + 3;
    if ((acmod & 1) != 0 && acmod != 1) w.put(0, 2), bits += 2;  // cmixlev
    if ((acmod & 4) != 0) w.put(0, 2), bits += 2;                // surmixlev
    if (acmod == 2) w.put(0, 2), bits += 2;                      // dsurmod
    w.put(static_cast<std::uint64_t>(lfeon), 1), ++bits;
    w.put(0, (8 - bits % 8) % 8);
    Bytes b = w.done();
    b.resize(frameBytes, 0);
    return b;
}

// E-AC-3 syncinfo and bsi up to bsid.
inline Bytes eac3Frame(int frmsiz, int fscod, int numblkscod, int acmod, int lfeon) {
    BitWriter w;
    w.put(0x0B77, 16).put(0, 2).put(0, 3).put(static_cast<std::uint64_t>(frmsiz), 11);
    w.put(static_cast<std::uint64_t>(fscod), 2).put(static_cast<std::uint64_t>(numblkscod), 2);
    w.put(static_cast<std::uint64_t>(acmod), 3)
        .put(static_cast<std::uint64_t>(lfeon), 1)
        .put(16, 5)
        .put(0, 3);
    Bytes b = w.done();
    b.resize(static_cast<std::size_t>(frmsiz + 1) * 2, 0);
    return b;
}

// DTS core frame header up to LFF.
inline Bytes dtsFrame(int fsize, int amode, int sfreq, int rate, int lff) {
    BitWriter w;
    w.put(0x7FFE8001, 32).put(1, 1).put(31, 5).put(0, 1).put(15, 7);  // FTYPE, SHORT, CPF, NBLKS
    w.put(static_cast<std::uint64_t>(fsize), 14).put(static_cast<std::uint64_t>(amode), 6);
    w.put(static_cast<std::uint64_t>(sfreq), 4).put(static_cast<std::uint64_t>(rate), 5);
    w.put(0, 1 + 1 + 1 + 1 + 1 + 3 + 1 + 1).put(static_cast<std::uint64_t>(lff), 2);
    w.put(0, 1);
    Bytes b = w.done();
    b.resize(static_cast<std::size_t>(fsize) + 1, 0);
    return b;
}

// ADTS fixed and variable header, no CRC; frameBytes in all.
inline Bytes adtsFrame(int rateIndex, int channelConfiguration, std::size_t frameBytes) {
    BitWriter w;
    w.put(0xFFF, 12).put(0, 1).put(0, 2).put(1, 1);  // ID (MPEG-4), layer, protection_absent
    w.put(1, 2).put(static_cast<std::uint64_t>(rateIndex), 4).put(0, 1);  // profile LC, private_bit
    w.put(static_cast<std::uint64_t>(channelConfiguration), 3).put(0, 4);
    w.put(frameBytes, 13).put(0x7FF, 11).put(0, 2);
    Bytes b = w.done();
    b.resize(frameBytes, 0x21);
    return b;
}

// LOAS frames whose AudioMuxElement opens with a StreamMuxConfig of
// audioMuxVersion 0: AAC LC, 48 kHz (index 3), 2 channels.
inline Bytes loasFrame(bool withConfig, std::size_t bodyBytes) {
    BitWriter body;
    if (withConfig) {
        body.put(0, 1).put(0, 1).put(1, 1).put(0, 6).put(0, 4).put(0, 3);  // useSameStreamMux .. numLayer
        body.put(2, 5).put(3, 4).put(2, 4);  // audioObjectType, samplingFrequencyIndex, channelConfiguration
        body.put(0, 3);
    } else {
        body.put(0x80, 8);  // useSameStreamMux
    }
    Bytes payload = body.done();
    payload.resize(bodyBytes, 0x33);
    BitWriter w;
    w.put(0x2B7, 11).put(bodyBytes, 13);
    return w.done() + payload;
}

struct H264Sps {
    int profile = 100;
    bool scalingList = false;
    int pocType = 0;
    int widthMbs = 120;
    int heightMapUnits = 68;
    bool frameMbsOnly = true;
    int cropBottom = 0;  // in crop units
    // VUI timing (E.1.1), written after a sample aspect ratio and a colour
    // description when timeScale is nonzero.
    std::uint32_t unitsInTick = 0;
    std::uint32_t timeScale = 0;
};

inline Bytes h264Sps(const H264Sps& s) {
    BitWriter w;
    w.put(static_cast<std::uint64_t>(s.profile), 8).put(0, 8).put(40, 8).ue(0);
    if (s.profile == 100) {
        w.ue(1).ue(0).ue(0).put(0, 1);  // chroma_format_idc 4:2:0, bit depths, qpprime
        w.put(s.scalingList ? 1 : 0, 1);
        if (s.scalingList) {
            // list 0 present with 16 deltas, the others absent
            w.put(1, 1);
            for (int j = 0; j < 16; ++j) w.se(j % 2 == 0 ? 100 : -100);
            for (int i = 1; i < 8; ++i) w.put(0, 1);
        }
    }
    w.ue(0).ue(static_cast<std::uint32_t>(s.pocType));  // log2_max_frame_num_minus4, pic_order_cnt_type
    if (s.pocType == 0) w.ue(2);
    // offset_for_non_ref_pic of 2^28 is coded with 29 zeros on each side of a
    // 1, which give two zero bytes and one below 4 wherever they start: the
    // NAL unit needs an emulation prevention byte.
    if (s.pocType == 1) w.put(0, 1).se(1 << 28).se(5).ue(2).se(1).se(-1);
    w.ue(4).put(0, 1);  // max_num_ref_frames, gaps_in_frame_num_value_allowed_flag
    w.ue(static_cast<std::uint32_t>(s.widthMbs - 1)).ue(static_cast<std::uint32_t>(s.heightMapUnits - 1));
    w.put(s.frameMbsOnly ? 1 : 0, 1);
    if (!s.frameMbsOnly) w.put(0, 1);
    w.put(1, 1);  // direct_8x8_inference_flag
    w.put(s.cropBottom != 0 ? 1 : 0, 1);
    if (s.cropBottom != 0) w.ue(0).ue(0).ue(0).ue(static_cast<std::uint32_t>(s.cropBottom));
    if (s.timeScale == 0) {
        w.put(0, 1).trailing();  // vui_parameters_present_flag
        return nal({0x67}, w.done());
    }
    w.put(1, 1);                                      // vui_parameters_present_flag
    w.put(1, 1).put(255, 8).put(64, 16).put(45, 16);  // aspect_ratio_idc Extended_SAR, sar_width, sar_height
    w.put(0, 1);                                      // overscan_info_present_flag
    w.put(1, 1).put(5, 3).put(0, 1).put(1, 1).put(1, 8).put(1, 8).put(1,
                                                                      8);  // video signal, colour description
    w.put(0, 1);                                                           // chroma_loc_info_present_flag
    w.put(1, 1).put(s.unitsInTick, 32).put(s.timeScale, 32).put(0, 1);     // timing, fixed_frame_rate_flag 0
    w.put(0, 1).put(0, 1).put(0, 1).put(0,
                                        1);  // HRD flags, pic_struct_present_flag, bitstream_restriction_flag
    w.trailing();
    return nal({0x67}, w.done());
}

inline const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
inline const Bytes kPps = nal({0x68}, {0xEB, 0xE3, 0xCB, 0x22, 0xC0});
inline const Bytes kIdr = nal({0x65}, filler(40));

// profile_tier_level(1, maxSubLayersMinus1) with every sub-layer's profile
// and level present.
inline void profileTierLevel(BitWriter& w, int maxSubLayersMinus1) {
    w.put(0, 2).put(0, 1).put(1, 5).put(0x60000000, 32).put(0xB, 4).put(0, 43).put(0, 1).put(120, 8);
    for (int i = 0; i < maxSubLayersMinus1; ++i) w.put(1, 1).put(1, 1);
    if (maxSubLayersMinus1 > 0)
        for (int i = maxSubLayersMinus1; i < 8; ++i) w.put(0, 2);
    for (int i = 0; i < maxSubLayersMinus1; ++i) w.put(0x1F, 8).put(0xFFFFFFFF, 32).put(0, 48).put(90, 8);
}

inline Bytes hevcSps(int maxSubLayersMinus1, int width, int height, int confBottom) {
    BitWriter w;
    w.put(0, 4).put(static_cast<std::uint64_t>(maxSubLayersMinus1), 3).put(1, 1);
    profileTierLevel(w, maxSubLayersMinus1);
    w.ue(0).ue(1);  // sps_seq_parameter_set_id, chroma_format_idc
    w.ue(static_cast<std::uint32_t>(width)).ue(static_cast<std::uint32_t>(height));
    w.put(confBottom != 0 ? 1 : 0, 1);
    if (confBottom != 0) w.ue(0).ue(0).ue(0).ue(static_cast<std::uint32_t>(confBottom));
    w.put(0, 3).trailing();
    return nal({0x42, 0x01}, w.done());
}

}  // namespace format_fixtures
