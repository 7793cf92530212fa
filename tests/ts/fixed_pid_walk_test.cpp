#include <gtest/gtest.h>

#include "run_helpers.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::expectOutputs;
using fixtures::operator+;
using fixtures::Outputs;
using fixtures::TsPacket;

namespace {

fixtures::DemuxResult demuxTs(const Bytes& input, bool videoOff = false) {
    return fixtures::demuxBytes(input, videoOff, "in.ts");
}

// The bytes of a built packet from offset `from` to its end.
Bytes tail(const Bytes& packet, std::size_t from) {
    return Bytes(packet.begin() + static_cast<long>(from), packet.end());
}

// A packet that starts a PES packet on `pid`, filled up with counting bytes.
TsPacket pesStart(std::uint16_t pid, std::uint8_t streamId, int headerDataLength, const Bytes& after = {}) {
    Bytes payload = fixtures::tsPesHeader(streamId, headerDataLength) + after + counting(184);
    payload.resize(184);
    return {.pid = pid, .payloadUnitStart = true, .payload = payload};
}

// A packet that goes on with one, its payload filled with counting bytes.
TsPacket continuation(std::uint16_t pid, int control = 1, int adaptationLength = -1) {
    const int used = adaptationLength < 0 ? 0 : adaptationLength + 1;
    return {.pid = pid,
            .adaptationFieldControl = control,
            .adaptationFieldLength = adaptationLength,
            .payload =
                counting(static_cast<std::size_t>(std::max(0, 184 - used)), static_cast<std::uint8_t>(pid))};
}

struct Case {
    const char* name;
    Bytes input;
    Outputs outputs;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    const Bytes videoStart = pesStart(0xE0, 0xE0, 5).build();
    const Bytes audio = continuation(0xC0).build();
    const Bytes af7 = continuation(0xC0, 3, 7).build();
    const Bytes af0 = continuation(0xC0, 3, 0).build();
    const Bytes af183 = continuation(0xC0, 3, 183).build();
    const Bytes afOnly = continuation(0xC0, 2, 183).build();
    const Bytes padding = pesStart(0xE0, 0xBE, 0).build();
    const Bytes unflaggedStart = [] {
        TsPacket p = pesStart(0xC0, 0xC0, 5);
        p.payloadUnitStart = false;
        return p.build();
    }();
    // Control 0: only the 4 header bytes are consumed, the rest is scanned for a sync byte.
    Bytes noPayload = continuation(0xE0, 0).build();
    const Bytes hiddenPacket = continuation(0xC0).build();
    std::copy(hiddenPacket.begin(), hiddenPacket.begin() + 20, noPayload.begin() + 100);

    const Bytes ac3 = pesStart(0xBD, 0xBD, 5, Bytes{0x80, 1, 0, 2}).build();
    const Bytes lpcm = pesStart(0xBD, 0xBD, 5, Bytes{0xA0, 1, 0, 2, 1, 0, 0x80}).build();
    const Bytes subPicture = pesStart(0xBD, 0xBD, 5, Bytes{0x20}).build();
    const Bytes other = pesStart(0xBD, 0xBD, 5, Bytes{0x40}).build();
    const Bytes cut = continuation(0xE0).build();
    Bytes cutExpected = tail(cut, 4);
    std::fill(cutExpected.begin() + 100, cutExpected.end(), 0);

    return {
        {"pes_start_removes_the_header", videoStart, {{"Out_e0.m2v", tail(videoStart, 4 + 14)}}},
        {"continuation_passes_whole", audio, {{"Out_c0.m2a", tail(audio, 4)}}},
        {"adaptation_field_7", af7, {{"Out_c0.m2a", tail(af7, 12)}}},
        {"adaptation_field_0", af0, {{"Out_c0.m2a", tail(af0, 5)}}},
        {"adaptation_field_183_leaves_nothing", af183 + audio, {{"Out_c0.m2a", tail(audio, 4)}}},
        {"adaptation_field_only", afOnly + audio, {{"Out_c0.m2a", tail(audio, 4)}}},
        {"control_0_consumes_only_the_header",
         noPayload,
         {{"Out_c0.m2a", Bytes(hiddenPacket.begin() + 4, hiddenPacket.begin() + 20) + tail(noPayload, 120) +
                             Bytes(100, 0)}}},
        {"no_optional_header_loses_6_bytes", padding, {{"Out_e0.m2v", tail(padding, 10)}}},
        {"start_without_unit_start_flag_is_continuation",
         unflaggedStart,
         {{"Out_c0.m2a", tail(unflaggedStart, 4)}}},
        {"ac3_substream", ac3, {{"Out_bd.mpg", tail(ac3, 4 + 14 + 4)}}},
        {"lpcm_substream", lpcm, {{"Out_bd.mpg", tail(lpcm, 4 + 14 + 7)}}},
        {"sub_picture_drops_its_id_byte", subPicture, {{"Out_bd.mpg", tail(subPicture, 4 + 14 + 1)}}},
        {"other_class_keeps_its_id_byte", other, {{"Out_bd.mpg", tail(other, 4 + 14)}}},
        {"pid_below_0x10_with_pes_payload_makes_nothing",
         pesStart(0x0F, 0xE0, 5).build() + audio,
         {{"Out_c0.m2a", tail(audio, 4)}}},
        {"other_pids_make_nothing",
         pesStart(0x100, 0xE0, 5).build() + continuation(0x1FFF).build() + continuation(0x00).build(),
         {}},
        {"junk_and_prefixes_between_packets",
         Bytes{1, 2, 3, 4} + audio + Bytes{9, 9, 9, 9} + videoStart + Bytes{5},
         {{"Out_c0.m2a", tail(audio, 4)}, {"Out_e0.m2v", tail(videoStart, 18)}}},
        // Behind a whole packet: a source that ends short of its first whole packet has no signature.
        {"packet_cut_short_reads_zeros",
         audio + Bytes(cut.begin(), cut.begin() + 104),
         {{"Out_c0.m2a", tail(audio, 4)}, {"Out_e0.m2v", cutExpected}}},
    };
}

class TransportStreamCase : public ::testing::TestWithParam<Case> {};

TEST_P(TransportStreamCase, ExtractsExactly) {
    const Case& c = GetParam();
    expectOutputs(demuxTs(c.input), 0, c.outputs);
}

INSTANTIATE_TEST_SUITE_P(Packets, TransportStreamCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

TEST(TransportStream, AnnouncesItselfOnceOnStandardOutput) {
    const Bytes input = continuation(0xC0).build() + continuation(0x44).build() + continuation(0xC0).build();
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("clip.ts"), input);
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    const std::string path = dir.file("clip.ts");
    ::testing::internal::CaptureStdout();
    const int result = tollvik::demuxWith(reader, sinks, path.c_str(), dir.file("Out").c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "File " + path + " is an MPEG-2 Transport Stream\n\n");

    // The run writes it for the walk that follows the tables too, once.
    tollvik::DemuxJob job;
    job.inputs = {path};
    job.baseName = dir.file("Tables");
    job.programTables = true;
    tollvik::DemuxOutcome outcome;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, job, outcome), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "File " + path + " is an MPEG-2 Transport Stream\n\n");
}

TEST(TransportStream, ThePidIsTheKeyWhateverTheStreamId) {
    // An audio PES on the video PID lands in the video file, and is dropped with video off.
    const Bytes input = pesStart(0xE0, 0xC0, 5).build() + pesStart(0xC0, 0xE0, 5).build();
    expectOutputs(demuxTs(input), 0,
                  {{"Out_c0.m2a", tail(pesStart(0xC0, 0xE0, 5).build(), 18)},
                   {"Out_e0.m2v", tail(pesStart(0xE0, 0xC0, 5).build(), 18)}});
    expectOutputs(demuxTs(input, true), 0, {{"Out_c0.m2a", tail(pesStart(0xC0, 0xE0, 5).build(), 18)}});
}

TEST(TransportStream, SubstreamsOnOnePidShareItsFile) {
    const Bytes ac3 = pesStart(0xBD, 0xBD, 5, Bytes{0x81, 1, 0, 2}).build();
    const Bytes dts = pesStart(0xBD, 0xBD, 5, Bytes{0x89, 1, 0, 2}).build();
    expectOutputs(demuxTs(ac3 + dts), 0, {{"Out_bd.mpg", tail(ac3, 22) + tail(dts, 22)}});
}

// Malformed lengths on an extracted PID: the packet is done where its count
// goes below zero, and the walk goes on with the next byte.
TEST(TransportStream, CountsBelowZeroEndThePacket) {
    const Bytes audio = continuation(0xC0).build();
    Bytes overlong = TsPacket{.pid = 0xC0, .adaptationFieldControl = 3, .adaptationFieldLength = 0}.build();
    overlong[4] = 200;  // adaptation_field_length past the packet: the next packet is skipped with it
    // A PES header whose header data runs past the packet's payload.
    TsPacket headerTooLong = pesStart(0xE0, 0xE0, 5);
    headerTooLong.payload[8] = 180;  // PES_header_data_length
    const Bytes longHeader = headerTooLong.build();
    // The header exactly fills the payload: the first payload byte lies beyond and is the only byte written.
    const Bytes exactBytes = pesStart(0xC0, 0xC0, 175).build();

    const fixtures::DemuxResult run =
        demuxTs(overlong + Bytes(20, 0) + audio + longHeader + audio + exactBytes + audio);
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.outputs.count("Out_c0.m2a"), 1u) << fixtures::show(run.outputs);
    // overlong: its 200 bytes swallow the rest of it and 17 of the 20 zeros; the walk resyncs on audio.
    // longHeader: nothing written. exactBytes: the first byte after it (the sync byte of the last audio
    // packet) is taken as the first payload byte and written; the walk then resyncs on the following bytes.
    const Bytes expectedAudio = tail(audio, 4) + tail(audio, 4) + Bytes{0x47};
    EXPECT_EQ(fixtures::describeDifference(expectedAudio, run.outputs.at("Out_c0.m2a")), "");
    EXPECT_EQ(run.outputs.count("Out_e0.m2v"), 0u);
}

// Null packets are discarded unread: an adaptation_field_length of 255 (as
// tstools' esmerge writes them) does not eat the packet after it.
TEST(TransportStream, NullPacketsAreDiscardedWhateverTheyHold) {
    Bytes null = TsPacket{.pid = 0x1FFF, .adaptationFieldControl = 3, .adaptationFieldLength = 0}.build();
    null[4] = 255;
    const Bytes audio = continuation(0xC0).build();
    const fixtures::DemuxResult run = demuxTs(pesStart(0xC0, 0xC0, 5).build() + null + audio + null + audio);
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.outputs.count("Out_c0.m2a"), 1u);
    EXPECT_EQ(fixtures::describeDifference(
                  tail(pesStart(0xC0, 0xC0, 5).build(), 18) + tail(audio, 4) + tail(audio, 4),
                  run.outputs.at("Out_c0.m2a")),
              "");
}

TEST(TransportStream, WithoutExtractedPidsThereAreNoFilesAndTheRunSucceeds) {
    expectOutputs(demuxTs(continuation(0x100).build() + continuation(0x1FFF).build()), 0, {});
}

}  // namespace
