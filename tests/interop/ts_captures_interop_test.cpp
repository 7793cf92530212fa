// Real transport streams (../shared/ts-captures, see its README) read with
// --pmt: every stream written equals ffmpeg's stream copy of its PID, or
// ts2es's where ffmpeg gives none; a capture whose PMT fails its CRC_32 in
// every copy; and two ffmpeg recordings joined whose PMTs are both version 0.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "json_reader.h"
#include "peer_tools.h"
#include "reference_reader.h"

namespace interop {
namespace {

fs::path captureFile(const std::string& name) { return fs::path(TOLLVIK_TS_CAPTURES) / name; }

#define REQUIRE_CAPTURE(path) \
    if (!fs::exists(path)) GTEST_SKIP() << (path) << " is not there (the captures live beside the project)"

std::string textOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The PID of a file we wrote, "O_1f4.hevc" -> "1f4".
std::string pidOf(const std::string& suffix) { return suffix.substr(0, suffix.find('.')); }

// The peers' stream copy of one PID: ffmpeg's raw packet data, or where
// ffmpeg gives none, ts2es's. Empty when neither gives any.
Bytes peerCopy(const fs::path& input, const std::string& pid, const fs::path& dir, std::string& peer) {
    const std::string ff = "ffmpeg_" + pid;
    const CommandResult r = run(kFfmpeg + " -i " + shellQuote(input.string()) + " -map 0:i:0x" + pid +
                                    " -c copy -copyinkf -f data " + ff,
                                dir);
    if (r.status == 0 && fs::exists(dir / ff) && fs::file_size(dir / ff) > 0) {
        peer = "ffmpeg's copy";
        return readFile(dir / ff);
    }
    const std::string t2 = "ts2es_" + pid;
    const CommandResult t = run("ts2es -q -pid 0x" + pid + " " + shellQuote(input.string()) + " " + t2, dir);
    peer = "ts2es's copy";
    return t.status == 0 && fs::exists(dir / t2) ? readFile(dir / t2) : Bytes{};
}

const char* const kCaptures[] = {
    "androidx_sample_dtsc.ts", "androidx_sample_latm.ts", "androidx_sd-hls0000000000.ts",
    "tsduck_test-025.ts",      "tsduck_test-026.ts",      "tsduck_test-072.ts",
    "tsduck_test-108.ts",      "tsduck_test-137.ts",      "tsduck_test-139.ts",
};

class TsCaptures : public ::testing::TestWithParam<const char*> {};

TEST_P(TsCaptures, EveryStreamWrittenEqualsThePeersCopy) {
    REQUIRE_TOOLS("ffmpeg", "ts2es");
    const fs::path input = captureFile(GetParam());
    REQUIRE_CAPTURE(input);
    const fs::path dir = freshWorkDir();
    const CommandResult ours =
        run(shellQuote(TOLLVIK_DEMUX) + " -q --pmt " + shellQuote(input.string()) + " O", dir);
    ASSERT_EQ(ours.status, 0) << ours.err;
    const std::vector<std::string> written = filesWithPrefix(dir, "O_");
    ASSERT_FALSE(written.empty()) << ours.err;
    std::string differences;
    for (const std::string& suffix : written) {
        const std::string pid = pidOf(suffix);
        std::string peer;
        const Bytes theirs = peerCopy(input, pid, dir, peer);
        const std::string difference =
            theirs.empty() ? "no peer copies it"
                           : describeDifference(theirs, readFile(dir / ("O_" + suffix)), peer, "ours");
        if (!difference.empty()) differences += "\nPID 0x" + pid + ": " + difference;
    }
    EXPECT_EQ(differences, "");
}

INSTANTIATE_TEST_SUITE_P(Captures, TsCaptures, ::testing::ValuesIn(kCaptures),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// The packets of each PID in a capture of 188-byte packets, read from their
// 4 header bytes and adaptation_field_length alone (the capture's damage
// stops the reference reader): how many, and how many of those that carry a
// payload are neither scrambled nor marked as errors.
struct PidCount {
    std::uint64_t packets = 0;
    std::uint64_t clearWithPayload = 0;
};

std::map<std::uint16_t, PidCount> countPackets(const Bytes& capture) {
    std::map<std::uint16_t, PidCount> pids;
    for (std::size_t at = 0; at + 188 <= capture.size(); at += 188) {
        const std::uint8_t* p = &capture[at];
        if (p[0] != 0x47) continue;
        PidCount& count = pids[static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2])];
        ++count.packets;
        const bool error = (p[1] & 0x80) != 0;
        const int scrambling = p[3] >> 6;
        const int adaptation = (p[3] >> 4) & 3;
        const bool payload = adaptation == 1 || (adaptation == 3 && p[4] < 183);
        if (payload && scrambling == 0 && !error) ++count.clearWithPayload;
    }
    return pids;
}

// tsduck_test-143: its PMT fails its CRC_32 in every copy, each damaged in
// other bytes (its PAT and SDT pass). The majority of three copies passes and
// is taken, with a warning. Its MPEG audio is the peers' copy with runs cut
// out (the packets before the PMT is taken). Its video is not compared: across
// its continuity gaps both peers drop the rest of the PES, and they disagree
// with each other. Its streams that carried no packet and those kept from
// their file by scrambling say so.
TEST(TsCaptureCrc, APmtFailingItsCrcInEveryCopyIsTakenFromTheirMajority) {
    REQUIRE_TOOLS("ffmpeg", "ts2es");
    const fs::path input = captureFile("tsduck_test-143.ts");
    REQUIRE_CAPTURE(input);
    const fs::path dir = freshWorkDir();
    const CommandResult ours = run(
        shellQuote(TOLLVIK_DEMUX) + " -q --pmt --json report.json " + shellQuote(input.string()) + " O", dir);
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_NE(ours.err.find("warning: the PMT of program 60 failed its CRC_32 "), std::string::npos)
        << ours.err;
    EXPECT_NE(ours.err.find("each copy damaged elsewhere; taken as the byte-wise majority of 3 copies, whose "
                            "CRC_32 passes (at byte "),
              std::string::npos)
        << ours.err;

    EXPECT_EQ(filesWithPrefix(dir, "O_"), (std::vector<std::string>{"3d.h264", "40.m2a"}));
    std::string peer;
    const Bytes theirs = peerCopy(input, "40", dir, peer);
    const Bytes audio = readFile(dir / "O_40.m2a");
    EXPECT_FALSE(audio.empty());
    EXPECT_EQ(findCuts(theirs, audio).error, "") << peer;

    std::string error;
    const Json report = parseJson(textOf(readFile(dir / "report.json")), error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(report["damage"]["pmts_taken_failing_crc"].integer(), 1);
    EXPECT_GE(report["damage"]["table_crc_failures"].integer(), 3);
    const std::map<std::uint16_t, PidCount> pids = countPackets(readFile(input));
    std::set<std::string> noPackets, scrambled;
    for (const Json& stream : report["streams"].items) {
        const auto pid = static_cast<std::uint16_t>(stream["pid"].integer());
        const auto found = pids.find(pid);
        const PidCount count = found != pids.end() ? found->second : PidCount{};
        const std::string skipped = stream["skipped"].isNull() ? "" : stream["skipped"].text;
        SCOPED_TRACE(stream["key"].text + " " + skipped);
        EXPECT_EQ(skipped == "no-packets", count.packets == 0);
        if (skipped == "no-packets") noPackets.insert(stream["key"].text);
        if (skipped == "scrambled") {
            scrambled.insert(stream["key"].text);
            EXPECT_GT(stream["damage"]["scrambled_packets"].integer(), 0);
            EXPECT_EQ(stream["packets"].integer(), 0);
        }
    }
    // Of its MPEG audio streams, 0x41 and 0x43 carry scrambled packets only.
    for (const std::uint16_t pid : {std::uint16_t{0x41}, std::uint16_t{0x43}})
        EXPECT_EQ(pids.at(pid).clearWithPayload, 0u);
    EXPECT_TRUE(scrambled.count("41") == 1 && scrambled.count("43") == 1);
    EXPECT_FALSE(noPackets.empty());
}

// Two recordings made apart and joined (`cat a.ts b.ts`): ffmpeg writes both
// PMTs as version 0 of program 1 on PID 0x1000, the second listing other
// PIDs. Every stream of both equals ffmpeg's copy from the joined file, and
// the change is noted.
TEST(TsJoinedRecordings, TheSecondPmtOfTheSameVersionIsTaken) {
    REQUIRE_TOOLS("ffmpeg");
    const fs::path dir = freshWorkDir();
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kCifVideo + " " + kTone +
                         " -t 3 -c:v mpeg2video -c:a mp2 " + kExact + " -f mpegts a.ts");
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kCifVideo + " " + kNoise +
                         " -t 2 -c:v mpeg2video -c:a ac3 -mpegts_start_pid 0x200 " + kExact +
                         " -f mpegts b.ts");
    ASSERT_RUNS(dir, "cat a.ts b.ts >joined.ts");
    // The second recording's tables begin at counter 0: the first's must end
    // elsewhere, or its first PAT and PMT would be taken for repeats.
    std::map<std::uint16_t, std::uint8_t> lastCounter;
    reference::forEachTsPacket(readFile(dir / "a.ts"), 188, [&](const reference::TsPacket& p) {
        lastCounter[p.pid] = p.continuityCounter;
    });
    ASSERT_NE(lastCounter.at(0x0000), 0);
    ASSERT_NE(lastCounter.at(0x1000), 0);
    // The packet that holds (and ends) the second recording's first PMT.
    std::size_t secondPmt = 0;
    reference::forEachTsPacket(readFile(dir / "b.ts"), 188, [&](const reference::TsPacket& p) {
        if (p.pid == 0x1000 && secondPmt == 0) secondPmt = fs::file_size(dir / "a.ts") + p.offset;
    });

    const CommandResult ours =
        run(shellQuote(TOLLVIK_DEMUX) + " -q --pmt --json report.json joined.ts O", dir);
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_NE(ours.err.find("note: the PMT of program 1 changed without a new version number at byte " +
                            std::to_string(secondPmt) + ";"),
              std::string::npos)
        << ours.err;
    EXPECT_EQ(filesWithPrefix(dir, "O_"),
              (std::vector<std::string>{"100.m2v", "101.m2a", "200.m2v", "201.ac3"}));
    for (const std::string& suffix : filesWithPrefix(dir, "O_")) {
        SCOPED_TRACE(suffix);
        std::string peer;
        const Bytes theirs = peerCopy(dir / "joined.ts", pidOf(suffix), dir, peer);
        EXPECT_EQ(peer, "ffmpeg's copy");
        EXPECT_EQ(describeDifference(theirs, readFile(dir / ("O_" + suffix)), peer, "ours"), "");
    }
    std::string error;
    const Json report = parseJson(textOf(readFile(dir / "report.json")), error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(report["damage"]["table_changes_unversioned"].integer(), 1);
}

}  // namespace
}  // namespace interop
