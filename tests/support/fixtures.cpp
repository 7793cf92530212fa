/*
 * Assembles MPEG program and transport stream pieces byte by byte, joined with the + and +=
 * defined here. The two PES build() methods complete the optional header first, because the length
 * field in front of it depends on the final sizes of header and payload. Their adjust fields
 * change only the number written, not the bytes that follow, so a packet can state a length other
 * than its real one.
 */
#include "fixtures.h"

#include <algorithm>
#include <stdexcept>

namespace fixtures {

Bytes operator+(Bytes a, const Bytes& b) {
    a += b;
    return a;
}

Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes counting(std::size_t count, std::uint8_t start) {
    Bytes bytes(count);
    // Values run from 2 to 252 and then wrap to 2, so the data holds no 0x00, 0x01 or 0xFF and
    // cannot form a start code or pass for stuffing.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((start + i) % 251 + 2);
    return bytes;
}

namespace {

void push16(Bytes& bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

// A 5-byte timestamp field: the 4-bit prefix, then the 33-bit value in parts
// of 3, 15 and 15 bits, each followed by a marker bit.
Bytes timestampField(std::uint8_t prefix, std::uint64_t value, bool markers) {
    // With prefix 2 and markers, a value of 90000 becomes 21 00 05 BF 21. Without markers the same
    // bits are written with the marker places 0.
    const std::uint8_t marker = markers ? 1 : 0;
    return {static_cast<std::uint8_t>(std::uint64_t{prefix} << 4 | ((value >> 29) & 0x0E) | marker),
            static_cast<std::uint8_t>(value >> 22),
            static_cast<std::uint8_t>(((value >> 14) & 0xFE) | marker), static_cast<std::uint8_t>(value >> 7),
            static_cast<std::uint8_t>(((value << 1) & 0xFE) | marker)};
}

// A timestamp of 0 with the given prefix.
Bytes timestamp(std::uint8_t prefix) { return timestampField(prefix, 0, true); }

}  // namespace

Bytes ptsField(std::uint64_t pts, bool markers) { return timestampField(0x2, pts, markers); }

Bytes startCode(std::uint8_t code) { return {0x00, 0x00, 0x01, code}; }

Bytes mpeg2Pack(int stuffing) {
    Bytes bytes = startCode(0xBA);
    // '01', SCR with markers, program_mux_rate 0x0189C3 with markers, reserved, pack_stuffing_length
    const Bytes fixed = {0x44, 0x00, 0x04, 0x00, 0x04,
                         0x01, 0x01, 0x89, 0xC3, static_cast<std::uint8_t>(0xF8 | (stuffing & 7))};
    // The count is masked here as in the length field above, so the two agree: a stuffing of 9
    // writes 1 and adds one byte.
    bytes = bytes + fixed + repeat(0xFF, static_cast<std::size_t>(stuffing & 7));
    return bytes;
}

Bytes mpeg1Pack() { return startCode(0xBA) + Bytes{0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83}; }

Bytes systemHeader(int streamEntries) {
    Bytes bytes = startCode(0xBB);
    // Counts what follows the length field: 6 fixed bytes and 3 for each stream, so two streams
    // give 12.
    push16(bytes, static_cast<unsigned>(6 + 3 * streamEntries));  // header_length
    bytes = bytes + Bytes{0x80, 0xC4, 0xE1, 0x04, 0xE1, 0x7F};    // rate_bound ... reserved_bits
    for (int i = 0; i < streamEntries; ++i)
        bytes = bytes + Bytes{static_cast<std::uint8_t>(0xE0 + i), 0xE0, 0xE8};
    return bytes;
}

Bytes endCode() { return startCode(0xB9); }

Bytes Mpeg2Pes::build() const {
    Bytes header;
    // The timestamp must come first in the header, where the 0x80 flag set below announces it;
    // extra fields and stuffing follow.
    if (pts) header = ptsField(ptsValue);
    header = header + extraHeader + repeat(0xFF, static_cast<std::size_t>(stuffing));
    const int headerLength = static_cast<int>(header.size()) + headerLengthAdjust;
    Bytes bytes = startCode(streamId);
    // The 3 stands for the two flag bytes and the header length byte. A PTS, no other header bytes
    // and a payload of 10 give 3 + 5 + 10 = 18.
    push16(bytes, unbounded ? 0u
                            : static_cast<unsigned>(3 + static_cast<int>(header.size()) +
                                                    static_cast<int>(payload.size()) + lengthAdjust));
    bytes.push_back(0x81);  // '10', not scrambled, original
    bytes.push_back(static_cast<std::uint8_t>((pts ? 0x80 : 0x00) | flags2Extra));
    bytes.push_back(static_cast<std::uint8_t>(headerLength));
    return bytes + header + payload;
}

Bytes Mpeg1Pes::build() const {
    Bytes header = repeat(0xFF, static_cast<std::size_t>(stuffing));
    if (stdBuffer) header = header + Bytes{0x60, 0x2E};  // '01', STD_buffer_scale, STD_buffer_size
    if (timestamps == Pts) header = header + timestamp(0x2);
    if (timestamps == PtsDts) header = header + timestamp(0x3) + timestamp(0x1);
    // A header without timestamps ends in this single byte instead. With two stuffing bytes, no
    // buffer field and a payload of 10, the length is 3 + 10 = 13.
    if (timestamps == None) header.push_back(0x0F);
    Bytes bytes = startCode(streamId);
    push16(bytes, static_cast<unsigned>(static_cast<int>(header.size() + payload.size()) + lengthAdjust));
    return bytes + header + payload;
}

Bytes plainPes(std::uint8_t streamId, const Bytes& body) {
    Bytes bytes = startCode(streamId);
    // Only the low 16 bits are written, so the body must not exceed 65535 bytes for the length to
    // match it.
    push16(bytes, static_cast<unsigned>(body.size()));
    return bytes + body;
}

Bytes paddingPackets(std::size_t size) {
    constexpr std::size_t kHeader = 6;  // start code, PES_packet_length
    // A size of 0 passes and gives an empty result; 1 to 5 cannot hold even a header.
    if (size > 0 && size < kHeader) throw std::logic_error("no padding packet is shorter than 6 bytes");
    Bytes bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const std::size_t rest = size - bytes.size();
        std::size_t length = std::min<std::size_t>(0xFFFF, rest - kHeader);
        // A remainder of 1 to 5 bytes could not hold another packet, so this one gives up 6 bytes
        // to it. For a size of 65544, the length drops from 65535 to 65529, and the 9 bytes left
        // make a packet with length 3.
        if (rest - kHeader - length > 0 && rest - kHeader - length < kHeader)
            length -= kHeader;  // room for one more
        bytes += startCode(0xBE);
        push16(bytes, static_cast<unsigned>(length));
        bytes.resize(bytes.size() + length, 0xFF);
    }
    return bytes;
}

Bytes TsPacket::build() const {
    // The 13-bit pid is split over two bytes: 0x100 with payloadUnitStart gives 0x41 0x00.
    Bytes bytes = {0x47, static_cast<std::uint8_t>((payloadUnitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F)),
                   static_cast<std::uint8_t>(pid & 0xFF),
                   static_cast<std::uint8_t>((adaptationFieldControl & 3) << 4)};
    // A negative length leaves the field out altogether, 0 writes the length byte alone, and 1
    // adds just the flags byte.
    if (adaptationFieldLength >= 0) {
        bytes.push_back(static_cast<std::uint8_t>(adaptationFieldLength));
        if (adaptationFieldLength > 0) {
            bytes.push_back(0x00);  // no adaptation flags
            // 4 header bytes, the length, the flags and 182 bytes of fill make 188, so a larger
            // stated length is written as given but the packet does not outgrow its size.
            const int fill = std::min(adaptationFieldLength - 1, 182);
            bytes = bytes + repeat(0xFF, static_cast<std::size_t>(std::max(fill, 0)));
        }
    }
    if (bytes.size() + payload.size() > 188) throw std::logic_error("transport packet payload too long");
    bytes = bytes + payload;
    while (bytes.size() < 188) bytes.push_back(0xAA);
    return bytes;
}

Bytes tsPesHeader(std::uint8_t streamId, int PES_header_data_length) {
    Bytes bytes = startCode(streamId);
    push16(bytes, 0);  // PES_packet_length: unbounded
    bytes.push_back(0x81);
    // A timestamp takes 5 bytes, so a shorter header carries neither the flag nor the field. A
    // length of 8 gives the timestamp and three stuffing bytes.
    bytes.push_back(PES_header_data_length >= 5 ? 0x80 : 0x00);
    bytes.push_back(static_cast<std::uint8_t>(PES_header_data_length));
    Bytes data = PES_header_data_length >= 5 ? timestamp(0x2) : Bytes{};
    while (static_cast<int>(data.size()) < PES_header_data_length) data.push_back(0xFF);
    return bytes + data;
}

}  // namespace fixtures
