// PES packet headers, read from bytes in memory: the MPEG-2 syntax (ISO/IEC
// 13818-1 2.4.3.6, table 2-21) and the MPEG-1 one (ISO/IEC 11172-1 2.4.3.3).
// The three walks read every PES header through these, each applying its own
// rules to what the header says: where it ends, whether its lengths agree,
// which timestamps count.
//
// A parse looks at the bytes of the span it is given and no further. A walk
// that does not hold the whole header presents it again with more bytes, as
// many as `needed` says; one that holds more than the header (the rest of a
// packet, of a block) gives all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mpeg/mpeg_ids.h"

namespace tollvik {

// The longest header the MPEG-2 syntax allows: 9 bytes and 255 of header data.
inline constexpr std::size_t kLongestPesHeader = kPesOptionalHeader + 255;

enum class PesParse {
    Ok,        // the header is in the span: headerBytes
    NeedMore,  // the span ends inside the header: present it again with `needed` bytes at least
    Bad,       // the header contradicts itself: badPrefix, lengthShort, fieldsOverrun or badMarker say how
};

struct PesHeader {
    std::uint8_t stream_id = 0;
    std::uint16_t PES_packet_length = 0;
    // MPEG-2: the flag bytes and PES_header_data_length follow the fixed part
    // (every stream id but those of hasNoPesHeader).
    bool optionalHeader = false;
    std::uint8_t PES_scrambling_control = 0;
    std::uint8_t PTS_DTS_flags = 0;
    bool ESCR_flag = false;
    bool ES_rate_flag = false;
    bool DSM_trick_mode_flag = false;
    bool additional_copy_info_flag = false;
    bool PES_CRC_flag = false;
    bool PES_extension_flag = false;
    std::uint8_t PES_header_data_length = 0;
    // The PES extension's flags, when PES_extension_flag is set.
    bool PES_private_data_flag = false;
    // Set once the parse reaches the pack header field: the fields before it
    // are read (fieldBytes ends there), the pack header and what follows it are not.
    bool pack_header_field_flag = false;
    bool program_packet_sequence_counter_flag = false;
    bool P_STD_buffer_flag = false;
    bool PES_extension_flag_2 = false;
    std::uint8_t PES_extension_field_length = 0;
    // MPEG-1: the stuffing bytes and the STD buffer fields in front of the timestamps.
    std::size_t stuffingBytes = 0;
    bool STD_buffer = false;

    // The timestamps the flags announce, where their bytes lie in the span.
    bool hasPts = false;
    bool hasDts = false;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;

    // The fields the flags announce, in bytes, as far as they were read: in
    // MPEG-2 after PES_header_data_length, in MPEG-1 after PES_packet_length
    // (stuffing included).
    std::size_t fieldBytes = 0;
    // The header as its lengths give it: 6 bytes without the optional header,
    // 9 + PES_header_data_length with it; in MPEG-1, 6 + fieldBytes.
    std::size_t headerBytes = 0;
    // NeedMore: the span size with which the parse gets further. Otherwise the
    // bytes the header reaches when its fields are read as the flags say,
    // whatever PES_header_data_length says (9 + fieldBytes where the fields run
    // past the header data); when that is more than the span, the fields that
    // lie beyond it were not read.
    std::size_t needed = 0;

    bool badPrefix = false;      // packet_start_code_prefix is not 0x000001
    bool lengthShort = false;    // a nonzero PES_packet_length ends inside the header
    bool fieldsOverrun = false;  // MPEG-2: the flagged fields run past PES_header_data_length
    bool badMarker = false;      // MPEG-1: neither a timestamp nor the byte '0000 1111'

    // The timestamps that lie inside the header data, as the transport-stream
    // walks take them.
    bool ptsInHeaderData() const { return hasPts && PES_header_data_length >= 5; }
    bool dtsInHeaderData() const { return hasDts && PES_header_data_length >= 10; }
};

// The MPEG-2 syntax.
PesParse parsePesHeader(std::span<const std::uint8_t> bytes, PesHeader& header);
// The MPEG-1 syntax: stuffing, the STD buffer fields, then a PTS, a PTS and a
// DTS, or the byte 0x0F.
PesParse parseMpeg1PesHeader(std::span<const std::uint8_t> bytes, PesHeader& header);

}  // namespace tollvik
