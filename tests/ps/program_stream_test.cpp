/*
 * Checks the demuxer on program streams assembled in memory: each input is run whole, and both the
 * result code and the exact contents of the output files must match. Rows in two tables, split by
 * MPEG-2 and MPEG-1 packet syntax, go through one parameterised test; two further tests run
 * without video and with many packs in a row. Packets are written as designated initialisers, so a
 * row names only the header fields it cares about and the builders' defaults fill the rest. Those
 * names must stay in the order in which the builder declares its members.
 */
#include <gtest/gtest.h>

#include "run_helpers.h"

using fixtures::Bytes;
using fixtures::Mpeg1Pes;
using fixtures::Mpeg2Pes;
using fixtures::operator+;
using fixtures::counting;
using fixtures::expectOutputs;
using fixtures::Outputs;
using fixtures::show;

namespace {

// Short payload of 8 bytes, a multiple of 4, which matters where it is left over as stray data
// between packets.
const Bytes kData = counting(8);
// Its 11 bytes set it apart from kData by size, so a case can tell which of two packets was
// written.
const Bytes kOther = counting(11, 40);

// One table row: a complete input stream and everything that the run should yield.
struct Case {
    const char* name;
    Bytes input;
    // -1 marks a header that stops the walk. A stream that is merely cut within a payload still
    // gives 0.
    int result;
    // Maps each file name to its whole contents; left empty where the input should produce no
    // file.
    Outputs outputs;
};

// Shows the case name in failure messages, where GoogleTest would otherwise dump the bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// MPEG-2 syntax: DVD video object files.
std::vector<Case> mpeg2Cases() {
    // Each input needs a leading pack, because the first one settles which packet syntax the whole
    // walk uses.
    const Bytes pack = fixtures::mpeg2Pack();
    // PES_packet_length leaves nothing after the header.
    const Bytes noPayload = Mpeg2Pes{}.build();
    // PES_packet_length leaves nothing after the header while the packet's payload bytes follow.
    const Bytes shortLength = Mpeg2Pes{.payload = kData, .lengthAdjust = -8}.build();
    // Names no stream id and so relies on the builder's default, 0xE0, as the expected file
    // Out_e0.m2v shows.
    const Bytes cutStream = pack + Mpeg2Pes{.payload = counting(40)}.build();
    Bytes cutExpected = counting(40);
    // Removing 15 bytes from the end leaves 25 of the 40 payload bytes. The missing ones are
    // expected as zeros, so the file keeps the declared size.
    std::fill(cutExpected.begin() + 25, cutExpected.end(), 0);

    // Names of substream files are 0x100 plus the id byte: 0x87 gives Out_187.ac3. Extra header
    // data must agree with its flags: 0x31 announces a 2-byte counter (0x80, 0x81), a 2-byte
    // buffer field (0x40, 0x00) and an extension field whose 0x82 gives a length of 2, for 0xAB
    // and 0xCD. Flag 0x40, a pack header inside the extension, ends the run with -1. In the
    // misaligned case the walk goes on in steps of 4, and 2 + 20 + 2 = 24 bytes after the second
    // pack it meets the 0xC0 packet.
    return {
        {"video", pack + Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build(), 0, {{"Out_e0.m2v", kData}}},
        {"mpeg_audio",
         pack + Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build(),
         0,
         {{"Out_c0.m2a", kData}}},
        {"ac3_substream",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x80, 1, 0, 2} + kData}.build(),
         0,
         {{"Out_180.ac3", kData}}},
        {"ac3_last_substream",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x87, 1, 0, 2} + kData}.build(),
         0,
         {{"Out_187.ac3", kData}}},
        {"dts_substream",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x88, 1, 0, 2} + kData}.build(),
         0,
         {{"Out_188.dts", kData}}},
        {"lpcm_substream",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0xA0, 1, 0, 2, 0x01, 0x00, 0x80} + kData}.build(),
         0,
         {{"Out_1a0.pcm", kData}}},
        {"sub_picture_makes_no_file",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x20} + kOther}.build(),
         0,
         {}},
        {"other_class_below_0x80_is_dropped",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x40} + kOther}.build(),
         0,
         {}},
        {"other_class_without_its_id_byte",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x90} + kOther}.build(),
         0,
         {{"Out_190.mpg", kOther}}},
        {"substream_header_only",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x80, 1, 0, 2}}.build(),
         0,
         {}},
        {"substream_shorter_than_its_header",
         pack + Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0xA0, 1}}.build() +
             Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"no_payload_after_header",
         pack + noPayload + Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build(),
         0,
         {{"Out_c0.m2a", kData}}},
        {"declared_length_inside_header",
         pack + shortLength + Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build(),
         0,
         {{"Out_c0.m2a", kData}}},
        {"further_video_and_audio_ids_are_skipped",
         pack + Mpeg2Pes{.streamId = 0xE1, .payload = kData}.build() +
             Mpeg2Pes{.streamId = 0xC1, .payload = kData}.build() +
             Mpeg2Pes{.streamId = 0x05, .payload = kData}.build(),
         0,
         {}},
        {"skipped_whole_ids_hide_start_codes",
         pack + fixtures::plainPes(0xBF, Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build()) +
             fixtures::plainPes(0xBE, Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build()) +
             fixtures::plainPes(0xBC, Bytes{0, 0, 1, 0xE0}) + fixtures::plainPes(0xFF, {}) +
             Mpeg2Pes{.streamId = 0xE0, .payload = kOther}.build(),
         0,
         {{"Out_e0.m2v", kOther}}},
        {"system_header_entries",
         pack + fixtures::systemHeader(2) + Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"pack_stuffing",
         fixtures::mpeg2Pack(7) + Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"header_stuffing",
         pack + Mpeg2Pes{.stuffing = 3, .payload = kData}.build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"optional_fields_escr_rate_trick_copy_crc",
         pack + Mpeg2Pes{.flags2Extra = 0x20 | 0x10 | 0x08 | 0x04 | 0x02,
                         .extraHeader = counting(6 + 3 + 1 + 1 + 2, 90),
                         .payload = kData}
                    .build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"extension_private_data",
         pack +
             Mpeg2Pes{.flags2Extra = 0x01,
                      .extraHeader = Bytes{0x80} + fixtures::repeat(0x00, 16),
                      .payload = kData}
                 .build() +
             Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build(),
         0,
         {{"Out_c0.m2a", kData}, {"Out_e0.m2v", kData}}},
        {"extension_counter_buffer_and_field",
         pack + Mpeg2Pes{.flags2Extra = 0x01,
                         .extraHeader = {0x31, 0x80, 0x81, 0x40, 0x00, 0x82, 0xAB, 0xCD},
                         .payload = kData}
                    .build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"extension_pack_header_field_fails_and_keeps_earlier_output",
         pack + Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build() +
             Mpeg2Pes{.flags2Extra = 0x01, .extraHeader = {0x40, 0x00}, .payload = kOther}.build(),
         -1,
         {{"Out_c0.m2a", kData}}},
        {"end_code_ends_the_walk",
         pack + Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build() + fixtures::endCode() +
             Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"cut_inside_the_payload_reads_zeros",
         Bytes(cutStream.begin(), cutStream.end() - 15),
         0,
         {{"Out_e0.m2v", cutExpected}}},
        {"later_packs_keep_the_first_syntax",
         pack + Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build() + fixtures::startCode(0xBA) +
             Bytes{0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x83, 0x00, 0xF8} +
             Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build(),
         0,
         {{"Out_c0.m2a", kData}, {"Out_e0.m2v", kData}}},
        // The first pack is followed by a start code, as detection asks of it.
        {"misaligned_junk_hides_items_until_a_start_code_is_4_bytes_apart",
         pack + pack + Bytes{0xAA, 0xAA} + Mpeg2Pes{.streamId = 0xE0, .payload = counting(6)}.build() +
             Bytes{0xAA, 0xAA} + Mpeg2Pes{.streamId = 0xC0, .payload = kData}.build(),
         0,
         {{"Out_c0.m2a", kData}}},
        {"junk_before_the_first_pack",
         Bytes{0x10, 0x00, 0x00, 0x01} + pack + Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build(),
         0,
         {{"Out_e0.m2v", kData}}},
    };
}

// MPEG-1 syntax: system streams.
std::vector<Case> mpeg1Cases() {
    const Bytes pack = fixtures::mpeg1Pack();
    // Without timestamps the header after the length is the single byte 0x0F, which the next lines
    // rely on.
    const Mpeg1Pes plain{.timestamps = Mpeg1Pes::None, .payload = counting(3)};
    Bytes badBytes = plain.build();
    // Start code and length take bytes 0 to 5, so this is where the parser chooses between
    // stuffing, buffer size, timestamps and none. 0x0E fits none of them.
    badBytes[6] = 0x0E;  // in place of 0x0F
    // PES_packet_length ends inside the PTS.
    const Bytes overlong = Mpeg1Pes{.lengthAdjust = -2}.build();
    // Its case keeps the first 8 bytes, that is the 6-byte start and 2 of the 3 stuffing bytes, so
    // the input ends before the PTS is reached.
    const Bytes cutBytes = Mpeg1Pes{.stuffing = 3}.build();

    // MPEG-1 has no substreams here: a 0xBD packet goes to Out_bd.mpg with its first 4 bytes kept,
    // 12 in all. The overlong packet declares 5 - 2 = 3 bytes, less than its PTS, and is passed
    // over without an error. In the last case a second pack and another packet follow, and the
    // file holds both payloads in stream order, 8 + 11 = 19 bytes.
    return {
        {"stuffing_and_pts",
         pack + Mpeg1Pes{.stuffing = 2, .payload = counting(3)}.build(),
         0,
         {{"Out_c0.m2a", counting(3)}}},
        {"no_timestamps_byte_0x0f", pack + plain.build(), 0, {{"Out_c0.m2a", counting(3)}}},
        {"std_buffer_pts_and_dts",
         pack +
             Mpeg1Pes{.streamId = 0xE0, .stdBuffer = true, .timestamps = Mpeg1Pes::PtsDts, .payload = kData}
                 .build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"private_stream_1_is_written_whole",
         pack + Mpeg1Pes{.streamId = 0xBD, .payload = Bytes{0x80, 1, 0, 2} + kData}.build(),
         0,
         {{"Out_bd.mpg", Bytes{0x80, 1, 0, 2} + kData}}},
        {"other_streams_are_skipped",
         pack + Mpeg1Pes{.streamId = 0xC1, .payload = kData}.build() +
             Mpeg1Pes{.streamId = 0xE0, .payload = kOther}.build(),
         0,
         {{"Out_e0.m2v", kOther}}},
        {"byte_0x0e_fails_and_keeps_earlier_output",
         pack + Mpeg1Pes{.streamId = 0xE0, .payload = kData}.build() + badBytes,
         -1,
         {{"Out_e0.m2v", kData}}},
        {"declared_length_inside_header",
         pack + overlong + Mpeg1Pes{.streamId = 0xE0, .payload = kData}.build(),
         0,
         {{"Out_e0.m2v", kData}}},
        {"cut_before_the_timestamps_fails",
         pack + Mpeg1Pes{.streamId = 0xE0, .payload = kData}.build() +
             Bytes(cutBytes.begin(), cutBytes.begin() + 8),
         -1,
         {{"Out_e0.m2v", kData}}},
        {"packs_and_system_headers",
         pack + fixtures::systemHeader(1) + Mpeg1Pes{.streamId = 0xE0, .payload = kData}.build() + pack +
             Mpeg1Pes{.streamId = 0xE0, .payload = kOther}.build(),
         0,
         {{"Out_e0.m2v", kData + kOther}}},
    };
}

// Needs no members or set-up, as it only ties the row type to the parameterised test.
class ProgramStreamCase : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramStreamCase, ExtractsExactly) {
    const Case& c = GetParam();
    // The input goes in with video on, the default of demuxBytes; the case without video has its
    // own test below.
    expectOutputs(fixtures::demuxBytes(c.input), c.result, c.outputs);
}

// Turns the row's name into the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Both tables use the name declared_length_inside_header, and the Mpeg2 and Mpeg1 prefixes keep
// the resulting tests distinct.
INSTANTIATE_TEST_SUITE_P(Mpeg2, ProgramStreamCase, ::testing::ValuesIn(mpeg2Cases()), caseName);
INSTANTIATE_TEST_SUITE_P(Mpeg1, ProgramStreamCase, ::testing::ValuesIn(mpeg1Cases()), caseName);

TEST(ProgramStream, VideoOffStillParsesVideoPacketsAndWritesTheRest) {
    // The audio packet sits between two video packets, so it is only found if the dropped video
    // before it is measured properly.
    const Bytes input = fixtures::mpeg2Pack() + Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build() +
                        Mpeg2Pes{.streamId = 0xC0, .payload = kOther}.build() +
                        Mpeg2Pes{.streamId = 0xE0, .payload = kData}.build();
    // The second argument turns video off. No Out_e0.m2v is expected, not even an empty one.
    expectOutputs(fixtures::demuxBytes(input, true), 0, {{"Out_c0.m2a", kOther}});
}

TEST(ProgramStream, DvdLikeMixOfStreamsAcrossManyPacks) {
    Bytes input;
    Outputs expected;
    for (int i = 0; i < 50; ++i) {
        // Start values i, i + 1 and i + 2 and the differing lengths make every packet of a round
        // distinct. All of them stay below 256, so the casts lose nothing.
        const Bytes video = counting(static_cast<std::size_t>(1000 + i), static_cast<std::uint8_t>(i));
        const Bytes ac3 = counting(static_cast<std::size_t>(200 + i), static_cast<std::uint8_t>(i + 1));
        const Bytes lpcm = counting(static_cast<std::size_t>(300 + i), static_cast<std::uint8_t>(i + 2));
        // Only three of the packets in a round reach a file. Streams 0xBF and 0xBE and the
        // sub-picture 0x21 are there to be stepped over; the LPCM id 0xA1 gives Out_1a1.pcm.
        input = input + fixtures::mpeg2Pack() + fixtures::systemHeader(3) +
                fixtures::plainPes(0xBF, counting(980)) +
                Mpeg2Pes{.streamId = 0xE0, .payload = video}.build() +
                Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x80, 1, 0, 2} + ac3}.build() +
                Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0xA1, 1, 0, 4, 1, 0, 0x80} + lpcm}.build() +
                Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0x21} + counting(100)}.build() +
                fixtures::plainPes(0xBE, fixtures::repeat(0xFF, 30));
        // Indexing creates an empty entry in the first round, and later rounds append in stream
        // order. In the end AC-3 has 50 * 200 + 1225 = 11225 bytes and LPCM 16225.
        expected["Out_e0.m2v"] = expected["Out_e0.m2v"] + video;
        expected["Out_180.ac3"] = expected["Out_180.ac3"] + ac3;
        expected["Out_1a1.pcm"] = expected["Out_1a1.pcm"] + lpcm;
    }
    // The end code closes the stream once, after the last pack; placed inside the loop it would
    // end the walk after the first round.
    expectOutputs(fixtures::demuxBytes(input + fixtures::endCode()), 0, expected);
}

}  // namespace
