/*
 * Parses one PES packet header from a span into a PesHeader, in the MPEG-2 or the MPEG-1 syntax.
 * Both parsers start with readFixedHeader, which settles the cases that need no more than the six
 * fixed bytes. The MPEG-2 path then moves one FieldReader over the flagged fields in syntax order
 * and afterwards compares where they ended with PES_header_data_length. The MPEG-1 path has no
 * such length and finds each part by its leading bits. No state survives a call: after NeedMore
 * the caller passes the header again from its first byte.
 */
#include "mpeg/pes_header.h"

#include <algorithm>

#include "mpeg/timestamp.h"

namespace tollvik {

namespace {

constexpr std::size_t kTimestampBytes = 5;

// The header's fields in syntax order. A field is taken only where it lies
// wholly in the span; from the first that does not, nothing more is taken.
class FieldReader {
public:
    FieldReader(std::span<const std::uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    // Moves over a field of n bytes; false when it does not lie in the span.
    bool take(std::size_t n) {
        // Once a take fails, later ones fail too, even for a field small enough to fit, because
        // its position depends on the field before it.
        if (stopped_ || ended_) return false;
        if (at_ + n > bytes_.size()) {
            // at_ stays behind the last whole field, so fieldBytes counts only what was read,
            // while needed_ says how far the missing field reaches.
            stopped_ = true;
            needed_ = at_ + n;
            return false;
        }
        at_ += n;
        return true;
    }
    // The first byte of the field just taken, of n bytes.
    const std::uint8_t* last(std::size_t n) const { return bytes_.data() + at_ - n; }
    // No field after this point is read, though the span may hold it.
    void end() { ended_ = true; }

    std::size_t at() const { return at_; }
    bool stopped() const { return stopped_; }
    std::size_t needed() const { return needed_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_;
    std::size_t needed_ = 0;
    bool stopped_ = false;
    bool ended_ = false;
};

PesParse needMore(PesHeader& header, std::size_t needed) {
    header.needed = needed;
    return PesParse::NeedMore;
}

// packet_start_code_prefix, stream_id, PES_packet_length: false when the span
// is too short for them or the prefix is wrong (result says which).
bool readFixedHeader(std::span<const std::uint8_t> bytes, PesHeader& header, PesParse& result) {
    // Clears what an earlier attempt left, so a header presented again with more bytes keeps no
    // old flags or timestamps.
    header = PesHeader{};
    if (bytes.size() < kPesFixedHeader) {
        result = needMore(header, kPesFixedHeader);
        return false;
    }
    const std::uint32_t packet_start_code_prefix =
        static_cast<std::uint32_t>(bytes[0]) << 16 | static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[2];
    if (packet_start_code_prefix != kStartCodePrefix) {
        header.badPrefix = true;
        header.needed = kPesFixedHeader;
        result = PesParse::Bad;
        return false;
    }
    header.stream_id = bytes[3];
    header.PES_packet_length = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    header.optionalHeader = !hasNoPesHeader(header.stream_id);
    if (!header.optionalHeader) {
        header.headerBytes = kPesFixedHeader;
        header.needed = kPesFixedHeader;
        result = PesParse::Ok;
        return false;
    }
    return true;
}

// PTS, then DTS: five bytes each.
void readTimestamps(FieldReader& fields, PesHeader& header) {
    // The high bit announces a PTS: 2 is a PTS alone, 3 is a PTS and a DTS. The value 1 takes no
    // bytes and yields neither.
    if ((header.PTS_DTS_flags & 0x2) == 0) return;
    if (!fields.take(kTimestampBytes)) return;
    header.hasPts = true;
    header.pts = readTimestamp(fields.last(kTimestampBytes));
    if (header.PTS_DTS_flags != 3 || !fields.take(kTimestampBytes)) return;
    header.hasDts = true;
    header.dts = readTimestamp(fields.last(kTimestampBytes));
}

void readExtension(FieldReader& fields, PesHeader& header) {
    if (!header.PES_extension_flag || !fields.take(1)) return;
    const std::uint8_t flags = *fields.last(1);
    header.PES_private_data_flag = (flags & 0x80) != 0;
    const bool packHeader = (flags & 0x40) != 0;
    header.program_packet_sequence_counter_flag = (flags & 0x20) != 0;
    header.P_STD_buffer_flag = (flags & 0x10) != 0;
    // reserved 3
    header.PES_extension_flag_2 = (flags & 0x01) != 0;
    if (header.PES_private_data_flag && !fields.take(16)) return;
    if (packHeader) {
        header.pack_header_field_flag = true;
        // Ending, unlike a failed take, leaves stopped() false, so the unread pack header does not
        // by itself make the parse ask for more bytes or report an overrun.
        fields.end();
        return;
    }
    if (header.program_packet_sequence_counter_flag && !fields.take(2)) return;
    if (header.P_STD_buffer_flag && !fields.take(2)) return;
    if (!header.PES_extension_flag_2 || !fields.take(1)) return;
    header.PES_extension_field_length = *fields.last(1) & 0x7F;  // after marker_bit 1
    fields.take(header.PES_extension_field_length);
}

void skipField(FieldReader& fields, bool present, std::size_t bytes) {
    if (present) fields.take(bytes);
}

}  // namespace

PesParse parsePesHeader(std::span<const std::uint8_t> bytes, PesHeader& header) {
    PesParse result = PesParse::Ok;
    if (!readFixedHeader(bytes, header, result)) return result;
    if (bytes.size() < kPesOptionalHeader) return needMore(header, kPesOptionalHeader);
    // bytes[6]: '10', PES_scrambling_control 2, PES_priority, data_alignment_indicator,
    // copyright, original_or_copy
    header.PES_scrambling_control = static_cast<std::uint8_t>((bytes[6] >> 4) & 0x3);
    const std::uint8_t flags = bytes[7];
    header.PTS_DTS_flags = static_cast<std::uint8_t>(flags >> 6);
    header.ESCR_flag = (flags & 0x20) != 0;
    header.ES_rate_flag = (flags & 0x10) != 0;
    header.DSM_trick_mode_flag = (flags & 0x08) != 0;
    header.additional_copy_info_flag = (flags & 0x04) != 0;
    header.PES_CRC_flag = (flags & 0x02) != 0;
    header.PES_extension_flag = (flags & 0x01) != 0;
    header.PES_header_data_length = bytes[8];
    // Set before the fields are read, so it is known even if the parse returns NeedMore further
    // down: a data length of 10 gives 9 + 10 = 19.
    header.headerBytes = kPesOptionalHeader + header.PES_header_data_length;

    FieldReader fields(bytes, kPesOptionalHeader);
    readTimestamps(fields, header);
    skipField(fields, header.ESCR_flag, 6);
    skipField(fields, header.ES_rate_flag, 3);
    skipField(fields, header.DSM_trick_mode_flag, 1);
    skipField(fields, header.additional_copy_info_flag, 1);
    skipField(fields, header.PES_CRC_flag, 2);  // previous_PES_packet_CRC
    readExtension(fields, header);
    header.fieldBytes = fields.at() - kPesOptionalHeader;

    const std::size_t end = header.headerBytes;
    // The min keeps a field that overruns the header data from asking for bytes past end. With a
    // PTS flagged, a data length of 2 and 10 bytes held, the field reaches to 14 but end is 11, so
    // 11 is asked for; with 11 bytes the overrun is reported.
    if (bytes.size() < end) return needMore(header, fields.stopped() ? std::min(fields.needed(), end) : end);
    // A field beyond the span lies beyond the header data too.
    header.fieldsOverrun = fields.stopped() || fields.at() > end;
    header.needed = fields.stopped() ? fields.needed() : std::max(end, fields.at());
    // PES_packet_length counts from after the six fixed bytes: with 5 bytes of header data end is
    // 14, so a length from 1 to 7 is short. Zero is exempt, since it states no length.
    header.lengthShort = header.PES_packet_length != 0 && header.PES_packet_length < end - kPesFixedHeader;
    return header.fieldsOverrun || header.lengthShort ? PesParse::Bad : PesParse::Ok;
}

PesParse parseMpeg1PesHeader(std::span<const std::uint8_t> bytes, PesHeader& header) {
    PesParse result = PesParse::Ok;
    if (!readFixedHeader(bytes, header, result)) return result;
    std::size_t at = kPesFixedHeader;
    while (at < bytes.size() && bytes[at] == kStuffingByte) ++at;
    header.stuffingBytes = at - kPesFixedHeader;
    // Also covers a span of just the six fixed bytes. Where the stuffing stops is not known yet,
    // so only one byte more is asked for.
    if (at == bytes.size()) return needMore(header, at + 1);
    if ((bytes[at] >> 6) == 0x1) {  // '01', STD_buffer_scale 1, STD_buffer_size 13
        header.STD_buffer = true;
        at += 2;
        // at may now lie one past the span's end as well as on it; at + 1 takes in the marker byte
        // that follows. With 7 bytes held and no stuffing, at becomes 8 and needed 9.
        if (at >= bytes.size()) return needMore(header, at + 1);
    }
    const unsigned marker = bytes[at] >> 4;
    if (marker == 0x2 || marker == 0x3) {  // '0010' PTS, '0011' PTS and DTS
        const std::size_t size = marker == 0x2 ? kTimestampBytes : 2 * kTimestampBytes;
        if (at + size > bytes.size()) return needMore(header, at + size);
        header.hasPts = true;
        header.pts = readTimestamp(&bytes[at]);
        header.hasDts = marker == 0x3;
        if (header.hasDts) header.dts = readTimestamp(&bytes[at + kTimestampBytes]);
        at += size;
    } else {
        header.badMarker = bytes[at] != kNoTimestampsByte;
        at += 1;
    }
    header.fieldBytes = at - kPesFixedHeader;
    header.headerBytes = at;
    header.needed = at;
    // Zero gets no exemption here: fieldBytes is at least 1, so a length of 0 counts as short.
    header.lengthShort = header.PES_packet_length < header.fieldBytes;
    return header.badMarker || header.lengthShort ? PesParse::Bad : PesParse::Ok;
}

}  // namespace tollvik
