// Sub-pictures as VobSub against mkvtoolnix and ffmpeg. A DVD title made with
// ffmpeg, spumux and dvdauthor (with a palette of our choosing) goes through
// the engine with sub-pictures on; mkvmerge must read the .idx/.sub pair, and
// the events that mkvextract gives back must be those of ffmpeg's own route
// from the title (stream copy to Matroska, then mkvextract): as many, the
// same bytes, the same times within one frame once ffmpeg's are counted from
// the first video PTS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine.h"
#include "peer_tools.h"
#include "reference_reader.h"

namespace interop {
namespace {

// The palette handed to dvdauthor, as RGB: what the .idx must give back.
const std::vector<std::uint32_t> kPalette = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                             0x00FFFF, 0xFF00FF, 0x808080, 0xC04020, 0x2040C0, 0x40C020,
                                             0x101010, 0xF0F0F0, 0x7F007F, 0x007F7F};

// The sub-pictures' start times in milliseconds, as spumux is told them.
const std::vector<long> kStarts = {500, 2000, 2960, 4120};

struct Event {
    long ms = 0;
    std::uint64_t filePosition = 0;
    Bytes bytes;  // the sub-picture unit: the payload of its packets after the substream id
};

struct VobSub {
    std::string idx;
    std::vector<Event> events;
    std::vector<std::uint32_t> palette;
    std::string error;
};

std::string readText(const fs::path& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The payload of the private-stream-1 packets from `from` to `to` of a .sub,
// each without its PES header and substream id; packs, padding and anything
// else are passed over, as the reference reader reads them.
Bytes unitBytes(const Bytes& sub, std::size_t from, std::size_t to, std::string& error) {
    Bytes unit;
    const reference::ReadEnd end = reference::forEachPesPacket(
        reference::ByteSpan(sub).subspan(from, to - from),
        [&](const reference::PesPacket& packet) {
            if (packet.substreamId) unit.insert(unit.end(), packet.payload.begin() + 1, packet.payload.end());
        },
        {.substreams = true});
    if (!end.error.empty() && error.empty()) error = "from byte " + std::to_string(from) + ": " + end.error;
    return unit;
}

// Reads an .idx and the .sub beside it.
VobSub readVobSub(const fs::path& idxPath) {
    VobSub v;
    v.idx = readText(idxPath);
    fs::path subPath = idxPath;
    subPath.replace_extension(".sub");
    const Bytes sub = readFile(subPath);
    std::istringstream lines(v.idx);
    for (std::string line; std::getline(lines, line);) {
        unsigned h, m, s, ms;
        unsigned long long position;
        if (std::sscanf(line.c_str(), "timestamp: %u:%u:%u:%u, filepos: %llx", &h, &m, &s, &ms, &position) ==
            5) {
            Event e;
            e.ms = static_cast<long>(((h * 60 + m) * 60 + s) * 1000 + ms);
            e.filePosition = position;
            v.events.push_back(e);
        } else if (line.rfind("palette:", 0) == 0) {
            std::istringstream entries(line.substr(8));
            for (std::string entry; std::getline(entries, entry, ',');)
                v.palette.push_back(static_cast<std::uint32_t>(std::stoul(entry, nullptr, 16)));
        }
    }
    for (std::size_t i = 0; i < v.events.size(); ++i) {
        const std::size_t from = v.events[i].filePosition;
        const std::size_t to = i + 1 < v.events.size() ? v.events[i + 1].filePosition : sub.size();
        if (from > to || to > sub.size()) {
            v.error = "filepos out of order or past the .sub";
            break;
        }
        v.events[i].bytes = unitBytes(sub, from, to, v.error);
    }
    return v;
}

int channelDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        worst = std::max(
            worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// A PAL title with an AC-3 track and four sub-pictures, one of them (a
// cellular automaton's busy pattern) long enough to take several packs.
void makeTitleWithSubPictures(const fs::path& dir) {
    ASSERT_RUNS(
        dir, kFfmpeg + " " + kExact +
                 " -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
                 " -t 6 -c:v mpeg2video -b:v 4M -c:a ac3 -b:a 192k -f dvd -muxrate 10080000"
                 " -packetsize 2048 title.mpg");
    const std::string canvas = "color=c=black@0.0:s=720x576,format=rgba";
    ASSERT_RUNS(dir, kFfmpeg + " -f lavfi -i \"" + canvas +
                         ",drawbox=x=100:y=450:w=300:h=60:color=white@1.0:t=fill\" -frames:v 1 white.png");
    ASSERT_RUNS(dir, kFfmpeg + " -f lavfi -i \"" + canvas +
                         ",drawbox=x=200:y=400:w=200:h=80:color=red@1.0:t=fill\" -frames:v 1 red.png");
    ASSERT_RUNS(dir, kFfmpeg + " -f lavfi -i \"" + canvas +
                         "[bg];cellauto=s=600x160:rule=110:seed=5,format=rgba[fg];[bg][fg]overlay=60:380\""
                         " -frames:v 1 busy.png");
    const char* images[] = {"white.png", "busy.png", "red.png", "white.png"};
    std::string xml = "<subpictures><stream>\n";
    for (std::size_t i = 0; i < kStarts.size(); ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "<spu start=\"00:00:%02ld.%02ld\" end=\"00:00:%02ld.%02ld\" image=\"%s\" />\n",
                      kStarts[i] / 1000, kStarts[i] % 1000 / 10, (kStarts[i] + 600) / 1000,
                      (kStarts[i] + 600) % 1000 / 10, images[i]);
        xml += line;
    }
    xml += "</stream></subpictures>\n";
    writeFile(dir / "subpictures.xml", Bytes(xml.begin(), xml.end()));
    ASSERT_RUNS(dir,
                "spumux -s 0 subpictures.xml < title.mpg > title_sub.mpg 2>spumux.log || "
                "{ cat spumux.log >&2; false; }");
    std::string palette;
    for (std::uint32_t rgb : kPalette) {
        char entry[8];
        std::snprintf(entry, sizeof entry, "%06x\n", static_cast<unsigned>(rgb));
        palette += entry;
    }
    writeFile(dir / "palette.rgb", Bytes(palette.begin(), palette.end()));
    ASSERT_RUNS(dir,
                "VIDEO_FORMAT=PAL dvdauthor -o dvd -t -p palette.rgb title_sub.mpg >dvdauthor.log 2>&1 || "
                "{ cat dvdauthor.log >&2; false; }");
}

TEST(VobSubInterop, MkvmergeReadsThePairAndGivesBackFfmpegsEvents) {
    for (const char* tool : {"ffmpeg", "spumux", "dvdauthor", "mkvmerge", "mkvextract"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/test installs it)";
    const fs::path dir = freshWorkDir();
    ASSERT_NO_FATAL_FAILURE(makeTitleWithSubPictures(dir));
    const fs::path vob = dir / "dvd" / "VIDEO_TS" / "VTS_01_1.VOB";

    tollvik::DemuxJob job;
    job.inputs = {vob.string()};
    job.baseName = (dir / "ours").string();
    job.subtitles = true;
    tollvik::DemuxOutcome outcome;
    ASSERT_EQ(tollvik::runDemuxJob(job, outcome), 0) << tollvik::describeFailure(outcome.failure);
    ASSERT_EQ(filesWithPrefix(dir, "ours_"),
              (std::vector<std::string>{"120.idx", "120.sub", "180.ac3", "e0.m2v"}));

    const CommandResult identified = run("mkvmerge -J ours_120.idx", dir);
    ASSERT_EQ(identified.status, 0) << identified.out << identified.err;
    for (const char* fact :
         {"\"errors\": []", "\"warnings\": []", "\"codec\": \"VobSub\"", "\"supported\": true"})
        EXPECT_NE(identified.out.find(fact), std::string::npos) << "mkvmerge -J lacks " << fact << ":\n"
                                                                << identified.out;

    ASSERT_RUNS(dir, "mkvmerge -q -o ours.mks ours_120.idx && mkvextract -q ours.mks tracks 0:back.idx");
    ASSERT_RUNS(
        dir,
        kFfmpeg + " -copyts -i " + shellQuote(vob.string()) +
            " -map 0:i:0x20 -c copy -f matroska ffmpeg.mks && mkvextract -q ffmpeg.mks tracks 0:ref.idx");
    const CommandResult start =
        run("ffprobe -v error -select_streams v:0 -show_entries stream=start_time "
            "-of default=noprint_wrappers=1:nokey=1 " +
                shellQuote(vob.string()),
            dir);
    ASSERT_EQ(start.status, 0) << start.err;
    const long videoStartMs = std::lround(std::stod(start.out) * 1000);

    const VobSub ours = readVobSub(dir / "ours_120.idx");
    const VobSub back = readVobSub(dir / "back.idx");
    const VobSub ref = readVobSub(dir / "ref.idx");
    for (const VobSub* v : {&ours, &back, &ref}) EXPECT_EQ(v->error, "");

    ASSERT_EQ(ref.events.size(), kStarts.size()) << "ffmpeg's route does not see every sub-picture";
    ASSERT_EQ(back.events.size(), ref.events.size());
    bool multiPack = false;
    for (std::size_t i = 0; i < ref.events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_FALSE(ref.events[i].bytes.empty());
        EXPECT_EQ(describeDifference(back.events[i].bytes, ref.events[i].bytes, "ffmpeg"), "");
        EXPECT_LE(std::abs(back.events[i].ms - (ref.events[i].ms - videoStartMs)), 40)
            << "ours " << back.events[i].ms << " ms, ffmpeg's " << ref.events[i].ms << " - " << videoStartMs;
        EXPECT_LE(std::abs(ours.events[i].ms - kStarts[i]), 40) << "spumux was told " << kStarts[i] << " ms";
        multiPack = multiPack || ref.events[i].bytes.size() > 2048;
    }
    EXPECT_TRUE(multiPack) << "no sub-picture took more than one pack: the test lost its long unit";

    EXPECT_NE(ours.idx.find("\nsize: 720x576\n"), std::string::npos);
    ASSERT_EQ(ours.palette.size(), 16u);
    for (std::size_t i = 0; i < kPalette.size(); ++i)
        EXPECT_LE(channelDistance(ours.palette[i], kPalette[i]), 3)
            << "entry " << i << ": " << std::hex << ours.palette[i] << " for dvdauthor's " << kPalette[i];
    EXPECT_EQ(back.palette, ours.palette) << "mkvmerge and mkvextract keep the palette";
}

}  // namespace
}  // namespace interop
