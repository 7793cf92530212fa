#include <gtest/gtest.h>

#include <filesystem>

#include "engine.h"
#include "run_helpers.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::expectOutputs;
using fixtures::operator+;

namespace {

using fixtures::Mpeg2Pes;

const Bytes kData = counting(8);
// A program stream of one video packet.
const Bytes kVideoStream = fixtures::mpeg2Pack() + Mpeg2Pes{.payload = kData}.build();

}  // namespace

TEST(Detection, FirstSignatureDecidesTheWalk) {
    const Bytes& ps = kVideoStream;
    const Bytes ts = fixtures::TsPacket{.pid = 0xC0, .payload = counting(184)}.build();
    const Bytes tsPayload(ts.begin() + 4, ts.end());
    struct {
        const char* name;
        Bytes input;
        fixtures::Outputs outputs;
    } cases[] = {
        {"pack start code at byte 0", ps, {{"Out_e0.m2v", kData}}},
        {"sync byte at byte 0", ts, {{"Out_c0.m2a", tsPayload}}},
        {"junk before the pack is passed over",
         Bytes{0x00, 0x00, 0x01, 0xB3, 0x12, 0x00, 0x00} + ps,
         {{"Out_e0.m2v", kData}}},
        {"near misses of the pack start code are passed over",
         Bytes{0xBA, 0x01, 0xBA, 0x00, 0x01, 0xBA, 0x00, 0x00, 0x02, 0xBA, 0x00, 0x00, 0x01, 0xBB} + ps,
         {{"Out_e0.m2v", kData}}},
        {"a sync byte before the pack makes a transport stream",
         Bytes{0x10} + ts + ps,
         {{"Out_c0.m2a", tsPayload}}},
        {"a pack at byte 0 stays a program stream whatever follows", ps + ts + ts, {{"Out_e0.m2v", kData}}},
        {"a start code split by the end of a short file is not found", Bytes{0x11, 0x00, 0x00, 0x01}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = fixtures::demuxBytes(c.input);
        expectOutputs(run, c.outputs.empty() ? -1 : 0, c.outputs);
    }
}

TEST(Detection, TheNameOfTheSourcePlaysNoPart) {
    for (const char* name : {"a.ts", "b.vob", "c", "d.txt"})
        expectOutputs(fixtures::demuxBytes(kVideoStream, false, name), 0, {{"Out_e0.m2v", kData}});
}

TEST(Detection, ASourceWithoutASignatureEndsWithFailureAndNoFile) {
    Bytes noSync = counting(0x100000 + 3);
    for (std::uint8_t& byte : noSync)
        if (byte == 0x47) byte = 0x00;
    for (const Bytes& input : {Bytes(3 * 0x100000 + 5, 0x00), noSync}) {
        const auto run = fixtures::demuxBytes(input);
        expectOutputs(run, -1, {});
    }
}

TEST(DemuxRun, MissingOrEmptySourceFailsBeforeAnyOutput) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("empty.vob"), {});
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("missing.vob").c_str(), dir.file("Out").c_str()),
              -1);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("empty.vob").c_str(), dir.file("Out").c_str()), -1);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.path().string().c_str(), dir.file("Out").c_str()), -1)
        << "a directory";
    EXPECT_EQ(dir.list(), std::vector<std::string>{"empty.vob"});
}

TEST(DemuxRun, ABaseNameLongerThan255CharactersIsRefusedBeforeTheSourceIsOpened) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), kVideoStream);
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    const std::string prefix = dir.file("");
    const std::string tooLong = prefix + std::string(256 - prefix.size(), 'x');
    ASSERT_EQ(tooLong.size(), 256u);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), tooLong.c_str()), -1);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.vob"});
    const std::string longest = tooLong.substr(0, 255);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), longest.c_str()), 0);
    EXPECT_TRUE(fixtures::exists(longest + "_e0.m2v"));
}

TEST(DemuxRun, AnOutputThatCannotBeCreatedFailsTheRunWhileTheOthersAreCompleted) {
    fixtures::TempDir dir;
    const Bytes video = Mpeg2Pes{.payload = kData}.build();
    const Bytes input =
        fixtures::mpeg2Pack() + video + Mpeg2Pes{.streamId = 0xC0, .payload = counting(20)}.build() + video;
    fixtures::writeFile(dir.file("in.vob"), input);
    std::filesystem::create_directory(dir.file("Out_c0.m2a"));
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), dir.file("Out").c_str()), -1);
    EXPECT_EQ(fixtures::readFile(dir.file("Out_e0.m2v")), kData + kData);
    // Video off is not a failure.
    std::filesystem::remove(dir.file("Out_c0.m2a"));
    sinks.setVideoDisabled(1);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), dir.file("Out").c_str()), 0);
    EXPECT_EQ(fixtures::readFile(dir.file("Out_c0.m2a")), counting(20));
}

TEST(DemuxRun, TheProgramsEngineRunsAgainAfterAFailedRun) {
    fixtures::TempDir dir;
    const Bytes bad =
        Mpeg2Pes{.flags2Extra = 0x01, .extraHeader = {0x40, 0x00}}.build();  // pack_header_field_flag
    fixtures::writeFile(dir.file("bad.vob"), kVideoStream + bad);
    fixtures::writeFile(dir.file("good.vob"),
                        fixtures::mpeg2Pack() + Mpeg2Pes{.payload = counting(5)}.build());
    tollvik::setVideoDisabled(0);
    EXPECT_EQ(tollvik::demuxFile(dir.file("bad.vob").c_str(), dir.file("Bad").c_str()), -1);
    EXPECT_EQ(fixtures::readFile(dir.file("Bad_e0.m2v")), kData);
    EXPECT_EQ(tollvik::demuxFile(dir.file("good.vob").c_str(), dir.file("Good").c_str()), 0);
    EXPECT_EQ(fixtures::readFile(dir.file("Good_e0.m2v")), counting(5));
    tollvik::setVideoDisabled(1);
    EXPECT_EQ(tollvik::demuxFile(dir.file("good.vob").c_str(), dir.file("Off").c_str()), 0);
    tollvik::setVideoDisabled(0);
    EXPECT_FALSE(fixtures::exists(dir.file("Off_e0.m2v")));
}
