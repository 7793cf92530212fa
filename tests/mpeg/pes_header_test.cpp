// The PES header parsers and the timestamp decoder on headers written field
// by field from the layouts of ISO/IEC 13818-1 table 2-21 and ISO/IEC 11172-1
// 2.4.3.3: what each says, what a span cut short asks for, and what makes one
// bad.
#include "mpeg/pes_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "mpeg/timestamp.h"

namespace {

using fixtures::Bytes;
using fixtures::operator+;
using fixtures::ptsField;
using tollvik::PesHeader;
using tollvik::PesParse;

// 00 00 01, stream_id, PES_packet_length.
Bytes fixedHeader(std::uint8_t streamId, std::uint16_t length) {
    return {0x00,
            0x00,
            0x01,
            streamId,
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

// A 5-byte timestamp field with another 4-bit prefix ('0011' PTS before a DTS, '0001' DTS).
Bytes timestampWith(std::uint8_t prefix, std::uint64_t value) {
    Bytes field = ptsField(value);
    field[0] = static_cast<std::uint8_t>((field[0] & 0x0F) | prefix << 4);
    return field;
}

// The MPEG-2 optional header: '10' and original_or_copy, the second flag
// byte, PES_header_data_length, then the header data.
Bytes mpeg2(std::uint8_t streamId, std::uint16_t length, std::uint8_t flags, const Bytes& data,
            int dataLength = -1) {
    const auto PES_header_data_length =
        static_cast<std::uint8_t>(dataLength < 0 ? data.size() : static_cast<std::size_t>(dataLength));
    return fixedHeader(streamId, length) + Bytes{0x81, flags, PES_header_data_length} + data;
}

struct Expected {
    PesParse result = PesParse::Ok;
    std::size_t headerBytes = 0;
    std::size_t fieldBytes = 0;
    std::size_t needed = 0;
    bool hasPts = false;
    std::uint64_t pts = 0;
    bool hasDts = false;
    std::uint64_t dts = 0;
};

struct Case {
    const char* what;
    Bytes bytes;
    Expected expected;
};

void expectHeader(const PesHeader& header, PesParse result, const Expected& expected) {
    EXPECT_EQ(result, expected.result);
    EXPECT_EQ(header.headerBytes, expected.headerBytes);
    EXPECT_EQ(header.fieldBytes, expected.fieldBytes);
    EXPECT_EQ(header.needed, expected.needed);
    EXPECT_EQ(header.hasPts, expected.hasPts);
    if (expected.hasPts) {
        EXPECT_EQ(header.pts, expected.pts);
    }
    EXPECT_EQ(header.hasDts, expected.hasDts);
    if (expected.hasDts) {
        EXPECT_EQ(header.dts, expected.dts);
    }
}

constexpr std::uint64_t kPts = 0x1'2345'6789;
constexpr std::uint64_t kDts = 0x0'FEDC'BA98;

std::vector<Case> mpeg2Cases() {
    const Bytes pts = ptsField(kPts);
    const Bytes ptsDts = timestampWith(0x3, kPts) + timestampWith(0x1, kDts);
    // Every field the flags can announce but a pack header: ESCR 6, ES_rate 3,
    // trick mode 1, copy info 1, CRC 2; the extension flags byte with private
    // data 16, the sequence counter 2, P-STD 2 and a second extension of 2.
    const Bytes everything = pts + Bytes(6, 0xE1) + Bytes(3, 0xE2) + Bytes{0xE3} + Bytes{0xE4} +
                             Bytes(2, 0xE5) + Bytes{0xB1} + Bytes(16, 0xE6) + Bytes(2, 0xE7) +
                             Bytes(2, 0xE8) + Bytes{0x82} + Bytes(2, 0xE9);
    return {
        {"pts", mpeg2(0xE0, 0, 0x80, pts), {PesParse::Ok, 14, 5, 14, true, kPts}},
        {"pts_and_dts", mpeg2(0xC0, 20, 0xC0, ptsDts), {PesParse::Ok, 19, 10, 19, true, kPts, true, kDts}},
        {"no_timestamps_and_stuffing", mpeg2(0xBD, 100, 0x00, Bytes(4, 0xFF)), {PesParse::Ok, 13, 0, 13}},
        {"pts_then_stuffing",
         mpeg2(0xE0, 0, 0x80, pts + Bytes(3, 0xFF)),
         {PesParse::Ok, 17, 5, 17, true, kPts}},
        // PTS_DTS_flags '01' is forbidden: no timestamp is taken.
        {"forbidden_pts_dts_flags", mpeg2(0xE0, 0, 0x40, pts), {PesParse::Ok, 14, 0, 14}},
        {"every_field", mpeg2(0xE0, 0, 0xBF, everything), {PesParse::Ok, 9 + 42, 42, 9 + 42, true, kPts}},
        // Streams without the optional header: the fixed part is all.
        {"padding", fixedHeader(0xBE, 10) + Bytes(10, 0xFF), {PesParse::Ok, 6, 0, 6}},
        {"private_stream_2", fixedHeader(0xBF, 4) + Bytes{1, 2, 3, 4}, {PesParse::Ok, 6, 0, 6}},
        // A zero PES_packet_length leaves the packet unbounded; it is not short.
        {"unbounded", mpeg2(0xE0, 0, 0x00, {}), {PesParse::Ok, 9, 0, 9}},
        {"length_exactly_the_header", mpeg2(0xE0, 8, 0x80, pts), {PesParse::Ok, 14, 5, 14, true, kPts}},

        {"empty", {}, {PesParse::NeedMore, 0, 0, 6}},
        {"in_the_fixed_part", Bytes{0x00, 0x00, 0x01, 0xE0, 0x00}, {PesParse::NeedMore, 0, 0, 6}},
        {"before_the_data_length", fixedHeader(0xE0, 0) + Bytes{0x81, 0x80}, {PesParse::NeedMore, 0, 0, 9}},
        {"inside_the_pts",
         mpeg2(0xE0, 0, 0x80, Bytes(pts.begin(), pts.begin() + 3), 5),
         {PesParse::NeedMore, 14, 0, 14}},
        // The fields are asked for one by one, short of the header data's end.
        {"a_field_at_a_time",
         mpeg2(0xE0, 0, 0x80, Bytes(pts.begin(), pts.begin() + 2), 20),
         {PesParse::NeedMore, 29, 0, 14}},
        {"in_the_stuffing",
         mpeg2(0xE0, 0, 0x80, pts + Bytes{0xFF}, 9),
         {PesParse::NeedMore, 18, 5, 18, true, kPts}},

        {"bad_prefix", Bytes{0x00, 0x00, 0x02, 0xE0, 0x00, 0x00, 0x81, 0x00, 0x00}, {PesParse::Bad, 0, 0, 6}},
        {"packet_length_short_of_the_header",
         mpeg2(0xE0, 7, 0x80, pts),
         {PesParse::Bad, 14, 5, 14, true, kPts}},
        // The flags ask for a PTS that PES_header_data_length leaves no room
        // for: read where the span holds it, asked for where it does not.
        {"pts_past_the_header_data", mpeg2(0xE0, 0, 0x80, pts, 2), {PesParse::Bad, 11, 5, 14, true, kPts}},
        {"pts_past_the_header_data_and_the_span",
         mpeg2(0xE0, 0, 0x80, Bytes(pts.begin(), pts.begin() + 2), 2),
         {PesParse::Bad, 11, 0, 14}},
        {"dts_past_the_header_data",
         mpeg2(0xE0, 0, 0xC0, ptsDts, 7),
         {PesParse::Bad, 16, 10, 19, true, kPts, true, kDts}},
    };
}

class Mpeg2PesHeader : public ::testing::TestWithParam<Case> {};

TEST_P(Mpeg2PesHeader, SaysWhatTheFieldsHold) {
    const Case& c = GetParam();
    PesHeader header;
    const PesParse result = tollvik::parsePesHeader(c.bytes, header);
    expectHeader(header, result, c.expected);
    if (c.bytes.size() >= 6 && c.expected.result != PesParse::Bad) {
        EXPECT_EQ(header.stream_id, c.bytes[3]);
        EXPECT_EQ(header.PES_packet_length, c.bytes[4] << 8 | c.bytes[5]);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, Mpeg2PesHeader, ::testing::ValuesIn(mpeg2Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.what);
                         });

// A walk that gathers a header across packets presents it again with the
// bytes `needed` asks for; every cut of a good header gets there, and to the
// same reading as the whole.
TEST(PesHeaderGathering, EveryCutOfAGoodHeaderAsksForMoreUntilItIsWhole) {
    for (const Case& c : mpeg2Cases()) {
        if (c.expected.result != PesParse::Ok) continue;
        SCOPED_TRACE(c.what);
        for (std::size_t cut = 0; cut < c.expected.headerBytes; ++cut) {
            std::size_t have = cut;
            PesHeader header;
            PesParse result = tollvik::parsePesHeader(std::span(c.bytes.data(), have), header);
            for (int steps = 0; result == PesParse::NeedMore && steps < 20; ++steps) {
                ASSERT_GT(header.needed, have) << "cut " << cut;
                ASSERT_LE(header.needed, c.expected.headerBytes) << "cut " << cut << ": asks past the header";
                have = header.needed;
                result = tollvik::parsePesHeader(std::span(c.bytes.data(), have), header);
            }
            expectHeader(header, result, c.expected);
        }
    }
}

TEST(PesHeaderExtension, StopsAtAPackHeaderFieldAfterThePrivateData) {
    // Extension flags: PES_private_data_flag, pack_header_field_flag.
    const Bytes data = Bytes{0xC0} + Bytes(16, 0xAB) + Bytes{0x05} + Bytes(5, 0xCD);
    PesHeader header;
    const Bytes bytes = mpeg2(0xE0, 0, 0x01, data);
    EXPECT_EQ(tollvik::parsePesHeader(bytes, header), PesParse::Ok);
    EXPECT_TRUE(header.PES_private_data_flag);
    EXPECT_TRUE(header.pack_header_field_flag);
    EXPECT_EQ(header.fieldBytes, 17u) << "the flags byte and the private data";
    // Cut inside the private data, the pack header is not reached yet.
    EXPECT_EQ(tollvik::parsePesHeader(std::span(bytes.data(), 20), header), PesParse::NeedMore);
    EXPECT_FALSE(header.pack_header_field_flag);
    EXPECT_EQ(header.needed, 9u + 17u);
}

TEST(PesHeaderTimestamps, OnlyThoseInsideTheHeaderDataCountForTheTransportWalks) {
    const Bytes ptsDts = timestampWith(0x3, kPts) + timestampWith(0x1, kDts);
    const struct {
        int dataLength;
        bool pts;
        bool dts;
    } cases[] = {{10, true, true}, {9, true, false}, {5, true, false}, {4, false, false}, {0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataLength);
        PesHeader header;
        tollvik::parsePesHeader(mpeg2(0xE0, 0, 0xC0, ptsDts, c.dataLength), header);
        EXPECT_EQ(header.ptsInHeaderData(), c.pts);
        EXPECT_EQ(header.dtsInHeaderData(), c.dts);
    }
}

std::vector<Case> mpeg1Cases() {
    const Bytes pts = ptsField(kPts);
    const Bytes ptsDts = timestampWith(0x3, kPts) + timestampWith(0x1, kDts);
    const Bytes std = {0x60, 0x2E};  // '01', STD_buffer_scale, STD_buffer_size
    return {
        {"pts", fixedHeader(0xC0, 100) + pts, {PesParse::Ok, 11, 5, 11, true, kPts}},
        {"stuffing_std_pts_and_dts",
         fixedHeader(0xE0, 100) + Bytes(3, 0xFF) + std + ptsDts,
         {PesParse::Ok, 21, 15, 21, true, kPts, true, kDts}},
        {"no_timestamps", fixedHeader(0xC0, 100) + std + Bytes{0x0F}, {PesParse::Ok, 9, 3, 9}},
        {"padding", fixedHeader(0xBE, 100), {PesParse::Ok, 6, 0, 6}},
        {"length_exactly_the_header", fixedHeader(0xC0, 5) + pts, {PesParse::Ok, 11, 5, 11, true, kPts}},

        {"in_the_stuffing", fixedHeader(0xC0, 100) + Bytes(4, 0xFF), {PesParse::NeedMore, 0, 0, 11}},
        {"in_the_std_fields", fixedHeader(0xC0, 100) + Bytes{0x60}, {PesParse::NeedMore, 0, 0, 9}},
        {"in_the_pts",
         fixedHeader(0xC0, 100) + Bytes{0xFF} + Bytes(pts.begin(), pts.begin() + 4),
         {PesParse::NeedMore, 0, 0, 12}},

        {"bad_prefix", Bytes{0x00, 0x01, 0x01, 0xC0, 0x00, 0x10, 0x0F}, {PesParse::Bad, 0, 0, 6}},
        {"neither_timestamp_nor_0x0f", fixedHeader(0xC0, 100) + Bytes{0x00}, {PesParse::Bad, 7, 1, 7}},
        {"packet_length_short_of_the_header",
         fixedHeader(0xC0, 4) + pts,
         {PesParse::Bad, 11, 5, 11, true, kPts}},
    };
}

class Mpeg1PesHeader : public ::testing::TestWithParam<Case> {};

TEST_P(Mpeg1PesHeader, SaysWhatTheFieldsHold) {
    const Case& c = GetParam();
    PesHeader header;
    expectHeader(header, tollvik::parseMpeg1PesHeader(c.bytes, header), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Headers, Mpeg1PesHeader, ::testing::ValuesIn(mpeg1Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.what);
                         });

TEST(Timestamp, ThirtyThreeBitsAcrossTheMarkers) {
    for (std::uint64_t pts :
         {std::uint64_t{0}, std::uint64_t{48600}, std::uint64_t{0x123456789}, (std::uint64_t{1} << 33) - 1,
          std::uint64_t{1} << 32, std::uint64_t{0x7FFF}, std::uint64_t{0x8000}}) {
        EXPECT_EQ(tollvik::readTimestamp(ptsField(pts).data()), pts);
    }
    // The marker bits are not checked.
    EXPECT_EQ(tollvik::readTimestamp(ptsField(0x123456789, false).data()), 0x123456789u);
}

}  // namespace
