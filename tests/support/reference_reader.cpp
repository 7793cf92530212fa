/*
 * Parses MPEG program and transport streams into structs whose spans view the input, and reports
 * the first fault as text with a byte offset. The field readers return an empty string on success,
 * and callers pass the first non-empty one straight up. For program streams, forEachPack moves one
 * Cursor through pack header, optional system header and PES packets, and hands over a pack only
 * once it has been read whole. For transport streams, walkTs cuts fixed-size packets, and
 * forEachTsPes joins their payloads per PID before parsing them. Both paths meet in readPesPacket,
 * which fixes a packet's extent before a header reader looks inside it.
 */
#include "reference_reader.h"

#include <cstdio>
#include <map>

namespace reference {

namespace {

constexpr std::uint8_t kPackStartCode = 0xBA;
constexpr std::uint8_t kSystemHeaderStartCode = 0xBB;
constexpr std::uint8_t kProgramEndCode = 0xB9;
// The lowest start code read as a PES packet. The pack, system header and end codes all lie below
// it, so one comparison tells a packet from the structures around it.
constexpr std::uint8_t kFirstStreamId = 0xBC;
constexpr std::uint8_t kPrivateStream1 = 0xBD;
constexpr std::uint8_t kPaddingStream = 0xBE;
constexpr std::uint8_t kPrivateStream2 = 0xBF;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::size_t kTsPacket = 188;

std::string hex(std::uint64_t value) {
    // The longest text is "0x", 16 digits and the terminator, 19 bytes, so snprintf cannot
    // truncate here.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string at(std::size_t offset) { return " at byte " + std::to_string(offset); }

// Big-endian. The caller must already know that b[i + 1] exists.
std::uint16_t be16(ByteSpan b, std::size_t i) { return static_cast<std::uint16_t>(b[i] << 8 | b[i + 1]); }

// packet_start_code_prefix (00 00 01) and the byte after it, compared byte
// by byte (a fuzz target's dictionary takes memcmp operands for input words).
bool startCodeAt(ByteSpan b, std::size_t i) {
    // Requiring four bytes, not three, lets callers read the code at b[i + 3] as soon as this
    // returns true. An i at or past the end gives false.
    return i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// A 33-bit timestamp in its 5 bytes: a 4-bit prefix, then bits 32..30, 29..15
// and 14..0, each followed by a marker bit.
std::uint64_t timestamp(ByteSpan b, std::size_t i) {
    // The bytes are widened to 64 bits before shifting because bit 32 does not fit an int.
    // Example: 21 00 05 BF 21 gives 2 << 15 = 65536, plus 0xBF << 7 = 24448, plus 0x21 >> 1 = 16,
    // which is 90000, one second at 90 kHz.
    return (std::uint64_t{b[i]} >> 1 & 0x07) << 30 | std::uint64_t{b[i + 1]} << 22 |
           (std::uint64_t{b[i + 2]} >> 1) << 15 | std::uint64_t{b[i + 3]} << 7 | std::uint64_t{b[i + 4]} >> 1;
}

// The timestamp fields of both syntaxes: PTS alone behind '0010', or PTS
// behind '0011' and DTS behind '0001'.
std::string readTimestamps(ByteSpan b, std::size_t i, bool withDts, PesPacket& p, std::size_t offset) {
    // The caller must have checked that 5 bytes, or 10 with a DTS, are there from i on; nothing
    // here tests the length. `offset` is the packet's position and i an index within it, so their
    // sum names the faulty byte.
    if ((b[i] >> 4) != (withDts ? 0x3 : 0x2))
        return "a PTS prefix of " + hex(b[i] >> 4u) + " for PTS_DTS_flags " + (withDts ? "'11'" : "'10'") +
               at(offset + i);
    // The PTS is stored before the DTS prefix is checked, so a packet that fails on its DTS still
    // has its pts set.
    p.pts = timestamp(b, i);
    if (!withDts) return {};
    if ((b[i + 5] >> 4) != 0x1) return "a DTS prefix of " + hex(b[i + 5] >> 4u) + at(offset + i + 5);
    p.dts = timestamp(b, i + 5);
    return {};
}

// The optional fields of an MPEG-2 PES header in [i, end): their sizes, in
// the order of the syntax, and what is left is stuffing.
struct FieldCursor {
    ByteSpan b;
    std::size_t i;
    std::size_t end;
    // Also false when i has already moved past end. That lets a reader skip a field unchecked,
    // provided it asks again before it reads a byte.
    bool fits(std::size_t n) const { return i + n <= end; }
};

// Steps over the extension's fields without keeping their values. Fixed-size fields move the
// cursor without a test, since nothing is read there; fits() guards each length byte that is read,
// and the last line catches an overrun by the final field. The cursor is the caller's own, so on
// return it stands where the stuffing begins.
std::string readExtension(FieldCursor& c, std::size_t offset) {
    if (!c.fits(1)) return "no room for the PES extension flags" + at(offset + c.i);
    const std::uint8_t flags = c.b[c.i++];
    if ((flags & 0x80) != 0) c.i += 16;  // PES_private_data
    if ((flags & 0x40) != 0) {           // pack_header_field_flag: pack_field_length and a pack header
        if (!c.fits(1)) return "no room for pack_field_length" + at(offset + c.i);
        // The 1 counts the length byte itself: a pack_field_length of 12 moves the cursor by 13.
        c.i += 1u + c.b[c.i];
    }
    if ((flags & 0x20) != 0) c.i += 2;  // program_packet_sequence_counter
    if ((flags & 0x10) != 0) c.i += 2;  // P-STD_buffer
    if ((flags & 0x01) != 0) {          // PES_extension_flag_2: marker, PES_extension_field_length
        if (!c.fits(1)) return "no room for PES_extension_field_length" + at(offset + c.i);
        // The top bit of this byte is the marker, so it is masked off before the other 7 bits
        // count as a length.
        c.i += 1u + (c.b[c.i] & 0x7Fu);
    }
    return c.i <= c.end ? "" : "the PES extension runs past PES_header_data_length" + at(offset + c.end);
}

// Takes the optional fields in their fixed order and treats what remains before end as stuffing.
// Example: with only a PTS and a PES_header_data_length of 8, end is 17, the PTS takes bytes 9 to
// 13, and bytes 14 to 16 must be 0xFF.
std::string readMpeg2Fields(ByteSpan b, PesPacket& p, std::size_t end, std::size_t offset) {
    // Index 9 is the first byte after the fixed part: 6 bytes of start code and length, 2 of flags
    // and the header length.
    FieldCursor c{b, 9, end};
    if (p.ptsDtsFlags == 1) return "PTS_DTS_flags '01'" + at(offset + 7);
    if (p.ptsDtsFlags >= 2) {
        const bool withDts = p.ptsDtsFlags == 3;
        if (!c.fits(withDts ? 10 : 5))
            return "the timestamps run past PES_header_data_length" + at(offset + 9);
        std::string error = readTimestamps(b, c.i, withDts, p, offset);
        if (!error.empty()) return error;
        c.i += withDts ? 10 : 5;
    }
    // These fields are only stepped over: ESCR 6 bytes, ES_rate 3, trick mode 1, copy info 1, CRC
    // 2. The packet keeps just their flags. The test against end must come before the extension
    // and the stuffing are looked at.
    c.i += (p.escrFlag ? 6u : 0u) + (p.esRateFlag ? 3u : 0u) + (p.trickModeFlag ? 1u : 0u) +
           (p.additionalCopyInfoFlag ? 1u : 0u) + (p.crcFlag ? 2u : 0u);
    if (c.i > end) return "the header fields run past PES_header_data_length" + at(offset + end);
    if (p.extensionFlag) {
        std::string error = readExtension(c, offset);
        if (!error.empty()) return error;
    }
    // Any other value here means that the flags and PES_header_data_length disagree, or that the
    // stuffing is damaged. On success `stuffing` may be empty.
    for (std::size_t k = c.i; k < end; ++k)
        if (b[k] != 0xFF) return "a stuffing byte " + hex(b[k]) + " in the PES header" + at(offset + k);
    p.stuffing = b.subspan(c.i, end - c.i);
    return {};
}

std::string readMpeg2Header(ByteSpan b, PesPacket& p, std::size_t offset) {
    // `b` is already cut to the packet's own length, so a short PES_packet_length fails here even
    // when more stream bytes follow.
    if (b.size() < 9) return "a PES header cut by the packet's end" + at(offset + b.size());
    if ((b[6] >> 6) != 2) return "no '10' at the start of the PES header" + at(offset + 6);
    p.syntax = PesSyntax::Mpeg2;
    p.scramblingControl = static_cast<std::uint8_t>(b[6] >> 4 & 3);
    p.priority = (b[6] & 0x08) != 0;
    p.dataAlignment = (b[6] & 0x04) != 0;
    p.copyright = (b[6] & 0x02) != 0;
    p.original = (b[6] & 0x01) != 0;
    p.ptsDtsFlags = static_cast<std::uint8_t>(b[7] >> 6);
    p.escrFlag = (b[7] & 0x20) != 0;
    p.esRateFlag = (b[7] & 0x10) != 0;
    p.trickModeFlag = (b[7] & 0x08) != 0;
    p.additionalCopyInfoFlag = (b[7] & 0x04) != 0;
    p.crcFlag = (b[7] & 0x02) != 0;
    p.extensionFlag = (b[7] & 0x01) != 0;
    p.headerDataLength = b[8];
    // The payload starts where PES_header_data_length says, not where the parsed fields end: a
    // length of 5 puts it at byte 14. readMpeg2Fields then checks that the fields fit in that
    // room.
    const std::size_t data = 9u + p.headerDataLength;
    if (data > b.size())
        return "PES_header_data_length " + std::to_string(p.headerDataLength) +
               " runs past the packet's end" + at(offset + 8);
    p.header = b.first(data);
    p.payload = b.subspan(data);
    return readMpeg2Fields(b, p, data, offset);
}

// ISO/IEC 11172-1's packet: up to 16 stuffing bytes 0xFF, an optional STD
// buffer behind '01', then a PTS, a PTS and DTS, or the byte 0x0F.
std::string readMpeg1Header(ByteSpan b, PesPacket& p, std::size_t offset) {
    p.syntax = PesSyntax::Mpeg1;
    std::size_t i = 6;
    while (i < b.size() && b[i] == 0xFF) ++i;
    // Taken before the STD buffer and timestamps because stuffing comes first in this syntax; it
    // is empty when byte 6 is not 0xFF.
    p.stuffing = b.subspan(6, i - 6);
    if (i < b.size() && (b[i] >> 6) == 1) {
        if (i + 2 > b.size()) return "an STD buffer cut by the packet's end" + at(offset + i);
        // The size is the low 5 bits of the first byte followed by the whole second byte. Example:
        // 60 2E sets the scale bit and gives a size of 46.
        p.stdBufferScale = (b[i] & 0x20) != 0;
        p.stdBufferSize = static_cast<std::uint16_t>((b[i] & 0x1F) << 8 | b[i + 1]);
        i += 2;
    }
    // Stuffing or an STD buffer may have used up the packet, so the length is tested again before
    // the prefix byte is read.
    if (i >= b.size()) return "a packet header cut by the packet's end" + at(offset + i);
    const unsigned prefix = b[i] >> 4u;
    if (prefix == 0x2 || prefix == 0x3) {
        const std::size_t n = prefix == 0x3 ? 10 : 5;
        if (i + n > b.size()) return "timestamps cut by the packet's end" + at(offset + i);
        std::string error = readTimestamps(b, i, prefix == 0x3, p, offset);
        if (!error.empty()) return error;
        i += n;
    } else if (b[i] == 0x0F) {
        // The byte 0x0F stands in place of timestamps; it belongs to the header, and pts and dts
        // stay empty.
        ++i;
    } else {
        return "a byte " + hex(b[i]) + " where 11172-1 has timestamps or 0x0F" + at(offset + i);
    }
    p.header = b.first(i);
    p.payload = b.subspan(i);
    return {};
}

// --- program streams -------------------------------------------------------------

struct Cursor {
    ByteSpan b;
    std::size_t i = 0;
};

// The MPEG-2 pack header: '01', SCR base and extension with their markers,
// program_mux_rate, two markers, 5 reserved bits, pack_stuffing_length.
std::string readMpeg2Pack(Cursor& c, Pack& pack) {
    const ByteSpan b = c.b.subspan(c.i);
    if (b.size() < 14) return "a pack header cut by the end" + at(c.i);
    pack.mpeg2 = true;
    // The 33-bit base is split by marker bits into 3, 15 and 15 bits, and the two longer runs also
    // straddle bytes. Byte 4 gives bits 32..30 and 29..28, byte 5 bits 27..20, byte 6 bits 19..15
    // and 14..13, byte 7 bits 12..5 and byte 8 bits 4..0.
    pack.scrBase = (std::uint64_t{b[4]} >> 3 & 0x07) << 30 | (std::uint64_t{b[4]} & 0x03) << 28 |
                   std::uint64_t{b[5]} << 20 | (std::uint64_t{b[6]} >> 3) << 15 |
                   (std::uint64_t{b[6]} & 0x03) << 13 | std::uint64_t{b[7]} << 5 | std::uint64_t{b[8]} >> 3;
    pack.scrExtension = static_cast<std::uint16_t>((b[8] & 0x03) << 7 | b[9] >> 1);
    // 22 bits, with the two markers shifted out of the last byte. Example: 01 89 C3 gives 16384 +
    // 8768 + 48 = 25200, or 1,260,000 bytes a second in units of 50.
    pack.muxRate = static_cast<std::uint32_t>(b[10] << 14 | b[11] << 6 | b[12] >> 2);
    pack.stuffingLength = static_cast<std::uint8_t>(b[13] & 0x07);
    const std::size_t size = 14u + pack.stuffingLength;
    if (b.size() < size) return "pack stuffing cut by the end" + at(c.i + b.size());
    for (std::size_t k = 14; k < size; ++k)
        if (b[k] != 0xFF) return "a pack stuffing byte " + hex(b[k]) + at(c.i + k);
    pack.header = b.first(size);
    c.i += size;
    return {};
}

// The MPEG-1 pack header: '0010', SCR with its markers, a marker, mux_rate, a marker.
std::string readMpeg1Pack(Cursor& c, Pack& pack) {
    const ByteSpan b = c.b.subspan(c.i);
    if (b.size() < 12) return "a pack header cut by the end" + at(c.i);
    // The SCR has the layout of a PTS, a 4-bit prefix and then 3, 15 and 15 bits with markers, so
    // the same decoder serves. `mpeg2` keeps its default of false, which later selects the MPEG-1
    // packet syntax.
    pack.scrBase = timestamp(b, 4);
    pack.muxRate = static_cast<std::uint32_t>((b[9] & 0x7F) << 15 | b[10] << 7 | b[11] >> 1);
    pack.header = b.first(12);
    c.i += 12;
    return {};
}

// The system header: header_length, rate_bound, audio_bound and the flags,
// video_bound, then 3 bytes for each stream, each behind a '1'.
std::string readSystemHeader(Cursor& c, SystemHeader& h) {
    const ByteSpan b = c.b.subspan(c.i);
    if (b.size() < 12) return "a system header cut by the end" + at(c.i);
    h.offset = c.i;
    h.headerLength = be16(b, 4);
    // header_length counts from the byte after itself, hence the 6. The fixed fields take 6 of
    // those bytes, so a length of 6 means no stream entries, and 12 means two, at bytes 12 and 15.
    const std::size_t size = 6u + h.headerLength;
    if (h.headerLength < 6 || size > b.size())
        return "a system header_length of " + std::to_string(h.headerLength) + at(c.i + 4);
    h.rateBound = static_cast<std::uint32_t>((b[6] & 0x7F) << 15 | b[7] << 7 | b[8] >> 1);
    h.audioBound = static_cast<std::uint8_t>(b[9] >> 2);
    h.videoBound = static_cast<std::uint8_t>(b[10] & 0x1F);
    for (std::size_t k = 12; k < size; k += 3) {
        // The bytes after the fixed fields must divide into whole 3-byte entries, and a first byte
        // without its top bit is no stream id. Entries read before a fault stay in the vector.
        if (k + 3 > size || (b[k] & 0x80) == 0)
            return "a system header stream entry that does not fit" + at(c.i + k);
        h.streams.push_back(
            {.streamId = b[k],
             .bufferBoundScale = (b[k + 1] & 0x20) != 0,
             .bufferSizeBound = static_cast<std::uint16_t>((b[k + 1] & 0x1F) << 8 | b[k + 2])});
    }
    h.bytes = b.first(size);
    c.i += size;
    return {};
}

// Decides whether header fields follow the length. The two syntaxes differ: in MPEG-1 only padding
// and private stream 2 go without, while MPEG-2 uses the longer list of hasPesHeader.
// PesSyntax::None gives false for every id.
bool headerIn(PesSyntax syntax, std::uint8_t streamId) {
    if (syntax == PesSyntax::Mpeg1) return streamId != kPrivateStream2 && streamId != kPaddingStream;
    return syntax == PesSyntax::Mpeg2 && hasPesHeader(streamId);
}

std::string readPackPackets(Cursor& c, Pack& pack, ProgramStreamOptions options) {
    const PesSyntax syntax = pack.mpeg2 ? PesSyntax::Mpeg2 : PesSyntax::Mpeg1;
    // Stops without a fault at anything that is not a PES start code, including the next pack or
    // the end code; forEachPack then decides whether what it finds there is allowed. So a second
    // system header, or one after a packet, ends the pack and is a fault there.
    while (startCodeAt(c.b, c.i) && c.b[c.i + 3] >= kFirstStreamId) {
        PesPacket packet;
        std::string error = readPesPacket(c.b.subspan(c.i), syntax, packet, c.i);
        // readPesPacket lets a zero length run to the end of its input, which here would swallow
        // all the packs that follow. Packets without header fields are exempt, because a zero
        // length there is simply an empty packet of 6 bytes.
        if (error.empty() && packet.packetLength == 0 && packet.syntax != PesSyntax::None)
            error = "PES_packet_length 0 in a program stream" + at(c.i + 4);
        if (!error.empty()) return error;
        if (options.substreams && packet.syntax == PesSyntax::Mpeg2 && packet.streamId == kPrivateStream1 &&
            !packet.payload.empty())
            packet.substreamId = packet.payload[0];
        // A packet read without a fault is at least 6 bytes long, so the loop moves on each time.
        c.i += packet.bytes.size();
        pack.packets.push_back(packet);
    }
    return {};
}

std::string readPack(Cursor& c, Pack& pack, ProgramStreamOptions options) {
    pack.offset = c.i;
    // A fifth byte is needed because the start code is the same in both syntaxes; the bits after
    // it tell them apart.
    if (c.i + 5 > c.b.size()) return "a pack header cut by the end" + at(c.i);
    const std::uint8_t kind = c.b[c.i + 4];
    std::string error;
    if ((kind >> 6) == 1)
        error = readMpeg2Pack(c, pack);
    else if ((kind >> 4) == 2)
        error = readMpeg1Pack(c, pack);
    else
        error = "a pack header neither MPEG-2 ('01') nor MPEG-1 ('0010')" + at(c.i + 4);
    // Looked for only directly behind the pack header. The optional is filled before parsing, so a
    // failed read leaves a partial system header in the pack, which forEachPack does not pass on.
    if (error.empty() && startCodeAt(c.b, c.i) && c.b[c.i + 3] == kSystemHeaderStartCode) {
        pack.systemHeader.emplace();
        error = readSystemHeader(c, *pack.systemHeader);
    }
    if (error.empty()) error = readPackPackets(c, pack, options);
    pack.bytes = c.b.subspan(pack.offset, c.i - pack.offset);
    return error;
}

// --- transport streams ------------------------------------------------------------

std::uint64_t clockBase(ByteSpan b, std::size_t i) {
    // The 33 bits fill four bytes and the top bit of the fifth, with no markers between. Example:
    // 00 00 AF C8 and a clear top bit give 89600 + 400 = 90000.
    return std::uint64_t{b[i]} << 25 | std::uint64_t{b[i + 1]} << 17 | std::uint64_t{b[i + 2]} << 9 |
           std::uint64_t{b[i + 3]} << 1 | std::uint64_t{b[i + 4]} >> 7;
}

std::uint16_t clockExtension(ByteSpan b, std::size_t i) {
    // The 9 bits are the lowest bit of the fifth byte and the whole sixth; the 6 bits between base
    // and extension are passed over.
    return static_cast<std::uint16_t>((b[i + 4] & 0x01) << 8 | b[i + 5]);
}

// The fields after adaptation_field_length, in `f` (its length bytes).
std::string readAdaptationFields(ByteSpan f, AdaptationField& a, std::size_t offset) {
    // A length of 0 is legal and leaves not even a flags byte, so this must come before f[0] is
    // read.
    if (f.empty()) return {};
    const std::uint8_t flags = f[0];
    a.discontinuity = (flags & 0x80) != 0;
    a.randomAccess = (flags & 0x40) != 0;
    a.esPriority = (flags & 0x20) != 0;
    a.extensionFlag = (flags & 0x01) != 0;
    std::size_t i = 1;
    // Adds up the flags byte, 6 for each clock, 1 for the splice countdown and 1 for the private
    // data length, so the reads below need no tests of their own. Example: flags 0x12 need 1 + 6 +
    // 1 = 8 bytes. The private data itself is checked once its length is known.
    const std::size_t need = 1 + ((flags & 0x10) != 0 ? 6u : 0u) + ((flags & 0x08) != 0 ? 6u : 0u) +
                             ((flags & 0x04) != 0 ? 1u : 0u) + ((flags & 0x02) != 0 ? 1u : 0u);
    if (need > f.size()) return "adaptation field flags that announce more than its length" + at(offset);
    if ((flags & 0x10) != 0) {
        a.pcrBase = clockBase(f, i);
        a.pcrExtension = clockExtension(f, i);
        i += 6;
    }
    if ((flags & 0x08) != 0) {
        a.opcrBase = clockBase(f, i);
        a.opcrExtension = clockExtension(f, i);
        i += 6;
    }
    // The cast keeps the sign: 0xFF is a countdown of -1.
    if ((flags & 0x04) != 0) a.spliceCountdown = static_cast<std::int8_t>(f[i++]);
    if ((flags & 0x02) != 0) {
        const std::size_t length = f[i++];
        if (i + length > f.size()) return "transport_private_data past the adaptation field" + at(offset + i);
        a.privateData = f.subspan(i, length);
    }
    return {};
}

// adaptation_field_length is 183 with adaptation_field_control '10' and 0 to
// 182 with '11'.
std::string readAdaptationField(ByteSpan b, TsPacket& t, std::size_t offset) {
    const std::uint8_t length = b[4];
    const bool payload = (t.adaptationFieldControl & 1) != 0;
    // The 188 bytes less 4 of header and the length byte leave 183. Without a payload the field
    // must fill them all; with one it must leave at least a byte. This also keeps the subspan
    // below within the packet.
    if (payload ? length > 182 : length != 183)
        return "adaptation_field_length " + std::to_string(length) + " with adaptation_field_control " +
               std::to_string(t.adaptationFieldControl) + at(offset + 4);
    AdaptationField& a = t.adaptationField.emplace();
    a.length = length;
    a.bytes = b.subspan(5, length);
    return readAdaptationFields(a.bytes, a, offset + 5);
}

std::string readTsPacket(ByteSpan b, std::size_t offset, int packetSize, TsPacket& t) {
    t.offset = offset;
    std::size_t sync = 0;
    // The prefix moves the sync byte to index 4. `offset` stays that of the prefix, so faults
    // inside the packet add `sync` to it.
    if (packetSize == 192) {
        t.prefix = b.first(4);
        t.copyPermission = static_cast<std::uint8_t>(b[0] >> 6);
        t.arrivalTimeStamp = static_cast<std::uint32_t>((b[0] & 0x3F) << 24 | b[1] << 16 | b[2] << 8 | b[3]);
        sync = 4;
    }
    if (packetSize == 204) t.parity = b.subspan(kTsPacket, 16);
    const ByteSpan p = b.subspan(sync, kTsPacket);
    if (p[0] != kSyncByte) return "no sync_byte" + at(offset + sync);
    t.bytes = p;
    t.transportError = (p[1] & 0x80) != 0;
    t.unitStart = (p[1] & 0x40) != 0;
    t.priority = (p[1] & 0x20) != 0;
    t.pid = static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    t.scramblingControl = static_cast<std::uint8_t>(p[3] >> 6);
    t.adaptationFieldControl = static_cast<std::uint8_t>(p[3] >> 4 & 3);
    t.continuityCounter = static_cast<std::uint8_t>(p[3] & 0x0F);
    std::size_t data = 4;
    if ((t.adaptationFieldControl & 2) != 0) {
        std::string error = readAdaptationField(p, t, offset + sync);
        if (!error.empty()) return error;
        // The 1 is for the length byte. Example: a field of 7 bytes puts the payload at 12 and
        // leaves 176 bytes. With both control bits clear, neither branch runs and the payload
        // stays empty.
        data += 1u + t.adaptationField->length;
    }
    if ((t.adaptationFieldControl & 1) != 0) t.payload = p.subspan(data);
    return {};
}

// The walk behind forEachTsPacket: `onPacket` returns false to stop it.
ReadEnd walkTs(ByteSpan bytes, int packetSize, const std::function<bool(const TsPacket&)>& onPacket) {
    ReadEnd end;
    if (packetSize != 188 && packetSize != 192 && packetSize != 204) {
        end.error = "no transport packets of " + std::to_string(packetSize) + " bytes";
        return end;
    }
    const auto size = static_cast<std::size_t>(packetSize);
    for (; end.offset < bytes.size(); end.offset += size) {
        if (bytes.size() - end.offset < size) {
            end.error = "a partial packet of " + std::to_string(bytes.size() - end.offset) + " bytes" +
                        at(end.offset);
            return end;
        }
        TsPacket packet;
        end.error = readTsPacket(bytes.subspan(end.offset, size), end.offset, packetSize, packet);
        if (!end.error.empty() || !onPacket(packet)) return end;
    }
    return end;
}

// One PID's PES packet as it is gathered from its transport packets.
struct Unit {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;  // of the packet it starts in
    bool started = false;
};

// Parses one gathered unit and passes it on. With onePid false, a unit that does not begin like a
// PES packet is dropped quietly; once it does, every fault in it counts. A PID with no unit start
// yet has nothing to finish.
std::string finishUnit(std::uint16_t pid, Unit& unit, bool onePid,
                       const std::function<void(const PesPacket&)>& onPacket) {
    if (!unit.started) return {};
    const std::string where = "the PES packet of PID " + hex(pid) + " from the packet at byte " +
                              std::to_string(unit.offset) + ": ";
    const ByteSpan bytes(unit.bytes);
    if (!startCodeAt(bytes, 0) || bytes[3] < kFirstStreamId) return onePid ? where + "no PES start code" : "";
    PesPacket packet;
    // No offset is passed, so faults are named relative to the gathered bytes; `where` adds the
    // place in the stream.
    std::string error = readPesPacket(bytes, PesSyntax::Mpeg2, packet);
    // A unit should hold exactly one packet. An open length takes in all the gathered bytes, so
    // this can fail only for a packet that states its length.
    if (error.empty() && packet.bytes.size() < bytes.size())
        error = std::to_string(bytes.size() - packet.bytes.size()) + " bytes after its PES_packet_length";
    if (!error.empty()) return where + error;
    // Replaces the 0 that readPesPacket left with the offset of the transport packet in which the
    // unit began.
    packet.offset = unit.offset;
    packet.pid = pid;
    onPacket(packet);
    return {};
}

}  // namespace

bool hasPesHeader(std::uint8_t streamId) {
    switch (streamId) {
        case 0xBC:  // program_stream_map
        case kPaddingStream:
        case kPrivateStream2:
        case 0xF0:  // ECM
        case 0xF1:  // EMM
        case 0xF2:  // DSMCC_stream
        case 0xF8:  // ITU-T H.222.1 type E
        case 0xFF:  // program_stream_directory
            return false;
        // Every id not listed counts as having a header, even values below 0xBC. readPesPacket
        // turns those away before it asks.
        default:
            return true;
    }
}

std::string readPesPacket(ByteSpan bytes, PesSyntax syntax, PesPacket& packet, std::size_t offset) {
    // Clears what an earlier read left in the caller's object. `syntax` thus stays None unless a
    // header reader sets it, which is how callers recognise a packet without header fields.
    packet = PesPacket{};
    packet.offset = offset;
    if (bytes.size() < 6) return "a PES packet cut by the end" + at(offset);
    if (!startCodeAt(bytes, 0) || bytes[3] < kFirstStreamId) return "no PES packet start code" + at(offset);
    packet.streamId = bytes[3];
    packet.packetLength = be16(bytes, 4);
    // 0 leaves the length open only where a header follows (video in a
    // transport stream); a packet without one is then empty.
    const bool open = packet.packetLength == 0 && headerIn(syntax, packet.streamId);
    // Example: a PES_packet_length of 10 makes 16 bytes in all, since the length does not count
    // itself or the start code.
    const std::size_t size = open ? bytes.size() : 6u + packet.packetLength;
    if (size > bytes.size())
        return "a PES packet of " + std::to_string(size) + " bytes with " + std::to_string(bytes.size()) +
               " left" + at(offset);
    packet.bytes = bytes.first(size);
    if (!headerIn(syntax, packet.streamId)) {
        packet.header = packet.bytes.first(6);
        packet.payload = packet.bytes.subspan(6);
        return {};
    }
    return syntax == PesSyntax::Mpeg2 ? readMpeg2Header(packet.bytes, packet, offset)
                                      : readMpeg1Header(packet.bytes, packet, offset);
}

ReadEnd forEachPack(ByteSpan bytes, const std::function<void(const Pack&)>& onPack,
                    ProgramStreamOptions options) {
    Cursor c{bytes};
    ReadEnd end;
    // Each turn either moves the cursor or sets an error, so the loop ends. Empty input returns at
    // once with offset 0 and no error.
    while (c.i < bytes.size() && end.error.empty()) {
        // Cleared on each turn so that an end code followed by another pack does not count; it
        // stays true only when the end code was the last thing read.
        end.endCode = false;
        if (!startCodeAt(bytes, c.i)) {
            end.error = "no start code" + at(c.i);
        } else if (bytes[c.i + 3] == kProgramEndCode) {
            end.endCode = true;
            c.i += 4;
            if (c.i < bytes.size() && !(startCodeAt(bytes, c.i) && bytes[c.i + 3] == kPackStartCode))
                end.error = "bytes after MPEG_program_end_code" + at(c.i);
        } else if (bytes[c.i + 3] != kPackStartCode) {
            end.error = "start code " + hex(bytes[c.i + 3]) + " where a pack header belongs" + at(c.i);
        } else {
            Pack pack;
            end.error = readPack(c, pack, options);
            // A pack with a fault in any part is not handed over, not even its good packets.
            // end.offset is then where the cursor stood, such as the start of the bad packet.
            if (end.error.empty()) onPack(pack);
        }
    }
    end.offset = c.i;
    return end;
}

ReadEnd forEachPesPacket(ByteSpan bytes, const std::function<void(const PesPacket&)>& onPacket,
                         ProgramStreamOptions options) {
    // Packets arrive pack by pack, after the whole pack has been read, so a fault late in a pack
    // also holds back the packets before it.
    return forEachPack(
        bytes,
        [&](const Pack& pack) {
            for (const PesPacket& packet : pack.packets) onPacket(packet);
        },
        options);
}

ReadEnd forEachTsPacket(ByteSpan bytes, int packetSize,
                        const std::function<void(const TsPacket&)>& onPacket) {
    return walkTs(bytes, packetSize, [&](const TsPacket& packet) {
        onPacket(packet);
        return true;
    });
}

ReadEnd forEachTsPes(ByteSpan bytes, int packetSize, std::optional<std::uint16_t> pid,
                     const std::function<void(const PesPacket&)>& onPacket) {
    // Gathers all wanted PIDs side by side, since their transport packets may be interleaved.
    std::map<std::uint16_t, Unit> units;
    std::string error;
    ReadEnd end = walkTs(bytes, packetSize, [&](const TsPacket& t) {
        // Packets without payload are left out here too, so one that holds only an adaptation
        // field neither starts nor ends a unit.
        if ((pid && t.pid != *pid) || t.pid == kNullPid || t.transportError || t.scramblingControl != 0 ||
            t.payload.empty())
            return true;
        Unit& unit = units[t.pid];
        if (t.unitStart) {
            // A new unit start is what ends the one before it, so that one is parsed first. The
            // callback runs in here while the old bytes still exist; the next statement replaces
            // them and ends the life of the spans.
            error = finishUnit(t.pid, unit, pid.has_value(), onPacket);
            unit = Unit{.bytes = {}, .offset = t.offset, .started = true};
        }
        if (unit.started) unit.bytes.insert(unit.bytes.end(), t.payload.begin(), t.payload.end());
        // False stops the walk at once on a PES fault. walkTs reports no error of its own then, so
        // the fault waits in `error` until the end.
        return error.empty();
    });
    // The last unit of each PID has no following start to end it, so it is finished here, in
    // ascending PID order. After any fault the remaining units are dropped, as they may be
    // incomplete.
    for (auto& [unitPid, unit] : units) {
        if (!end.error.empty() || !error.empty()) break;
        error = finishUnit(unitPid, unit, pid.has_value(), onPacket);
    }
    if (end.error.empty()) end.error = error;
    return end;
}

}  // namespace reference
