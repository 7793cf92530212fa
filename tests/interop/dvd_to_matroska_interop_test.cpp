// From a DVD title to Matroska through tollvik-demux, against ffprobe, ffmpeg
// and mkvmerge. ffmpeg, spumux and dvdauthor make a short PAL title (MPEG-2
// video, AC-3 put 0.3 s late, 16- and 24-bit LPCM, a sub-picture track), and
// it is cut at pack boundaries into VTS_01_1.VOB .. VTS_01_3.VOB beside its
// VTS_01_0.IFO, as a DVD holds a long title. The report's delays must be the
// differences of ffprobe's start_time values; --title-set must give what the
// joined parts give; and the outputs, muxed by mkvmerge with the reported
// delays, must give back the source's start times and samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "peer_tools.h"
#include "reference_reader.h"

namespace interop {
namespace {

const std::vector<std::string> kParts = {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"};

std::string demuxCommand(const std::string& args) { return shellQuote(TOLLVIK_DEMUX) + " " + args; }

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------
// The title

struct Title {
    fs::path whole;  // dvdauthor's VTS_01_1.VOB, in one piece
    fs::path parts;  // a folder: VTS_01_0.IFO and the three parts
};

// A 3 s PAL title: AC-3 (stereo, 0.3 s late), 16-bit and 24-bit stereo LPCM,
// two sub-pictures, and a palette of our choosing in the IFO. The VOB is cut
// into three parts of unequal length at pack boundaries that fall inside
// video frames.
void makeSplitTitle(const fs::path& dir, Title& title) {
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " -f lavfi -i testsrc2=size=720x576:rate=25 -itsoffset 0.3 " +
                         kTone + " " + kNoise +
                         " -t 3 -map 0:v -map 1:a -map 2:a -map 2:a"
                         " -c:v mpeg2video -b:v 5M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -aspect 16:9"
                         " -c:a:0 ac3 -b:a:0 192k -ac:a:0 2"
                         " -c:a:1 pcm_dvd -sample_fmt:a:1 s16 -ac:a:1 2"
                         " -c:a:2 pcm_dvd -sample_fmt:a:2 s32 -ac:a:2 2 " +
                         kExact + " -f dvd -muxrate 10080000 -packetsize 2048 title.mpg");
    const std::string canvas = "color=c=black@0.0:s=720x576,format=rgba";
    ASSERT_RUNS(dir, kFfmpeg + " -f lavfi -i \"" + canvas +
                         ",drawbox=x=100:y=450:w=300:h=60:color=white@1.0:t=fill\" -frames:v 1 white.png");
    ASSERT_RUNS(dir, kFfmpeg + " -f lavfi -i \"" + canvas +
                         ",drawbox=x=200:y=400:w=200:h=80:color=red@1.0:t=fill\" -frames:v 1 red.png");
    const std::string xml =
        "<subpictures><stream>\n"
        "<spu start=\"00:00:00.50\" end=\"00:00:01.20\" image=\"white.png\" />\n"
        "<spu start=\"00:00:01.84\" end=\"00:00:02.40\" image=\"red.png\" />\n"
        "</stream></subpictures>\n";
    writeFile(dir / "subpictures.xml", Bytes(xml.begin(), xml.end()));
    ASSERT_RUNS(dir,
                "spumux -s 0 subpictures.xml < title.mpg > title_sub.mpg 2>spumux.log || "
                "{ cat spumux.log >&2; false; }");
    const std::string palette =
        "000000\nffffff\nff0000\n00ff00\n0000ff\nffff00\n00ffff\nff00ff\n"
        "808080\nc04020\n2040c0\n40c020\n101010\nf0f0f0\n7f007f\n007f7f\n";
    writeFile(dir / "palette.rgb", Bytes(palette.begin(), palette.end()));
    ASSERT_RUNS(dir,
                "VIDEO_FORMAT=PAL dvdauthor -o dvd -t -p palette.rgb title_sub.mpg >dvdauthor.log 2>&1 || "
                "{ cat dvdauthor.log >&2; false; }");

    title.whole = dir / "dvd" / "VIDEO_TS" / "VTS_01_1.VOB";
    title.parts = dir / "parts";
    fs::create_directories(title.parts);
    fs::copy_file(dir / "dvd" / "VIDEO_TS" / "VTS_01_0.IFO", title.parts / "VTS_01_0.IFO");
    const Bytes vob = readFile(title.whole);
    ASSERT_EQ(vob.size() % 2048, 0u) << "dvdauthor's VOB is not whole packs";
    const std::size_t packs = vob.size() / 2048;
    const std::vector<std::size_t> cuts = {0, packs * 2 / 5 * 2048, packs * 3 / 4 * 2048, vob.size()};
    std::set<std::size_t> packStarts;
    const reference::ReadEnd end =
        reference::forEachPack(vob, [&](const reference::Pack& pack) { packStarts.insert(pack.offset); });
    ASSERT_EQ(end.error, "") << "dvdauthor's VOB as the reference reader reads it";
    for (std::size_t i = 0; i < kParts.size(); ++i) {
        const std::size_t from = cuts[i];
        ASSERT_EQ(packStarts.count(from), 1u) << "no pack header at offset " << from;
        writeFile(title.parts / kParts[i], Bytes(vob.begin() + static_cast<std::ptrdiff_t>(from),
                                                 vob.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1])));
    }
}

// ---------------------------------------------------------------------------
// ffprobe

struct Probed {
    int index = -1;
    std::string id, codec, startTime;
};

// `ffprobe -of compact` lines "stream|key=value|...": program sections (in a
// transport stream) repeat their streams and are passed over.
std::vector<Probed> probeStreams(const fs::path& file, const fs::path& dir) {
    const CommandResult r =
        run("ffprobe -v error -show_entries stream=index,id,codec_name,start_time -of compact " +
                shellQuote(file.string()),
            dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Probed> streams;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("stream|")) continue;
        Probed p;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const std::size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq);
            const std::string value = field.substr(eq + 1);
            if (key == "index") p.index = std::stoi(value);
            if (key == "id") p.id = value;
            if (key == "codec_name") p.codec = value;
            if (key == "start_time") p.startTime = value;
        }
        streams.push_back(p);
    }
    return streams;
}

// The earliest packet PTS of each stream, in seconds, by stream index.
std::map<int, double> firstPacketTimes(const fs::path& file, const fs::path& dir) {
    const CommandResult r = run("ffprobe -v error -show_entries packet=stream_index,pts_time -of compact " +
                                    shellQuote(file.string()),
                                dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<int, double> first;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        int index = 0;
        double pts = 0;
        if (std::sscanf(line.c_str(), "packet|stream_index=%d|pts_time=%lf", &index, &pts) != 2) continue;
        const auto [it, added] = first.emplace(index, pts);
        if (!added) it->second = std::min(it->second, pts);
    }
    return first;
}

enum class Layout { ProgramStream, Mpeg1SystemStream, TransportStream };

// The report's key for a stream ffprobe lists by id: in a program stream
// 0x1xx is stream id xx and a bare substream id is 0x100 + it (in MPEG-1
// syntax, private stream 1 is one stream, bd); in a transport stream the id
// is the PID.
std::string reportKey(const std::string& id, Layout layout) {
    auto n = static_cast<unsigned>(std::stoul(id, nullptr, 16));
    if (layout == Layout::Mpeg1SystemStream && n < 0x100) return "bd";
    if (layout != Layout::TransportStream) n = n >= 0x100 ? n - 0x100 : 0x100 + n;
    char key[16];
    std::snprintf(key, sizeof key, "%x", n);
    return key;
}

// ---------------------------------------------------------------------------
// The report

bool readJson(const std::string& document, Json& out) {
    std::string error;
    out = parseJson(document, error);
    EXPECT_EQ(error, "") << "the report is not JSON:\n" << document.substr(0, 2000);
    return error.empty() && out.type == Json::Type::Object;
}

const Json* streamByKey(const Json& report, const std::string& key) {
    for (const Json& s : report["streams"].items)
        if (s["key"].text == key) return &s;
    return nullptr;
}

std::string describeStream(const Json& s) {
    return s["key"].text + " (" + s["kind"].text + ", first_pts " + s["first_pts"].text + ", delay_ms " +
           s["delay_ms"].text + ", delay_ticks " + s["delay_ticks"].text + ")";
}

// Every stream ffprobe sees (but DVD navigation, which the report does not
// list) is in the report, and the report has no other stream with a delay;
// each delay is the difference of ffprobe's start_time values to within
// 1 ms, and in 90 kHz ticks exactly (ffprobe's six decimals tell ticks apart).
void expectDelaysOfFfprobe(const Json& report, const fs::path& probedFile, const fs::path& dir,
                           Layout layout) {
    const std::vector<Probed> probed = probeStreams(probedFile, dir);
    const auto video = std::find_if(probed.begin(), probed.end(),
                                    [layout](const Probed& p) { return reportKey(p.id, layout) == "e0"; });
    ASSERT_NE(video, probed.end()) << "ffprobe lists no video stream e0";
    std::set<std::string> matched;
    for (const Probed& p : probed) {
        if (p.codec == "dvd_nav_packet") continue;
        const std::string key = reportKey(p.id, layout);
        SCOPED_TRACE("stream " + key + " (" + p.codec + ")");
        const Json* s = streamByKey(report, key);
        ASSERT_NE(s, nullptr) << "the report lacks a stream ffprobe lists";
        ASSERT_FALSE(p.startTime.empty() || p.startTime == "N/A");
        ASSERT_EQ((*s)["delay_ms"].type, Json::Type::Number) << describeStream(*s);
        const double seconds = std::stod(p.startTime) - std::stod(video->startTime);
        EXPECT_LE(std::fabs(static_cast<double>((*s)["delay_ms"].integer()) - seconds * 1000.0), 1.0)
            << describeStream(*s) << "; ffprobe's start_time values differ by " << seconds * 1000.0 << " ms";
        EXPECT_EQ((*s)["delay_ticks"].integer(), std::llround(seconds * 90000.0)) << describeStream(*s);
        matched.insert(key);
    }
    for (const Json& s : report["streams"].items) {
        if (!s["delay_ms"].isNull()) {
            EXPECT_TRUE(matched.count(s["key"].text)) << "ffprobe lists no stream " << describeStream(s);
        }
    }
}

// A demuxing run's report, read back from its --json file.
void demuxWithReport(const fs::path& dir, const std::string& inputs, const std::string& base, Json& report,
                     const std::string& flags = "") {
    ASSERT_RUNS(dir, demuxCommand("-q " + flags + " --json " + base + ".json " + inputs + " " + base));
    ASSERT_TRUE(readJson(text(readFile(dir / (base + ".json"))), report));
    EXPECT_EQ(report["status"].text, "ok");
}

// ---------------------------------------------------------------------------

// The title set, dvdauthor's VOB and the two muxes it was made from.
TEST(DvdToMatroska, ReportDelaysAreFfprobesOnTheTitle) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "spumux", "dvdauthor");
    const fs::path dir = freshWorkDir();
    Title title;
    ASSERT_NO_FATAL_FAILURE(makeSplitTitle(dir, title));

    Json report;
    ASSERT_NO_FATAL_FAILURE(demuxWithReport(title.parts, "--title-set VTS_01_1.VOB", "Set", report));
    std::vector<std::string> inputs;
    for (const Json& input : report["inputs"].items) inputs.push_back(input.text);
    EXPECT_EQ(inputs, kParts);
    EXPECT_EQ(report["bytes_read"].integer(), static_cast<std::int64_t>(fs::file_size(title.whole)));
    EXPECT_EQ(report["total_bytes"].integer(), static_cast<std::int64_t>(fs::file_size(title.whole)));
    {
        SCOPED_TRACE("the title set against dvdauthor's whole VOB");
        expectDelaysOfFfprobe(report, title.whole, dir, Layout::ProgramStream);
    }
    const Json* ac3 = streamByKey(report, "180");
    ASSERT_NE(ac3, nullptr);
    EXPECT_GT((*ac3)["delay_ms"].integer(), 250) << "the AC-3 is not late: the test lost its offset";

    for (const char* file : {"title.mpg", "title_sub.mpg"}) {
        SCOPED_TRACE(file);
        ASSERT_NO_FATAL_FAILURE(demuxWithReport(dir, file, std::string("of_") + file, report));
        expectDelaysOfFfprobe(report, dir / file, dir, Layout::ProgramStream);
    }
}

// An MPEG-1 system stream with the AC-3 0.2 s early, and a transport stream
// on the fixed PIDs with the AC-3 0.12 s late.
TEST(DvdToMatroska, ReportDelaysAreFfprobesOnOtherContainers) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const fs::path dir = freshWorkDir();
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " -f lavfi -i testsrc2=size=352x288:rate=25 " + kTone +
                         " -itsoffset -0.2 " + kNoise +
                         " -t 1.5 -map 0:v -map 1:a -map 2:a -c:v mpeg1video -b:v 800k"
                         " -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k " +
                         kExact + " -f mpeg system.mpg");
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " -f lavfi -i testsrc2=size=720x576:rate=25 " + kTone +
                         " -itsoffset 0.12 " + kNoise +
                         " -t 2 -map 0:v -map 1:a -map 2:a -c:v mpeg2video -b:v 5M"
                         " -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k " +
                         kExact + " -f mpegts -streamid 0:0xE0 -streamid 1:0xC0 -streamid 2:0xBD plain.ts");
    const struct {
        const char* file;
        Layout layout;
        const char* container;
    } cases[] = {{"system.mpg", Layout::Mpeg1SystemStream, "program-stream"},
                 {"plain.ts", Layout::TransportStream, "transport-stream"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Json report;
        ASSERT_NO_FATAL_FAILURE(demuxWithReport(dir, c.file, std::string("of_") + c.file, report));
        EXPECT_EQ(report["container"].text, c.container);
        expectDelaysOfFfprobe(report, dir / c.file, dir, c.layout);
        const Json* ac3 = streamByKey(report, "bd");
        ASSERT_NE(ac3, nullptr);
        EXPECT_NE((*ac3)["delay_ms"].integer(), 0) << "the AC-3 is not offset: the test lost its offset";
    }
}

// ---------------------------------------------------------------------------

void expectSameFiles(const fs::path& dirA, const std::string& a, const fs::path& dirB, const std::string& b) {
    const std::vector<std::string> filesA = filesWithPrefix(dirA, a + "_");
    ASSERT_EQ(filesA, filesWithPrefix(dirB, b + "_"));
    ASSERT_FALSE(filesA.empty());
    for (const std::string& rest : filesA)
        EXPECT_EQ(
            describeDifference(readFile(dirA / (a + "_" + rest)), readFile(dirB / (b + "_" + rest)), a, b),
            "")
            << rest;
}

// --title-set on VTS_01_1.VOB reads the three parts as one source: its files
// are those of the parts joined by cat into one VOB (beside the same IFO),
// with and without --wav --subs, and ffmpeg's extraction of the whole title.
// Without the option, the first part alone is read, its files are the
// beginnings of the title's, and a note names the parts that continue it.
TEST(DvdToMatroska, TitleSetIsTheJoinedParts) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "spumux", "dvdauthor");
    const fs::path dir = freshWorkDir();
    Title title;
    ASSERT_NO_FATAL_FAILURE(makeSplitTitle(dir, title));
    const fs::path joined = dir / "joined";
    fs::create_directories(joined);
    fs::copy_file(title.parts / "VTS_01_0.IFO", joined / "VTS_01_0.IFO");
    ASSERT_RUNS(title.parts, "cat VTS_01_1.VOB VTS_01_2.VOB VTS_01_3.VOB > ../joined/VTS_01_1.VOB");

    for (const std::string flags : {"", "--wav --subs"}) {
        SCOPED_TRACE("options: " + flags);
        const std::string tag = flags.empty() ? "plain" : "wavsubs";
        ASSERT_RUNS(title.parts, demuxCommand("-q --title-set " + flags + " VTS_01_1.VOB Set" + tag));
        ASSERT_RUNS(joined, demuxCommand("-q " + flags + " VTS_01_1.VOB One" + tag));
        expectSameFiles(title.parts, "Set" + tag, joined, "One" + tag);
    }
    EXPECT_EQ(filesWithPrefix(title.parts, "Setplain_"),
              (std::vector<std::string>{"180.ac3", "1a0.pcm", "1a1.pcm", "e0.m2v"}));
    EXPECT_EQ(filesWithPrefix(title.parts, "Setwavsubs_"),
              (std::vector<std::string>{"120.idx", "120.sub", "180.ac3", "1a0.wav", "1a1.wav", "e0.m2v"}));

    ASSERT_RUNS(dir,
                kFfmpeg + " -i " + shellQuote(title.whole.string()) +
                    " -map 0:i:0x1e0 -c copy -f mpeg2video ff_e0.m2v -map 0:i:0x80 -c copy -f ac3 ff_180.ac3"
                    " -map 0:i:0xa0 -c:a pcm_s16be -f s16be ff_1a0.pcm"
                    " -map 0:i:0xa1 -c:a pcm_s24be -f s24be ff_1a1.pcm"
                    " -map 0:i:0xa0 -c:a pcm_s32le -f s32le ff_1a0.s32"
                    " -map 0:i:0xa1 -c:a pcm_s32le -f s32le ff_1a1.s32");
    for (const char* file : {"e0.m2v", "180.ac3", "1a0.pcm"})
        EXPECT_EQ(describeDifference(readFile(title.parts / ("Setplain_" + std::string(file))),
                                     readFile(dir / ("ff_" + std::string(file))), "ours", "ffmpeg"),
                  "")
            << file;
    const Bytes lpcm24 = readFile(title.parts / "Setplain_1a1.pcm");
    EXPECT_EQ(lpcm24.size() % 12, 0u) << "24-bit stereo LPCM in whole groups of two sample frames";
    EXPECT_EQ(describeDifference(inDecodeOrder(lpcm24, 2), readFile(dir / "ff_1a1.pcm"), "ours", "ffmpeg"),
              "");
    for (const char* key : {"1a0", "1a1"}) {
        const std::string wav = "Setwavsubs_" + std::string(key) + ".wav";
        ASSERT_RUNS(title.parts, kFfmpeg + " -i " + wav + " -c:a pcm_s32le -f s32le ../wav_" + key + ".s32");
        EXPECT_EQ(describeDifference(readFile(dir / ("wav_" + std::string(key) + ".s32")),
                                     readFile(dir / ("ff_" + std::string(key) + ".s32")), "ours", "ffmpeg"),
                  "")
            << wav << " decoded";
    }

    const CommandResult alone = run(demuxCommand("VTS_01_1.VOB First"), title.parts);
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.err.find("VTS_01_2.VOB, VTS_01_3.VOB"), std::string::npos) << alone.err;
    EXPECT_NE(alone.err.find("--title-set"), std::string::npos) << alone.err;
    const std::vector<std::string> firstFiles = filesWithPrefix(title.parts, "First_");
    EXPECT_EQ(firstFiles, filesWithPrefix(title.parts, "Setplain_"));
    for (const std::string& rest : firstFiles) {
        const Bytes part = readFile(title.parts / ("First_" + rest));
        const Bytes whole = readFile(title.parts / ("Setplain_" + rest));
        EXPECT_LT(part.size(), whole.size())
            << rest << ": the first part alone gave the whole title's stream";
        EXPECT_TRUE(
            std::equal(part.begin(), part.end(), whole.begin(),
                       whole.begin() + static_cast<std::ptrdiff_t>(std::min(part.size(), whole.size()))))
            << rest << " of the first part is not the beginning of the title's";
    }
}

// ---------------------------------------------------------------------------

struct MkvTrack {
    std::string key;     // the report's
    std::string file;    // as handed to mkvmerge
    std::string copyAs;  // how ffmpeg writes it out of either file to compare
};

// The whole job: the title set demuxed with WAV and VobSub, the outputs muxed
// by mkvmerge with the reported delays. In the Matroska file each stream
// starts where it starts in the source, against the video, to within 1 ms;
// the video and AC-3 (stream copies), the LPCM (decoded to s32le) and the
// sub-picture units (stream copies) are the source's. ffprobe gives a
// Matroska subtitle track a start_time of 0 whatever its first event's time,
// so for the sub-pictures the first packet's PTS is taken, in both files.
TEST(DvdToMatroska, TheJobEndToEnd) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "spumux", "dvdauthor", "mkvmerge");
    const fs::path dir = freshWorkDir();
    Title title;
    ASSERT_NO_FATAL_FAILURE(makeSplitTitle(dir, title));
    const fs::path& work = title.parts;

    const std::string job = demuxCommand("--title-set --wav --subs --json r.json VTS_01_1.VOB Out");
    const CommandResult demuxed = run(job, work);
    ASSERT_EQ(demuxed.status, 0) << demuxed.err;
    EXPECT_EQ(filesWithPrefix(work, "Out_"),
              (std::vector<std::string>{"120.idx", "120.sub", "180.ac3", "1a0.wav", "1a1.wav", "e0.m2v"}));
    Json report;
    ASSERT_TRUE(readJson(text(readFile(work / "r.json")), report));
    expectDelaysOfFfprobe(report, title.whole, dir, Layout::ProgramStream);

    // The mkvmerge line, from the report alone: video first, each audio file
    // with --sync 0:<delay_ms>, each sub-picture stream by its .idx (whose
    // timestamps already count from the first video PTS).
    std::vector<MkvTrack> tracks;
    std::string mkvmerge = "mkvmerge -o out.mkv";
    for (const char* kind : {"video", "audio", "sub-picture"})
        for (const Json& s : report["streams"].items) {
            if (s["file"].isNull()) continue;
            const bool video = s["kind"].text == "video";
            const bool sub = s["kind"].text == "sub-picture";
            if ((std::string(kind) == "video") != video || (std::string(kind) == "sub-picture") != sub)
                continue;
            MkvTrack t{s["key"].text, s["file"].text, "-c copy -f mpeg2video"};
            if (sub) {
                t.file = fs::path(t.file).replace_extension(".idx").string();
                t.copyAs = "-c copy -f data";
            } else if (!video) {
                mkvmerge += " --sync 0:" + s["delay_ms"].text;
                if (s["kind"].text == "lpcm")
                    t.copyAs = "-c:a pcm_s32le -f s32le";
                else if (s["kind"].text == "ac3")
                    t.copyAs = "-c copy -f ac3";
                else
                    ADD_FAILURE() << "the title holds no stream of kind " << s["kind"].text;
            }
            mkvmerge += " " + shellQuote(t.file);
            tracks.push_back(t);
        }
    std::printf("%s\n", mkvmerge.c_str());
    ASSERT_EQ(tracks.size(), 5u) << "video, AC-3, two LPCM and a sub-picture track";
    const CommandResult muxed = run(mkvmerge, work);
    ASSERT_EQ(muxed.status, 0) << "mkvmerge failed or warned:\n" << muxed.out << muxed.err;

    const fs::path mkv = work / "out.mkv";
    const std::vector<Probed> inMkv = probeStreams(mkv, dir);
    const std::vector<Probed> inSource = probeStreams(title.whole, dir);
    ASSERT_EQ(inMkv.size(), tracks.size());
    const std::map<int, double> mkvFirst = firstPacketTimes(mkv, dir);
    const std::map<int, double> sourceFirst = firstPacketTimes(title.whole, dir);
    const auto sourceStream = [&inSource](const std::string& key) {
        return std::find_if(inSource.begin(), inSource.end(), [&key](const Probed& p) {
            return p.codec != "dvd_nav_packet" && reportKey(p.id, Layout::ProgramStream) == key;
        });
    };
    const auto start = [](const Probed& p, const std::map<int, double>& first) {
        if (p.codec == "dvd_subtitle") return first.count(p.index) ? first.at(p.index) : -1.0;
        return std::stod(p.startTime);
    };
    ASSERT_NE(sourceStream("e0"), inSource.end());
    const double sourceVideo = start(*sourceStream("e0"), sourceFirst);
    const double mkvVideo = start(inMkv[0], mkvFirst);
    ASSERT_EQ(inMkv[0].codec, "mpeg2video");

    std::string extractSource = kFfmpeg + " -i " + shellQuote(title.whole.string());
    std::string extractMkv = kFfmpeg + " -i out.mkv";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const MkvTrack& t = tracks[i];
        SCOPED_TRACE("stream " + t.key + ", " + inMkv[i].codec + " in the Matroska file");
        const auto source = sourceStream(t.key);
        ASSERT_NE(source, inSource.end());
        const double want = (start(*source, sourceFirst) - sourceVideo) * 1000.0;
        const double got = (start(inMkv[i], mkvFirst) - mkvVideo) * 1000.0;
        EXPECT_LE(std::fabs(got - want), 1.0)
            << "starts " << got << " ms after the video, in the source " << want;
        extractSource += " -map 0:" + std::to_string(source->index) + " " + t.copyAs + " src_" + t.key;
        extractMkv += " -map 0:" + std::to_string(i) + " " + t.copyAs + " mkv_" + t.key;
    }
    ASSERT_RUNS(work, extractSource);
    ASSERT_RUNS(work, extractMkv);
    for (const MkvTrack& t : tracks) {
        const Bytes fromSource = readFile(work / ("src_" + t.key));
        EXPECT_FALSE(fromSource.empty()) << t.key;
        EXPECT_EQ(describeDifference(readFile(work / ("mkv_" + t.key)), fromSource, "mkv", "source"), "")
            << "stream " << t.key << " (" << t.copyAs << ")";
    }

    // The text report on stderr says what the JSON says.
    for (const Json& s : report["streams"].items) {
        const std::string line = s["file"].text + ": " + s["bytes"].text + " bytes, ";
        const std::size_t at = demuxed.err.find(line);
        ASSERT_NE(at, std::string::npos) << "no line for " << s["file"].text << " in:\n" << demuxed.err;
        const std::string rest = demuxed.err.substr(at, demuxed.err.find('\n', at) - at);
        EXPECT_NE(rest.find(", delay " + s["delay_ms"].text + " ms"), std::string::npos) << rest;
        EXPECT_NE(rest.find("first PTS " + s["first_pts"].text + " "), std::string::npos) << rest;
    }
}

// ---------------------------------------------------------------------------

// --info on the title set writes no file, prints the report (pure JSON on
// stdout with --json -, the text on stderr), and reports what a demuxing run
// of the same title meets: the same streams, packets, payload, first PTS,
// delays and formats.
TEST(DvdToMatroska, InfoOnTheTitleSetWritesNothing) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "spumux", "dvdauthor");
    const fs::path dir = freshWorkDir();
    Title title;
    ASSERT_NO_FATAL_FAILURE(makeSplitTitle(dir, title));
    const auto listing = [&dir] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            names.push_back(entry.path().string() + " " +
                            (entry.is_regular_file() ? std::to_string(entry.file_size()) : "dir"));
        std::sort(names.begin(), names.end());
        return names;
    };

    const std::vector<std::string> before = listing();
    const CommandResult info = run(demuxCommand("--info --title-set --json - VTS_01_1.VOB"), title.parts);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(listing(), before) << "--info wrote or changed a file";
    const CommandResult plain = run(demuxCommand("--info --title-set VTS_01_1.VOB"), title.parts);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, info.err) << "--json - changed the text report";
    EXPECT_EQ(listing(), before) << "--info wrote or changed a file";

    Json fromInfo;
    ASSERT_TRUE(readJson(info.out, fromInfo)) << "stdout is not pure JSON";
    Json fromRun;
    ASSERT_NO_FATAL_FAILURE(
        demuxWithReport(title.parts, "--title-set VTS_01_1.VOB", "Run", fromRun, "--wav --subs"));
    expectDelaysOfFfprobe(fromInfo, title.whole, dir, Layout::ProgramStream);

    ASSERT_EQ(fromInfo["streams"].items.size(), fromRun["streams"].items.size());
    for (const Json& s : fromInfo["streams"].items) {
        const std::string key = s["key"].text;
        SCOPED_TRACE("stream " + key);
        EXPECT_TRUE(s["file"].isNull());
        EXPECT_EQ(s["bytes"].integer(), 0);
        const Json* r = streamByKey(fromRun, key);
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE((*r)["file"].isNull()) << "the run with --wav --subs wrote no file for it";
        for (const char* field :
             {"kind", "packets", "payload_bytes", "codec", "first_pts", "delay_ms", "delay_ticks",
              "sample_rate", "channels", "bits_per_sample", "width", "height"})
            EXPECT_EQ(s[field].text, (*r)[field].text) << field;

        const std::string head = "stream " + key + " (" + s["kind"].text + "), ";
        const std::size_t at = info.err.find(head);
        ASSERT_NE(at, std::string::npos) << "no line for stream " << key << " in:\n" << info.err;
        const std::string line = info.err.substr(at, info.err.find('\n', at) - at);
        EXPECT_NE(line.find(s["packets"].text + " packets"), std::string::npos) << line;
        EXPECT_NE(line.find(", delay " + s["delay_ms"].text + " ms"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace interop
