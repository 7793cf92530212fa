/*
 * Builds small MPEG program streams byte by byte, runs them through the demuxer and compares the
 * result code and the output files with what is expected. Two tables, one for MPEG-2 and one for
 * MPEG-1 packet syntax, feed a single parameterised test that demuxes each input and hands the run
 * to expectOutputs. Separate tests cover switched-off video, a long mix of streams, and packets
 * lying across a block boundary of the reader. The expected files are named after the stream or
 * substream id in hex, so a wrong route shows up as a wrong file name.
 */
#include <gtest/gtest.h>

#include "run_helpers.h"

using fixtures::Bytes;
using fixtures::Mpeg1Pes;
using fixtures::Mpeg2Pes;
using fixtures::operator+;
using fixtures::counting;
using fixtures::Outputs;
using fixtures::expectOutputs;
using fixtures::show;

namespace {

// Wraps a payload in an MPEG-2 PES packet whose other header fields keep the builder's defaults, a
// PTS among them.
Bytes pes2(std::uint8_t streamId, const Bytes& payload) {
    Mpeg2Pes pes;
    pes.streamId = streamId;
    pes.payload = payload;
    return pes.build();
}

// The MPEG-1 counterpart of pes2; the two header layouts differ, so it must follow an MPEG-1 pack.
Bytes pes1(std::uint8_t streamId, const Bytes& payload) {
    Mpeg1Pes pes;
    pes.streamId = streamId;
    pes.payload = payload;
    return pes.build();
}

// The two payloads differ in length, 8 and 11 bytes, so a mix-up between packets is visible in the
// file sizes alone.
const Bytes kData = counting(8);
const Bytes kOther = counting(11, 40);

struct Case {
    const char* name;
    Bytes input;
    // 0 for a completed walk, -1 for one that stops on a header it cannot parse. Files written
    // before the stop are still expected in outputs.
    int result;
    // File name to full contents. An empty map means that the run leaves no file.
    Outputs outputs;
};

// Without this, GoogleTest would print the parameter as a raw byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// MPEG-2 syntax: DVD video object files.
std::vector<Case> mpeg2Cases() {
    const Bytes pack = fixtures::mpeg2Pack();
    // The extra bytes must match the flags, since the parser takes each field's size from them.
    // For example, ESCR, ES rate, trick mode, copy info and CRC need 6 + 3 + 1 + 1 + 2 = 13 bytes.
    auto withExtra = [](std::uint8_t flags, const Bytes& extra, const Bytes& payload) {
        Mpeg2Pes pes;
        pes.flags2Extra = flags;
        pes.extraHeader = extra;
        pes.payload = payload;
        return pes.build();
    };
    Mpeg2Pes stuffed;
    stuffed.stuffing = 3;
    stuffed.payload = kData;
    Mpeg2Pes noPayload;  // PES_packet_length leaves nothing after the header
    noPayload.payload = {};
    // The adjustment of -8 takes exactly the payload's size off the declared length, so those 8
    // bytes lie outside the packet. Being two steps of four, they still let the walk land on the
    // next start code.
    Mpeg2Pes shortLength;  // L = 0 while the header data still ends inside the packet
    shortLength.payload = kData;
    shortLength.lengthAdjust = -8;
    Mpeg2Pes cut;
    cut.payload = counting(40);
    const Bytes cutStream = pack + cut.build();
    Bytes cutExpected = counting(40);
    // The case drops the last 15 bytes of the stream, which leaves 40 - 15 = 25 payload bytes. The
    // file still gets its declared 40, the rest as zeros.
    std::fill(cutExpected.begin() + 25, cutExpected.end(), 0);

    // Substream headers differ in length: AC-3 and DTS lose 4 bytes including the id, LPCM loses
    // 7, and an unknown class such as 0x90 only its id. In the misaligned case the walk moves in
    // steps of 4 from the junk: 2 + 20 + 2 = 24 bytes bring it to the 0xC0 packet, while the 0xE0
    // packet at offset 2 is missed. The late MPEG-1 style pack has 4 + 10 = 14 bytes, the size of
    // an MPEG-2 pack, and the low three bits of its last byte, 0xF8, give no stuffing.
    return {
        {"video", pack + pes2(0xE0, kData), 0, {{"Out_e0.m2v", kData}}},
        {"mpeg_audio", pack + pes2(0xC0, kData), 0, {{"Out_c0.m2a", kData}}},
        {"ac3_substream", pack + pes2(0xBD, Bytes{0x80, 1, 0, 2} + kData), 0, {{"Out_180.ac3", kData}}},
        {"ac3_last_substream", pack + pes2(0xBD, Bytes{0x87, 1, 0, 2} + kData), 0, {{"Out_187.ac3", kData}}},
        {"dts_substream", pack + pes2(0xBD, Bytes{0x88, 1, 0, 2} + kData), 0, {{"Out_188.dts", kData}}},
        {"lpcm_substream", pack + pes2(0xBD, Bytes{0xA0, 1, 0, 2, 0x01, 0x00, 0x80} + kData), 0,
         {{"Out_1a0.pcm", kData}}},
        {"sub_picture_makes_no_file", pack + pes2(0xBD, Bytes{0x20} + kOther), 0, {}},
        {"other_class_below_0x80_is_dropped", pack + pes2(0xBD, Bytes{0x40} + kOther), 0, {}},
        {"other_class_without_its_id_byte", pack + pes2(0xBD, Bytes{0x90} + kOther), 0, {{"Out_190.mpg", kOther}}},
        {"substream_header_only", pack + pes2(0xBD, Bytes{0x80, 1, 0, 2}), 0, {}},
        {"substream_shorter_than_its_header", pack + pes2(0xBD, Bytes{0xA0, 1}) + pes2(0xE0, kData), 0,
         {{"Out_e0.m2v", kData}}},
        {"no_payload_after_header", pack + noPayload.build() + pes2(0xC0, kData), 0, {{"Out_c0.m2a", kData}}},
        {"declared_length_inside_header", pack + shortLength.build() + pes2(0xC0, kData), 0, {{"Out_c0.m2a", kData}}},
        {"further_video_and_audio_ids_are_skipped", pack + pes2(0xE1, kData) + pes2(0xC1, kData) + pes2(0x05, kData),
         0, {}},
        {"skipped_whole_ids_hide_start_codes",
         pack + fixtures::plainPes(0xBF, pes2(0xE0, kData)) + fixtures::plainPes(0xBE, pes2(0xC0, kData)) +
             fixtures::plainPes(0xBC, Bytes{0, 0, 1, 0xE0}) + fixtures::plainPes(0xFF, {}) + pes2(0xE0, kOther),
         0, {{"Out_e0.m2v", kOther}}},
        {"system_header_entries", pack + fixtures::systemHeader(2) + pes2(0xE0, kData), 0, {{"Out_e0.m2v", kData}}},
        {"pack_stuffing", fixtures::mpeg2Pack(7) + pes2(0xE0, kData), 0, {{"Out_e0.m2v", kData}}},
        {"header_stuffing", pack + stuffed.build(), 0, {{"Out_e0.m2v", kData}}},
        {"optional_fields_escr_rate_trick_copy_crc",
         pack + withExtra(0x20 | 0x10 | 0x08 | 0x04 | 0x02, counting(6 + 3 + 1 + 1 + 2, 90), kData), 0,
         {{"Out_e0.m2v", kData}}},
        {"extension_private_data",
         pack + withExtra(0x01, Bytes{0x80} + fixtures::repeat(0x00, 16), kData) + pes2(0xC0, kData), 0,
         {{"Out_c0.m2a", kData}, {"Out_e0.m2v", kData}}},
        {"extension_counter_buffer_and_field",
         pack + withExtra(0x01, Bytes{0x31, 0x80, 0x81, 0x40, 0x00, 0x82, 0xAB, 0xCD}, kData), 0,
         {{"Out_e0.m2v", kData}}},
        {"extension_pack_header_field_fails_and_keeps_earlier_output",
         pack + pes2(0xC0, kData) + withExtra(0x01, Bytes{0x40, 0x00}, kOther), -1, {{"Out_c0.m2a", kData}}},
        {"end_code_ends_the_walk", pack + pes2(0xE0, kData) + fixtures::endCode() + pes2(0xC0, kData), 0,
         {{"Out_e0.m2v", kData}}},
        {"cut_inside_the_payload_reads_zeros", Bytes(cutStream.begin(), cutStream.end() - 15), 0,
         {{"Out_e0.m2v", cutExpected}}},
        {"later_packs_keep_the_first_syntax",
         pack + pes2(0xE0, kData) + fixtures::startCode(0xBA) +
             Bytes{0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83, 0x00, 0xF8} + pes2(0xC0, kData),
         0, {{"Out_c0.m2a", kData}, {"Out_e0.m2v", kData}}},
        {"misaligned_junk_hides_items_until_a_start_code_is_4_bytes_apart",
         pack + Bytes{0xAA, 0xAA} + pes2(0xE0, counting(6)) + Bytes{0xAA, 0xAA} + pes2(0xC0, kData), 0,
         {{"Out_c0.m2a", kData}}},
        {"junk_before_the_first_pack", Bytes{0x10, 0x00, 0x00, 0x01} + pack + pes2(0xE0, kData), 0,
         {{"Out_e0.m2v", kData}}},
    };
}

// MPEG-1 syntax: system streams.
std::vector<Case> mpeg1Cases() {
    const Bytes pack = fixtures::mpeg1Pack();
    Mpeg1Pes stuffedPts;  // 2 stuffing bytes, PTS, 3 payload bytes
    stuffedPts.stuffing = 2;
    stuffedPts.payload = counting(3);
    Mpeg1Pes plain;
    plain.timestamps = Mpeg1Pes::None;
    plain.payload = counting(3);
    // Uses each optional part of the MPEG-1 header except stuffing: buffer size, PTS and DTS.
    Mpeg1Pes full;
    full.streamId = 0xE0;
    full.stdBuffer = true;
    full.timestamps = Mpeg1Pes::PtsDts;
    full.payload = kData;
    Mpeg1Pes bad = plain;
    Bytes badBytes = bad.build();
    // Index 6 is the first byte after the 4-byte start code and the 2-byte length. 0x0F there says
    // that no timestamps follow; 0x0E matches no known form and fails the run.
    badBytes[6] = 0x0E;  // in place of 0x0F
    Mpeg1Pes overlong;  // PES_packet_length ends inside the PTS
    // The 5-byte PTS is all that the length covers, so -2 declares 3 bytes.
    overlong.lengthAdjust = -2;
    overlong.payload = {};
    Mpeg1Pes cutBeforePts;
    cutBeforePts.stuffing = 3;
    // The case keeps 8 bytes of this: 6 of start code and length, then 2 of the 3 stuffing bytes.
    // Input that ends in a header fails, unlike input that ends in a payload.
    const Bytes cutBytes = cutBeforePts.build();

    return {
        {"stuffing_and_pts", pack + stuffedPts.build(), 0, {{"Out_c0.m2a", counting(3)}}},
        {"no_timestamps_byte_0x0f", pack + plain.build(), 0, {{"Out_c0.m2a", counting(3)}}},
        {"std_buffer_pts_and_dts", pack + full.build(), 0, {{"Out_e0.m2v", kData}}},
        {"private_stream_1_is_written_whole", pack + pes1(0xBD, Bytes{0x80, 1, 0, 2} + kData), 0,
         {{"Out_bd.mpg", Bytes{0x80, 1, 0, 2} + kData}}},
        {"other_streams_are_skipped", pack + pes1(0xC1, kData) + pes1(0xE0, kOther), 0, {{"Out_e0.m2v", kOther}}},
        {"byte_0x0e_fails_and_keeps_earlier_output", pack + pes1(0xE0, kData) + badBytes, -1,
         {{"Out_e0.m2v", kData}}},
        {"declared_length_inside_header", pack + overlong.build() + pes1(0xE0, kData), 0, {{"Out_e0.m2v", kData}}},
        {"cut_before_the_timestamps_fails", pack + pes1(0xE0, kData) + Bytes(cutBytes.begin(), cutBytes.begin() + 8),
         -1, {{"Out_e0.m2v", kData}}},
        {"packs_and_system_headers", pack + fixtures::systemHeader(1) + pes1(0xE0, kData) + pack + pes1(0xE0, kOther),
         0, {{"Out_e0.m2v", kData + kOther}}},
    };
}

class ProgramStreamCase : public ::testing::TestWithParam<Case> {};

// One body serves both tables, so a new case only needs a new row.
TEST_P(ProgramStreamCase, ExtractsExactly) {
    const Case& c = GetParam();
    expectOutputs(fixtures::demuxBytes(c.input), c.result, c.outputs);
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique within
// one table.
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The prefix keeps the tables apart, which matters because both have a case called
// declared_length_inside_header.
INSTANTIATE_TEST_SUITE_P(Mpeg2, ProgramStreamCase, ::testing::ValuesIn(mpeg2Cases()), caseName);
INSTANTIATE_TEST_SUITE_P(Mpeg1, ProgramStreamCase, ::testing::ValuesIn(mpeg1Cases()), caseName);

TEST(ProgramStream, VideoOffStillParsesVideoPacketsAndWritesTheRest) {
    // Video stands on both sides of the audio, so the walk must step over a dropped packet
    // correctly to reach the rest.
    const Bytes input = fixtures::mpeg2Pack() + pes2(0xE0, kData) + pes2(0xC0, kOther) + pes2(0xE0, kData);
    expectOutputs(fixtures::demuxBytes(input, true), 0, {{"Out_c0.m2a", kOther}});
}

TEST(ProgramStream, DvdLikeMixOfStreamsAcrossManyPacks) {
    Bytes input;
    Outputs expected;
    for (int i = 0; i < 50; ++i) {
        // Length and start value change with each round and differ between streams, so a lost,
        // repeated or swapped packet alters the result.
        const Bytes video = counting(static_cast<std::size_t>(1000 + i), static_cast<std::uint8_t>(i));
        const Bytes ac3 = counting(static_cast<std::size_t>(200 + i), static_cast<std::uint8_t>(i + 1));
        const Bytes lpcm = counting(static_cast<std::size_t>(300 + i), static_cast<std::uint8_t>(i + 2));
        input = input + fixtures::mpeg2Pack() + fixtures::systemHeader(3) +
                fixtures::plainPes(0xBF, counting(980)) + pes2(0xE0, video) +
                pes2(0xBD, Bytes{0x80, 1, 0, 2} + ac3) + pes2(0xBD, Bytes{0xA1, 1, 0, 4, 1, 0, 0x80} + lpcm) +
                pes2(0xBD, Bytes{0x21} + counting(100)) + fixtures::plainPes(0xBE, fixtures::repeat(0xFF, 30));
        // The first round creates the entry empty. After 50 rounds the video holds 50 * 1000 +
        // 1225 = 51225 bytes.
        expected["Out_e0.m2v"] = expected["Out_e0.m2v"] + video;
        expected["Out_180.ac3"] = expected["Out_180.ac3"] + ac3;
        expected["Out_1a1.pcm"] = expected["Out_1a1.pcm"] + lpcm;
    }
    expectOutputs(fixtures::demuxBytes(input + fixtures::endCode()), 0, expected);
}

// The same packets placed at every offset across the first 1 MiB block
// boundary give the same output: no byte lost or repeated at the seam.
TEST(ProgramStream, PacketsStraddlingTheBlockBoundaryAtEveryOffset) {
    const Bytes tail = pes2(0xE0, kData) + pes2(0xBD, Bytes{0xA0, 1, 0, 2, 1, 0, 0x80} + kOther) +
                       fixtures::systemHeader(2) + fixtures::mpeg2Pack(5) + pes2(0xC0, kData);
    const std::size_t boundary = 0x100000;
    const std::size_t packHeader = fixtures::mpeg2Pack().size();
    // Shift 0 starts the tail on the boundary itself. From shift tail.size() on it ends at or
    // before the boundary, so every split in between is covered.
    for (std::size_t shift = 0; shift < tail.size() + 8; ++shift) {
        // Padding packets bring the tail to start `shift` bytes before the boundary.
        Bytes input = fixtures::mpeg2Pack();
        std::size_t fill = boundary - shift - packHeader;
        while (fill > 0) {
            // The 16-bit length field allows at most 65535 bytes, and 6 go to the packet's own
            // header. The subtraction cannot wrap, because the loop never leaves a remainder of 1
            // to 6.
            std::size_t body = std::min<std::size_t>(fill - 6, 60000);
            // With fill at 60010, a body of 60000 would leave 4 bytes, too few for a header.
            // Taking 7 off leaves 11, which the next round fills with 6 + 5.
            if (fill - (body + 6) < 7 && fill - (body + 6) != 0) body -= 7;  // leave room for a last padding packet
            input = input + fixtures::plainPes(0xBE, Bytes(body, 0xFF));
            fill -= body + 6;
        }
        input = input + tail;
        const fixtures::DemuxResult run = fixtures::demuxBytes(input);
        ASSERT_EQ(run.result, 0) << "shift " << shift;
        // Checks names and sizes first, which also rules out extra files and makes the later at()
        // calls valid.
        ASSERT_EQ(show(run.outputs), "Out_1a0.pcm (11 bytes) Out_c0.m2a (8 bytes) Out_e0.m2v (8 bytes) ")
            << "shift " << shift;
        ASSERT_EQ(run.outputs.at("Out_e0.m2v"), kData) << "shift " << shift;
        ASSERT_EQ(run.outputs.at("Out_1a0.pcm"), kOther) << "shift " << shift;
        ASSERT_EQ(run.outputs.at("Out_c0.m2a"), kData) << "shift " << shift;
    }
}

}  // namespace
