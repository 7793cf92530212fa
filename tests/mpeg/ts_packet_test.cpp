// The transport packet header reader on packets written from ISO/IEC 13818-1
// table 2-2 and the adaptation field's layout (table 2-6).
#include "mpeg/ts_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 188-byte packet: the sync byte, the three header bytes, then `rest`, padded with 0xAA.
Bytes packet(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, const Bytes& rest = {}) {
    // The size is fixed at 188, so `rest` may hold at most 184 bytes; the copy below does not
    // check.
    Bytes bytes(188, 0xAA);
    bytes[0] = 0x47;
    bytes[1] = b1;
    bytes[2] = b2;
    bytes[3] = b3;
    std::copy(rest.begin(), rest.end(), bytes.begin() + 4);
    return bytes;
}

// The last row sets bits in every field. 0xF5 is 111 10101: three flags, then the PID's top five
// bits, which with 0x5A make 0x155A. 0x9A is 10 01 1010: scrambling 2, control 1, counter 10. The
// 0x1FFF row has a full PID with all flags clear, so a mask one bit too wide shows up.
TEST(TsPacketHeader, EveryFieldAfterTheSyncByte) {
    const struct {
        Bytes bytes;
        bool error, start, priority;
        std::uint16_t pid;
        std::uint8_t scrambling, control, counter;
    } cases[] = {
        {packet(0x00, 0x00, 0x10), false, false, false, 0x0000, 0, 1, 0},
        {packet(0x80, 0x00, 0x10), true, false, false, 0x0000, 0, 1, 0},
        {packet(0x40, 0x11, 0x3F), false, true, false, 0x0011, 0, 3, 15},
        {packet(0x20, 0x01, 0x25), false, false, true, 0x0001, 0, 2, 5},
        {packet(0x1F, 0xFF, 0xC7), false, false, false, 0x1FFF, 3, 0, 7},
        {packet(0xF5, 0x5A, 0x9A), true, true, true, 0x155A, 2, 1, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        const tollvik::TsPacketHeader header = tollvik::readTsPacketHeader(c.bytes.data());
        EXPECT_EQ(header.transport_error_indicator(), c.error);
        EXPECT_EQ(header.payload_unit_start_indicator(), c.start);
        EXPECT_EQ(header.transport_priority(), c.priority);
        EXPECT_EQ(header.PID(), c.pid);
        EXPECT_EQ(header.transport_scrambling_control(), c.scrambling);
        EXPECT_EQ(header.adaptation_field_control(), c.control);
        EXPECT_EQ(header.continuity_counter(), c.counter);
        // The two control bits are independent: the low one announces a payload, the high one an
        // adaptation field. 3 has both and 0 has neither.
        EXPECT_EQ(header.hasPayload(), c.control == 1 || c.control == 3);
        EXPECT_EQ(header.hasAdaptationField(), c.control == 2 || c.control == 3);
        // The same bits as one 24-bit value, as a reader of bits hands them over.
        const std::uint32_t bits = static_cast<std::uint32_t>(c.bytes[1]) << 16 |
                                   static_cast<std::uint32_t>(c.bytes[2]) << 8 | c.bytes[3];
        // The sync byte is not part of the value: 0x1F, 0xFF, 0xC7 become 0x1FFFC7, and the PID
        // must come out the same as from the packet.
        EXPECT_EQ(tollvik::decodeTsPacketHeader(bits).PID(), c.pid);
        EXPECT_EQ(tollvik::decodeTsPacketHeader(bits).continuity_counter(), c.counter);
    }
}

TEST(TsPacketHeader, ThePayloadBeginsAfterTheAdaptationField) {
    // With an adaptation field the offset is 4 header bytes, 1 length byte and the length: 7 gives
    // 12, and 183 gives 188, just past the last byte. The first two rows put 0x80 where the
    // field's flags would be, yet expect no discontinuity: without a field, or with length 0, that
    // byte is payload.
    const struct {
        const char* what;
        Bytes bytes;
        std::size_t offset;
        bool discontinuity;
        bool overrun;
    } cases[] = {
        {"no adaptation field", packet(0x01, 0x00, 0x10, {0x00, 0x80}), 4, false, false},
        {"length 0", packet(0x01, 0x00, 0x30, {0x00, 0x80}), 5, false, false},
        {"length 7, discontinuity", packet(0x01, 0x00, 0x30, {0x07, 0x80}), 12, true, false},
        {"length 7, random access only", packet(0x01, 0x00, 0x30, {0x07, 0x40}), 12, false, false},
        {"length 183: no payload byte left", packet(0x01, 0x00, 0x30, {183, 0x00}), 188, false, false},
        {"adaptation field only", packet(0x01, 0x00, 0x20, {183, 0x80}), 188, true, false},
        {"length 184: past the packet", packet(0x01, 0x00, 0x30, {184, 0x00}), 189, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tollvik::TsPacketHeader header = tollvik::readTsPacketHeader(c.bytes.data());
        const tollvik::TsPayloadStart start = tollvik::findTsPayload(c.bytes.data(), header);
        // The offset is not clamped: length 184 gives 189, outside the packet, so a caller has to
        // look at overrun before using it.
        EXPECT_EQ(start.offset, c.offset);
        EXPECT_EQ(start.discontinuity_indicator, c.discontinuity);
        EXPECT_EQ(start.overrun, c.overrun);
    }
}

}  // namespace
