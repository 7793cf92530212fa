/*
 * Builds small MPEG sources in memory, runs the demuxer over them and compares the return value
 * and the files left in a temporary folder. The detection tests mostly walk tables through
 * demuxBytes and expectOutputs; where the wording of a failure matters, a DemuxJob goes through
 * runJob instead. The run tests call demuxWith with a reader and sink table of their own, which
 * they reuse from call to call, or demuxFile, whose video switch is set by a separate function and
 * outlasts a run. A test that turns that switch on must therefore turn it off again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine.h"
#include "run_helpers.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::expectOutputs;
using fixtures::operator+;
using fixtures::operator+=;

namespace {

using fixtures::Mpeg2Pes;

// Must stay above kVideoStream, which is built from it: constants at namespace scope in one file
// are initialised in the order they are defined.
const Bytes kData = counting(8);
// A program stream of one video packet.
const Bytes kVideoStream = fixtures::mpeg2Pack() + Mpeg2Pes{.payload = kData}.build();

}  // namespace

// Covers which signature wins when a source holds several. Five packets in a row before a pack
// make a transport stream. After a lone packet at byte 1 the next sync byte would be due at byte
// 189, where the pack's 0x00 stands, so that packet is passed over and the pack decides.
TEST(Detection, FirstSignatureDecidesTheWalk) {
    const Bytes& ps = kVideoStream;
    const Bytes ts = fixtures::TsPacket{.pid = 0xC0, .payload = counting(184)}.build();
    // The 188-byte packet less its 4-byte header, which is what should reach the output file.
    const Bytes tsPayload(ts.begin() + 4, ts.end());
    struct {
        const char* name;
        Bytes input;
        fixtures::Outputs outputs;
    } cases[] = {
        {"pack start code at byte 0", ps, {{"Out_e0.m2v", kData}}},
        {"sync byte at byte 0", ts, {{"Out_c0.m2a", tsPayload}}},
        // (A sequence header at byte 0 would make an elementary stream.)
        {"junk before the pack is passed over",
         Bytes{0x12, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x00} + ps,
         {{"Out_e0.m2v", kData}}},
        {"near misses of the pack start code are passed over",
         Bytes{0xBA, 0x01, 0xBA, 0x00, 0x01, 0xBA, 0x00, 0x00, 0x02, 0xBA, 0x00, 0x00, 0x01, 0xBB} + ps,
         {{"Out_e0.m2v", kData}}},
        {"five packets before the pack make a transport stream",
         Bytes{0x10} + ts + ts + ts + ts + ts + ps,
         {{"Out_c0.m2a", tsPayload + tsPayload + tsPayload + tsPayload + tsPayload}}},
        {"a lone packet before the pack is passed over", Bytes{0x10} + ts + ps, {{"Out_e0.m2v", kData}}},
        {"a pack at byte 0 stays a program stream whatever follows", ps + ts + ts, {{"Out_e0.m2v", kData}}},
        {"a start code split by the end of a short file is not found", Bytes{0x11, 0x00, 0x00, 0x01}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = fixtures::demuxBytes(c.input);
        // A row without outputs is one where no signature may be found, so the run must return -1
        // and leave no output.
        expectOutputs(run, c.outputs.empty() ? -1 : 0, c.outputs);
    }
}

// A candidate signature counts only where its check holds; one that fails is
// passed over and the search goes on.
TEST(Detection, ASignatureCountsOnlyWhereItsCheckHolds) {
    const Bytes ts = fixtures::TsPacket{.pid = 0xC0, .payload = counting(184)}.build();
    const Bytes payload(ts.begin() + 4, ts.end());
    // Joins n copies end to end, so that sync bytes recur at the length of the repeated block:
    // 188, 192 or 204 bytes in the rows below.
    auto times = [](const Bytes& bytes, int n) {
        Bytes out;
        for (int i = 0; i < n; ++i) out += bytes;
        return out;
    };
    const Bytes m2ts = Bytes{0x00, 0x12, 0x34, 0x56} + ts;  // the 4-byte prefix, then the packet
    const Bytes parity = ts + Bytes(16, 0x47);              // Reed-Solomon bytes that are all 0x47
    Bytes noMarker = fixtures::mpeg2Pack();
    noMarker[4] = 0x40;  // the SCR's first marker bit cleared
    Bytes pastTheStartCode = fixtures::mpeg2Pack();
    // The low three bits of byte 13, the last of the fixed pack header, count the stuffing bytes.
    // With a count of 2 the next start code is due at byte 16, while the packet's start code
    // stands at byte 14.
    pastTheStartCode[13] |= 0x02;  // two stuffing bytes said, none there
    // Kept in a variable because the cut header below needs begin and end iterators into one and
    // the same object; two calls of mpeg2Pack() would give iterators into two.
    const Bytes ps14 = fixtures::mpeg2Pack();
    const Bytes mpeg1 =
        fixtures::mpeg1Pack() + fixtures::Mpeg1Pes{.streamId = 0xE0, .payload = kData}.build();
    // In the row with a 0x00 between two packets, the second sync byte is due at byte 188 but
    // stands at 189. The packet at byte 0 is therefore dropped, and the one at 189 is taken
    // because it ends exactly with the source at byte 377. That is why one payload is expected,
    // not two.
    struct {
        const char* name;
        Bytes input;
        fixtures::Outputs outputs;
    } cases[] = {
        {"188-byte packets behind junk with a stray sync byte",
         Bytes{0x01, 0x47, 0x02} + times(ts, 5),
         {{"Out_c0.m2a", times(payload, 5)}}},
        {"192-byte packets behind junk with a stray sync byte",
         Bytes{0x47, 0x03} + times(m2ts, 5),
         {{"Out_c0.m2a", times(payload, 5)}}},
        {"204-byte packets", times(parity, 5), {{"Out_c0.m2a", times(payload, 5)}}},
        {"a source shorter than five packets",
         Bytes{0x10, 0x47} + times(ts, 3),
         {{"Out_c0.m2a", times(payload, 3)}}},
        {"a sync byte short of a whole packet at the end is none", Bytes(ts.begin(), ts.begin() + 187), {}},
        {"a sync byte that does not repeat is passed over for one that repeats to the end",
         ts + Bytes{0x00} + ts,
         {{"Out_c0.m2a", payload}}},
        {"a pack whose marker bit is cleared is passed over",
         noMarker + times(ts, 5),
         {{"Out_c0.m2a", times(payload, 5)}}},
        {"a pack not followed by a start code is passed over",
         fixtures::mpeg2Pack() + Bytes{0xAA, 0xAA} + times(ts, 5),
         {{"Out_c0.m2a", times(payload, 5)}}},
        {"a pack whose stuffing runs past the start code is passed over",
         pastTheStartCode + Mpeg2Pes{.payload = kData}.build(),
         {}},
        {"a pack with stuffing",
         fixtures::mpeg2Pack(5) + Mpeg2Pes{.payload = kData}.build(),
         {{"Out_e0.m2v", kData}}},
        {"an MPEG-1 pack", Bytes{0x47} + mpeg1, {{"Out_e0.m2v", kData}}},
        {"a pack header cut by the end of the source is none",
         Bytes{0x47, 0x00} + Bytes(ps14.begin(), ps14.begin() + 10),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutputs(fixtures::demuxBytes(c.input), c.outputs.empty() ? -1 : 0, c.outputs);
    }
}

// The check looks past the end of a 1 MiB block, and the bytes it looked at
// there are read again by the walk.
TEST(Detection, ACheckThatRunsPastTheBlockEndSeesTheNextBlock) {
    // Has to match the size of the block the reader takes in at a time. With another value the
    // sources below would no longer straddle a block end and the test would pass without testing
    // it.
    constexpr std::size_t kBlock = 0x100000;
    const Bytes ts = fixtures::TsPacket{.pid = 0xC0, .payload = counting(184)}.build();
    const Bytes payload(ts.begin() + 4, ts.end());
    Bytes packets;
    Bytes payloads;
    // The eight packets take 1504 bytes and start 500 before the block end. Two fit whole, the
    // third is split into 124 and 64 bytes, and the other five lie in the next block.
    for (int i = 0; i < 8; ++i) {
        packets += ts;
        payloads += payload;
    }
    // Three sync bytes at the 188-byte stride before the block end; the
    // fourth, due in the next block, is not there.
    Bytes stray(kBlock, 0x00);
    // The offsets are 188 apart, so the fourth sync byte would be due at 164 bytes into the next
    // block. The 1000 zero bytes appended there make the check fail, and the search must then go
    // on to the pack behind them.
    for (const std::size_t at : {kBlock - 400, kBlock - 212, kBlock - 24}) stray[at] = 0x47;
    const Bytes ps = fixtures::mpeg2Pack() + Mpeg2Pes{.payload = kData}.build();
    struct {
        const char* name;
        Bytes input;
        fixtures::Outputs outputs;
    } cases[] = {
        {"packets across the block end", Bytes(kBlock - 500, 0x00) + packets, {{"Out_c0.m2a", payloads}}},
        {"a pack header across the block end", Bytes(kBlock - 6, 0x00) + ps, {{"Out_e0.m2v", kData}}},
        {"a run of sync bytes cut short past the block end",
         stray + Bytes(1000, 0x00) + ps,
         {{"Out_e0.m2v", kData}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutputs(fixtures::demuxBytes(c.input), 0, c.outputs);
    }
}

// A source that begins as another kind of file is named for it, before any
// search for a signature it may hold by chance, and nothing is written.
TEST(Detection, AKnownContainerAtByteZeroIsNamed) {
    const Bytes ts = fixtures::TsPacket{.pid = 0xC0, .payload = counting(184)}.build();
    // Five packets are enough to be taken as a transport stream, as the tests above show. Put
    // behind each container's first bytes, they prove that the container is recognised before the
    // search for a signature begins.
    const Bytes packets = ts + ts + ts + ts + ts;
    // Takes the length explicitly because some of the literals hold zero bytes, at which a plain C
    // string would end. The number must be kept in step with the literal.
    auto text = [](const char* chars, std::size_t n) { return Bytes(chars, chars + n); };
    // The first 0x8000 bytes of an ISO 9660 image are the system area, 16 sectors of 2048 bytes;
    // the volume descriptor with CD001 comes right after. The literal below is split because C and
    // D are hex digits and would otherwise be read as part of the \x01 escape.
    Bytes iso(0x8000, 0x00);
    iso += text(
        "\x01"
        "CD001"
        "\x01",
        7);
    struct {
        const char* name;
        Bytes input;
        const char* cause;  // after "<source> is "
    } cases[] = {
        {"Matroska", text("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20) + packets,
         "a Matroska file, not an MPEG multiplex"},
        {"WebM", text("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16) + packets,
         "a WebM file, not an MPEG multiplex"},
        {"Ogg", text("OggS\x00\x02", 6) + packets, "an Ogg file, not an MPEG multiplex"},
        {"a DVD information file", text("DVDVIDEO-VTS", 12) + packets,
         "a DVD information file, not an MPEG multiplex"},
        {"an ISO image", iso + packets,
         "an ISO 9660 disc image, not an MPEG multiplex: mount it, or give its VIDEO_TS folder"},
        {"a video elementary stream",
         text("\x00\x00\x01\xB3\x16\x01\x20\x13", 8) + fixtures::mpeg2Pack() + packets,
         "an MPEG video elementary stream already, not an MPEG multiplex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.bin"), c.input);
        tollvik::DemuxJob job;
        job.inputs = {dir.file("in.bin")};
        job.baseName = dir.file("Out");
        const fixtures::JobRun run = fixtures::runJob(job);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.outcome.failure.status, tollvik::DemuxStatus::NotMpeg);
        // The text is compared whole, with the source's path in front, so a change of wording in
        // describeFailure has to be made in the table too.
        EXPECT_EQ(tollvik::describeFailure(run.outcome.failure), dir.file("in.bin") + " is " + c.cause);
        EXPECT_EQ(dir.list(), std::vector<std::string>{"in.bin"});
    }
    // RIFF holds a Video CD's MPEG as form CDXA: the search goes on.
    const Bytes ps = fixtures::mpeg2Pack() + Mpeg2Pes{.payload = kData}.build();
    // The literal is split before CDXA for the same reason as CD001 above: its letters C, D and A
    // would run into the \x00 escape.
    expectOutputs(fixtures::demuxBytes(text("RIFF\x10\x00\x00\x00"
                                            "CDXAfmt ",
                                            16) +
                                       ps),
                  0, {{"Out_e0.m2v", kData}});
}

TEST(Detection, TheNameOfTheSourcePlaysNoPart) {
    // A program stream named a.ts must still be walked as a program stream: the content decides,
    // not the extension.
    for (const char* name : {"a.ts", "b.vob", "c", "d.txt"})
        expectOutputs(fixtures::demuxBytes(kVideoStream, false, name), 0, {{"Out_e0.m2v", kData}});
}

TEST(Detection, ASourceWithoutASignatureEndsWithFailureAndNoFile) {
    // One block and three bytes, so the search has to cross a block end and finish in a very short
    // tail. Replacing 0x47 leaves no byte that could pass for a sync byte.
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
    // A missing file, an empty one and a directory are tried in turn with the same reader and
    // sinks, so each call also starts from what a failed one left behind.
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
    // The limit counts the whole path, not just the last part, so the filler makes up what the
    // folder leaves of 256. This needs a temporary folder whose path is shorter than that, as the
    // subtraction is unsigned.
    const std::string tooLong = prefix + std::string(256 - prefix.size(), 'x');
    ASSERT_EQ(tooLong.size(), 256u);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), tooLong.c_str()), -1);
    // The reader being closed shows that the name was refused first; the return value alone would
    // not tell the two orders apart.
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.vob"});
    // The limit holds for the base name alone: with the 7 characters of _e0.m2v added, the file
    // opened here has a path of 262.
    const std::string longest = tooLong.substr(0, 255);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), longest.c_str()), 0);
    EXPECT_TRUE(fixtures::exists(longest + "_e0.m2v"));
}

TEST(DemuxRun, AnOutputThatCannotBeCreatedFailsTheRunWhileTheOthersAreCompleted) {
    fixtures::TempDir dir;
    const Bytes video = Mpeg2Pes{.payload = kData}.build();
    // The audio packet stands between two video packets, so that kData twice in the video file
    // proves the walk went on after the audio file could not be created.
    const Bytes input =
        fixtures::mpeg2Pack() + video + Mpeg2Pes{.streamId = 0xC0, .payload = counting(20)}.build() + video;
    fixtures::writeFile(dir.file("in.vob"), input);
    // A directory under the output's name makes creating the file fail even for a user whom file
    // permissions would not stop.
    std::filesystem::create_directory(dir.file("Out_c0.m2a"));
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), dir.file("Out").c_str()), -1);
    EXPECT_EQ(fixtures::readFile(dir.file("Out_e0.m2v")), kData + kData);
    // Video off is not a failure.
    std::filesystem::remove(dir.file("Out_c0.m2a"));
    // The same sinks are used again, now with video off and the directory gone, so the audio that
    // failed before has to be written in full.
    sinks.setVideoDisabled(1);
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), dir.file("Out").c_str()), 0);
    EXPECT_EQ(fixtures::readFile(dir.file("Out_c0.m2a")), counting(20));
}

TEST(DemuxRun, TheProgramsEngineRunsAgainAfterAFailedRun) {
    fixtures::TempDir dir;
    // Placed after a good video packet, so the run fails midway: what was demuxed up to there must
    // be kept, and Bad_e0.m2v holds kData although the run returns -1.
    const Bytes bad =
        Mpeg2Pes{.flags2Extra = 0x01, .extraHeader = {0x40, 0x00}}.build();  // pack_header_field_flag
    fixtures::writeFile(dir.file("bad.vob"), kVideoStream + bad);
    fixtures::writeFile(dir.file("good.vob"),
                        fixtures::mpeg2Pack() + Mpeg2Pes{.payload = counting(5)}.build());
    // The switch belongs to the program's own engine and not to a local object, so it is set to a
    // known value first and put back at the end for whatever runs next in this process.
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
