// The transport-stream mode that follows the program tables (--pmt), through
// tollvik-demux itself, against files that ffmpeg muxes here: every file it
// writes must equal ffmpeg's stream copy of the same PID to the raw format
// (and tstools' ts2es's extraction, where ts2es reads the file), every WAV
// must hold the samples ffmpeg decodes, and the report (--json, read with jq)
// must give the PIDs, programs, first PTS and delays that ffprobe finds, and
// the continuity gaps that were cut into a file on purpose. The default walk's
// words about what it cannot do are checked on the same kind of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_reader.h"
#include "peer_tools.h"
#include "reference_reader.h"

namespace interop {
namespace {

const std::string& kVideo = kCifVideo;
const std::string kNoise = "-f lavfi -i anoisesrc=color=pink:seed=7:amplitude=0.3:sample_rate=48000";

#define REQUIRE_PEERS()                                                                             \
    do {                                                                                            \
        if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed"; \
        if (!haveTool("jq")) GTEST_SKIP() << "jq is not installed (it reads the JSON reports)";     \
    } while (0)

std::vector<std::vector<std::string>> tsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            cells.push_back(line.substr(from, tab - from));
        cells.push_back(line.substr(from));
        rows.push_back(cells);
    }
    return rows;
}

std::string hexPid(unsigned pid) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", pid);
    return text;
}

// --- the media, muxed once for all the tests -----------------------------

// A transport stream or M2TS that ffmpeg muxes from the lavfi sources.
struct Media {
    const char* name;
    std::string inputs;   // the -i arguments
    std::string options;  // maps, codecs, metadata, programs
    std::string format;   // the muxer's options after -f mpegts
};

// Audio inputs each a little early or late against the video, so that the
// delays the report gives are not all zero.
const std::string kAvInputs = kVideo + " -itsoffset 0.3 " + kTone + " -itsoffset -0.12 " + kNoise;

const Media kMedia[] = {
    // Broadcast-style, every codec in its default form: H.264, AAC in ADTS,
    // AC-3 (0x81 with its registration) with a language, MP2, E-AC-3 (0x87).
    {"avc.ts", kAvInputs,
     " -t 2 -map 0:v -map 1:a -map 2:a -map 1:a -map 2:a -c:v libx264 -g 25 -c:a:0 aac -c:a:1 ac3"
     " -c:a:2 mp2 -c:a:3 eac3 -metadata:s:a:1 language=swe",
     ""},
    // HEVC, with AAC in LATM and AC-3 as private data with its DVB descriptor.
    {"hevc_latm.ts", kAvInputs,
     " -t 2 -map 0:v -map 1:a -map 2:a -c:v libx265 -x265-params log-level=none -c:a:0 aac -c:a:1 ac3"
     " -metadata:s:a:0 language=fin",
     " -mpegts_flags +latm+system_b"},
    // MPEG-2 video and MPEG audio, as DVB SD channels carry them.
    {"mpeg2.ts", kAvInputs, " -t 2 -map 0:v -map 2:a -c:v mpeg2video -b:v 2M -c:a mp2", ""},
    // Two programs, A and B.
    {"two_programs.ts", kAvInputs,
     " -t 2 -map 0:v -map 1:a -map 0:v -map 2:a -c:v:0 libx264 -c:a:0 aac -c:v:1 mpeg2video -c:a:1 ac3"
     " -program title=A:st=0:st=1 -program title=B:st=2:st=3",
     ""},
    // AVCHD/Blu-ray style: H.264, AC-3 and Blu-ray LPCM, 16-bit stereo and
    // 24-bit 5.1, every channel its own tone so that a channel put in the
    // wrong place changes the samples.
    {"bluray.m2ts",
     kVideo + " -itsoffset 0.2 " + kTone +
         " -f lavfi -i "
         "'aevalsrc=0.4*sin(2*PI*300*t)|0.3*sin(2*PI*450*t)+0.1*(random(1)-0.5):c=stereo:s=48000'"
         " -itsoffset -0.1 -f lavfi -i 'aevalsrc=0.4*sin(2*PI*220*t)|0.4*sin(2*PI*350*t)|0.4*sin(2*PI*480*t)"
         "|0.2*sin(2*PI*610*t)|0.4*sin(2*PI*740*t)+0.1*(random(2)-0.5)|0.4*sin(2*PI*870*t):c=5.1(side):s="
         "48000'",
     " -t 2 -map 0:v -map 1:a -map 2:a -map 3:a -c:v libx264 -c:a:0 ac3 -c:a:1 pcm_bluray -sample_fmt:a:1 s16"
     " -c:a:2 pcm_bluray -sample_fmt:a:2 s32",
     " -mpegts_m2ts_mode 1"},
    // Broadcast-style for the drops: a longer AC-3 stream to cut into.
    {"drops.ts", kAvInputs, " -t 3 -map 0:v -map 1:a -map 2:a -c:v libx264 -g 25 -c:a:0 aac -c:a:1 ac3", ""},
    // An M2TS on the three PIDs the default walk reads.
    {"fixed_pids.m2ts", "-f lavfi -i testsrc2=size=720x576:rate=25 " + kTone + " " + kNoise,
     " -t 3 -map 0:v -map 1:a -map 2:a -c:v libx264 -c:a:0 mp2 -c:a:1 ac3",
     " -streamid 0:0xE0 -streamid 1:0xC0 -streamid 2:0xBD -mpegts_m2ts_mode 1"},
};

fs::path mediaDir() { return fs::path(INTEROP_WORK_DIR) / "PmtInterop.media"; }

// The muxed file; empty when ffmpeg failed (a test failure). CTest runs each
// test in a process of its own, so a file is kept under a name that its
// command line decides and made only when no process made it before.
fs::path media(const std::string& name) {
    const auto m =
        std::find_if(std::begin(kMedia), std::end(kMedia), [&](const Media& x) { return name == x.name; });
    if (m == std::end(kMedia)) {
        ADD_FAILURE() << "no media " << name;
        return {};
    }
    const std::string options =
        kExact + " " + m->inputs + m->options + " " + kExact + " -f mpegts" + m->format;
    char tag[20];
    std::snprintf(tag, sizeof tag, "%016zx_", std::hash<std::string>{}(options));
    const fs::path file = mediaDir() / (tag + name);
    if (fs::exists(file)) return file;
    fs::create_directories(mediaDir());
    // Made under a name of its own, then renamed: processes that
    // run side by side never read a half-written file.
    const fs::path part = mediaDir() / (tag + std::to_string(std::random_device{}()) + ".part." + name);
    const std::string line = kFfmpeg + " " + options + " " + shellQuote(part.string());
    const CommandResult r = run(line, mediaDir());
    if (r.status != 0) {
        ADD_FAILURE() << "command failed: " << line << "\n" << r.err;
        return {};
    }
    fs::rename(part, file);
    return file;
}

#define ASSERT_MEDIA(var, name)       \
    const fs::path var = media(name); \
    ASSERT_FALSE(var.empty())

// --- what ffprobe finds -----------------------------------------------------

struct Probed {
    unsigned pid = 0;
    long program = 0;
    std::string codec, type, language;
    std::string startPts, startTime;  // empty when ffprobe gives none
};

// ffprobe's JSON of programs and streams for a muxed file, kept beside it
// (ffprobe takes half a second a file, and every test asks it).
fs::path probeJson(const fs::path& input) {
    const fs::path json = input.string() + ".ffprobe.json";
    if (fs::exists(json)) return json;
    const fs::path part = input.string() + "." + std::to_string(std::random_device{}()) + ".part";
    const CommandResult r = run("ffprobe -v error -show_programs -show_streams -of json " +
                                    shellQuote(input.string()) + " > " + shellQuote(part.string()),
                                input.parent_path());
    EXPECT_EQ(r.status, 0) << r.err;
    fs::rename(part, json);
    return json;
}

std::vector<Probed> ffprobeStreams(const fs::path& input, const fs::path& dir) {
    const CommandResult r =
        run("jq -r '.programs[] | .program_num as $n | .streams[] | [$n, .id,"
            " .codec_name, .codec_type, .start_pts, .start_time, .tags.language]"
            " | map(if . == null then \"\" else tostring end) | @tsv' " +
                shellQuote(probeJson(input).string()),
            dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Probed> streams;
    for (std::vector<std::string>& f : tsvRows(r.out)) {
        f.resize(7);
        streams.push_back({static_cast<unsigned>(std::stoul(f[1], nullptr, 16)), std::stol(f[0]), f[2], f[3],
                           f[6], f[4], f[5]});
    }
    return streams;
}

// --- the report -------------------------------------------------------------

struct Reported {
    std::string key, file, skipped, codec, language;
    long pid = -1, program = -1, streamType = -1;
    std::string firstPts, delayMs;  // empty when null
    long continuityGaps = -1, transportErrors = -1, scrambledPackets = -1, pesErrors = -1, bytesSkipped = -1;
    std::string firstOffset;
};

struct Report {
    long packetSize = -1;
    long prefixPacketsLost = -1;
    std::vector<Reported> streams;
    const Reported* byPid(unsigned pid) const {
        for (const Reported& s : streams)
            if (s.pid == static_cast<long>(pid)) return &s;
        return nullptr;
    }
};

Report readReport(const fs::path& json, const fs::path& dir) {
    Report report;
    const CommandResult top =
        run("jq -r '[.packet_size, .damage.prefix_packets_lost] | @tsv' " + shellQuote(json.string()), dir);
    EXPECT_EQ(top.status, 0) << top.err;
    const auto topRows = tsvRows(top.out);
    if (topRows.size() == 1 && topRows[0].size() == 2) {
        report.packetSize = std::stol(topRows[0][0]);
        report.prefixPacketsLost = std::stol(topRows[0][1]);
    }
    const CommandResult r =
        run("jq -r '.streams[] | [.key, .file, .skipped, .codec, .language, .pid, .program, .stream_type,"
            " .first_pts, .delay_ms, .damage.continuity_gaps, .damage.transport_errors,"
            " .damage.scrambled_packets, .damage.pes_errors, .damage.first_offset, .damage.bytes_skipped]"
            " | map(if . == null then \"\" else tostring end) | @tsv' " +
                shellQuote(json.string()),
            dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto number = [](const std::string& s) { return s.empty() ? -1L : std::stol(s); };
    for (std::vector<std::string>& f : tsvRows(r.out)) {
        f.resize(16);
        Reported s;
        s.key = f[0];
        s.file = f[1];
        s.skipped = f[2];
        s.codec = f[3];
        s.language = f[4];
        s.pid = number(f[5]);
        s.program = number(f[6]);
        s.streamType = number(f[7]);
        s.firstPts = f[8];
        s.delayMs = f[9];
        s.continuityGaps = number(f[10]);
        s.transportErrors = number(f[11]);
        s.scrambledPackets = number(f[12]);
        s.pesErrors = number(f[13]);
        s.firstOffset = f[14];
        s.bytesSkipped = number(f[15]);
        report.streams.push_back(s);
    }
    return report;
}

// tollvik-demux --pmt [extra] INPUT BASE with the report in BASE.json.
struct PmtRun {
    CommandResult result;
    Report report;
};

PmtRun runPmt(const fs::path& input, const fs::path& dir, const std::string& base,
              const std::string& extra = "", bool quiet = true) {
    PmtRun pmt;
    const fs::path json = dir / (base + ".json");
    pmt.result = run(shellQuote(TOLLVIK_DEMUX) + (quiet ? " -q" : "") + " --pmt " + extra + " --json " +
                         shellQuote(json.string()) + " " + shellQuote(input.string()) + " " +
                         shellQuote((dir / base).string()),
                     dir);
    if (fs::exists(json)) pmt.report = readReport(json, dir);
    return pmt;
}

// --- the peers' extractions ---------------------------------------------------

// What a codec ffprobe names is written as: our extension, and ffmpeg's raw
// muxer for its stream copy ("" for PCM, which is compared as decoded samples).
struct Written {
    const char* extension;
    const char* rawFormat;
};

const Written* writtenAs(const std::string& codec) {
    static const std::map<std::string, Written> table = {
        {"h264", {"h264", "h264"}}, {"hevc", {"hevc", "hevc"}}, {"mpeg2video", {"m2v", "mpeg2video"}},
        {"mp2", {"m2a", "mp2"}},    {"aac", {"aac", "adts"}},   {"aac_latm", {"latm", "latm"}},
        {"ac3", {"ac3", "ac3"}},    {"eac3", {"eac3", "eac3"}}, {"pcm_bluray", {"wav", ""}},
    };
    const auto it = table.find(codec);
    return it == table.end() ? nullptr : &it->second;
}

// ffmpeg's decode of one input stream to 32-bit little-endian samples.
Bytes decodedSamples(const fs::path& input, const std::string& map, const fs::path& dir,
                     const std::string& out) {
    const CommandResult r = run(kFfmpeg + " -i " + shellQuote(input.string()) + " -map " + map +
                                    " -c:a pcm_s32le -f s32le " + shellQuote((dir / out).string()),
                                dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? readFile(dir / out) : Bytes{};
}

// ffmpeg's stream copy of one PID to its raw format.
Bytes ffmpegCopy(const fs::path& input, unsigned pid, const char* rawFormat, const fs::path& dir) {
    const std::string out = "ffmpeg_" + hexPid(pid) + ".raw";
    const CommandResult r = run(kFfmpeg + " -i " + shellQuote(input.string()) + " -map 0:i:0x" + hexPid(pid) +
                                    " -c copy -f " + rawFormat + " " + shellQuote((dir / out).string()),
                                dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? readFile(dir / out) : Bytes{};
}

// Our file for the stream equals ffmpeg's copy, or for Blu-ray LPCM, our WAV
// decodes to the samples that ffmpeg decodes from the source.
void expectEqualsFfmpeg(const fs::path& input, const Probed& stream, const fs::path& ours,
                        const fs::path& dir) {
    SCOPED_TRACE(ours.filename().string());
    const Written* w = writtenAs(stream.codec);
    ASSERT_NE(w, nullptr);
    if (std::string(w->rawFormat).empty()) {
        const Bytes theirs = decodedSamples(input, "0:i:0x" + hexPid(stream.pid), dir,
                                            "ffmpeg_" + hexPid(stream.pid) + ".s32");
        const Bytes mine = decodedSamples(ours, "0:a", dir, "ours_" + hexPid(stream.pid) + ".s32");
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(describeDifference(theirs, mine, "ffmpeg's decode", "our WAV decoded"), "");
        return;
    }
    const Bytes theirs = ffmpegCopy(input, stream.pid, w->rawFormat, dir);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(describeDifference(theirs, readFile(ours), "ffmpeg's copy", "ours"), "");
}

// The files that BASE_ names, which must be one per listed stream.
std::set<std::string> expectedNames(const std::string& base, const std::vector<Probed>& streams) {
    std::set<std::string> names;
    for (const Probed& s : streams) {
        const Written* w = writtenAs(s.codec);
        EXPECT_NE(w, nullptr) << "a codec this test does not know: " << s.codec;
        if (w != nullptr) names.insert(base + "_" + hexPid(s.pid) + "." + w->extension);
    }
    return names;
}

std::set<std::string> writtenNames(const fs::path& dir, const std::string& base) {
    std::set<std::string> names;
    for (const std::string& rest : filesWithPrefix(dir, base + "_"))
        if (!rest.ends_with(".json")) names.insert(base + "_" + rest);
    return names;
}

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + " ";
    return text;
}

// The report's program, PID, language, first PTS and delay for each stream
// that ffprobe lists. ffprobe's start_pts is the first PTS in the same 90 kHz
// ticks; the delay is against the first video stream, and the difference of
// ffprobe's start_time values must come within 1 ms of it.
void expectReportMatchesFfprobe(const Report& report, const std::vector<Probed>& streams) {
    const auto video =
        std::find_if(streams.begin(), streams.end(), [](const Probed& p) { return p.type == "video"; });
    for (const Probed& p : streams) {
        SCOPED_TRACE("PID 0x" + hexPid(p.pid) + " " + p.codec);
        const Reported* r = report.byPid(p.pid);
        ASSERT_NE(r, nullptr) << "the report has no stream for the PID";
        EXPECT_EQ(r->key, hexPid(p.pid));
        EXPECT_EQ(r->program, p.program);
        EXPECT_EQ(r->language, p.language);
        EXPECT_EQ(r->continuityGaps, 0);
        EXPECT_EQ(r->transportErrors, 0);
        EXPECT_EQ(r->scrambledPackets, 0);
        EXPECT_EQ(r->pesErrors, 0);
        ASSERT_FALSE(p.startPts.empty());
        EXPECT_EQ(r->firstPts, p.startPts);
        if (video == streams.end()) continue;
        ASSERT_FALSE(r->delayMs.empty()) << "no delay";
        const double ffprobeMs = (std::stod(p.startTime) - std::stod(video->startTime)) * 1000.0;
        EXPECT_LE(std::fabs(std::stod(r->delayMs) - ffprobeMs), 1.0)
            << "ours " << r->delayMs << " ms, ffprobe's start_time values give " << ffprobeMs << " ms";
    }
}

// A copy of an M2TS with each packet's 4-byte prefix removed: the same
// transport packets in 188 bytes, for ts2es, which reads no M2TS.
Bytes withoutPrefixes(const Bytes& m2ts) {
    Bytes ts;
    const reference::ReadEnd end = reference::forEachTsPacket(m2ts, 192, [&](const reference::TsPacket& p) {
        ts.insert(ts.end(), p.bytes.begin(), p.bytes.end());
    });
    EXPECT_EQ(end.error, "");
    return ts;
}

std::size_t prefixesHolding47(const Bytes& m2ts) {
    std::size_t n = 0;
    const reference::ReadEnd end = reference::forEachTsPacket(m2ts, 192, [&](const reference::TsPacket& p) {
        n += std::count(p.prefix.begin(), p.prefix.end(), 0x47) > 0;
    });
    EXPECT_EQ(end.error, "");
    return n;
}

// Runs --pmt on the file and compares everything with ffmpeg and ffprobe;
// `streams` are ffprobe's, those of the program chosen when extra chooses one.
void expectPmtEqualsFfmpeg(const fs::path& input, const fs::path& dir, const std::vector<Probed>& streams,
                           const std::string& extra, Report& report) {
    const PmtRun pmt = runPmt(input, dir, "Out", extra);
    report = pmt.report;
    ASSERT_EQ(pmt.result.status, 0) << pmt.result.err;
    EXPECT_EQ(pmt.result.err, "") << "damage or a warning on a clean file";
    EXPECT_EQ(joined(writtenNames(dir, "Out")), joined(expectedNames("Out", streams)));
    // The report lists every stream of the tables; only the chosen ones have files.
    std::size_t chosen = 0;
    for (const Reported& r : pmt.report.streams) {
        const bool isChosen = std::any_of(streams.begin(), streams.end(),
                                          [&](const Probed& p) { return static_cast<long>(p.pid) == r.pid; });
        if (isChosen)
            ++chosen;
        else
            EXPECT_EQ(r.skipped, "not-extracted") << "stream " << r.key << " of another program";
    }
    EXPECT_EQ(chosen, streams.size());
    for (const Probed& s : streams) {
        const Written* w = writtenAs(s.codec);
        if (w == nullptr) continue;
        const fs::path ours = dir / ("Out_" + hexPid(s.pid) + "." + w->extension);
        if (!fs::exists(ours)) continue;  // counted above
        expectEqualsFfmpeg(input, s, ours, dir);
    }
    expectReportMatchesFfprobe(pmt.report, streams);
}

// --- every codec, one program at a time ---------------------------------------------

TEST(PmtInterop, EveryStreamEqualsFfmpegsCopyAndTheReportFfprobe) {
    REQUIRE_PEERS();
    const fs::path top = freshWorkDir();
    for (const char* name : {"avc.ts", "hevc_latm.ts", "mpeg2.ts"}) {
        SCOPED_TRACE(name);
        ASSERT_MEDIA(input, name);
        const fs::path dir = top / name;
        fs::create_directories(dir);
        const std::vector<Probed> streams = ffprobeStreams(input, dir);
        ASSERT_FALSE(streams.empty());
        Report report;
        expectPmtEqualsFfmpeg(input, dir, streams, "", report);
        EXPECT_EQ(report.packetSize, 188);
    }
}

TEST(PmtInterop, FilesHoldWhatTheTestMeans) {
    REQUIRE_PEERS();
    const fs::path dir = freshWorkDir();
    const std::map<std::string, std::string> codecs = {
        {"avc.ts", "h264 aac ac3 mp2 eac3"},
        {"hevc_latm.ts", "hevc aac_latm ac3"},
        {"mpeg2.ts", "mpeg2video mp2"},
        {"two_programs.ts", "h264 aac mpeg2video ac3"},
        {"bluray.m2ts", "h264 ac3 pcm_bluray pcm_bluray"},
        {"drops.ts", "h264 aac ac3"},
        {"fixed_pids.m2ts", "h264 mp2 ac3"},
    };
    for (const auto& [name, expected] : codecs) {
        ASSERT_MEDIA(input, name);
        std::string found;
        for (const Probed& p : ffprobeStreams(input, dir)) found += (found.empty() ? "" : " ") + p.codec;
        EXPECT_EQ(found, expected) << name;
    }
}

// The report's codec fields, from --info (which reads everything and writes
// nothing), against ffprobe's: codec_name, width, height, sample_rate and
// channels for every stream the tables list, written or not.
TEST(PmtInterop, InfoCodecFieldsMatchFfprobe) {
    REQUIRE_PEERS();
    const fs::path dir = freshWorkDir();
    // One line a stream: the PID in hex (ffprobe's id without its "0x"), the codec fields.
    const std::string fields =
        ", .codec_name // .codec, .width, .height, .sample_rate, .channels]"
        " | map(if . == null then \"\" else tostring end) | join(\" \")'";
    for (const Media& m : kMedia) {
        SCOPED_TRACE(m.name);
        ASSERT_MEDIA(input, m.name);
        const CommandResult ours =
            run(shellQuote(TOLLVIK_DEMUX) + " -q --pmt --info --json - " + shellQuote(input.string()) +
                    " 2>/dev/null | jq -r '.streams[] | [.key" + fields,
                dir);
        ASSERT_EQ(ours.status, 0) << ours.err;
        EXPECT_TRUE(filesWithPrefix(dir, "").empty()) << "--info wrote a file";
        const CommandResult theirs = run("jq -r '.streams[] | [(.id | ltrimstr(\"0x\"))" + fields + " " +
                                             shellQuote(probeJson(input).string()),
                                         dir);
        ASSERT_EQ(theirs.status, 0) << theirs.err;
        std::map<std::string, std::string> ourLines;
        std::istringstream lines(ours.out);
        for (std::string line; std::getline(lines, line);) ourLines[line.substr(0, line.find(' '))] = line;
        std::istringstream probed(theirs.out);
        for (std::string line; std::getline(probed, line);)
            EXPECT_EQ(ourLines[line.substr(0, line.find(' '))], line) << "ours, then ffprobe's";
    }
}

// --- M2TS: 192-byte packets, Blu-ray LPCM to WAV ------------------------------

TEST(PmtInterop, M2tsStreamsAndBluRayLpcmEqualFfmpegThroughPrefixesHolding47) {
    REQUIRE_PEERS();
    ASSERT_MEDIA(input, "bluray.m2ts");
    const Bytes file = readFile(input);
    ASSERT_EQ(file.size() % 192, 0u);
    ASSERT_GT(prefixesHolding47(file), 0u) << "no prefix holds 0x47: the file does not test what it should";
    const fs::path dir = freshWorkDir();
    const std::vector<Probed> streams = ffprobeStreams(input, dir);
    Report report;
    expectPmtEqualsFfmpeg(input, dir, streams, "", report);
    EXPECT_EQ(report.packetSize, 192);
    EXPECT_EQ(report.prefixPacketsLost, 0);

    // The WAV headers say what ffprobe says of the source: the samples above
    // would not show a wrong rate or size in the header, only in playback.
    const CommandResult r =
        run("jq -r '.streams[] | select(.codec_name == \"pcm_bluray\") | [.id,"
            " .sample_rate, .channels, .channel_layout, .bits_per_raw_sample]"
            " | map(tostring) | @tsv' " +
                shellQuote(probeJson(input).string()),
            dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sources = tsvRows(r.out);
    ASSERT_EQ(sources.size(), 2u);
    for (const std::vector<std::string>& source : sources) {
        ASSERT_EQ(source.size(), 5u);
        const std::string wav = "Out_" + source[0].substr(2) + ".wav";
        SCOPED_TRACE(wav);
        const CommandResult w = run("ffprobe -v error -show_streams -of json " + wav +
                                        " | jq -r '.streams[0] | [.sample_rate, .channels, .channel_layout,"
                                        " .bits_per_sample] | map(tostring) | @tsv'",
                                    dir);
        ASSERT_EQ(w.status, 0) << w.err;
        // ffprobe gives bits_per_raw_sample "N/A" (null) for 16-bit Blu-ray LPCM.
        const std::string bits = source[4] == "null" ? "16" : source[4];
        std::string layout = source[3];
        if (w.out == source[1] + "\t" + source[2] + "\tnull\t" + bits + "\n") {
            // 16-bit mono or stereo goes out as WAVE_FORMAT_PCM (format tag 1),
            // whose channel order is fixed by the format and which carries no
            // channel mask; ffprobe then names no layout. Anything else needs
            // WAVE_FORMAT_EXTENSIBLE with its mask.
            const Bytes header = readFile(dir / wav);
            ASSERT_GE(header.size(), 0x44u);
            const auto fmt =
                std::search(header.begin(), header.end(), std::begin("fmt "), std::end("fmt ") - 1);
            ASSERT_NE(fmt, header.end());
            const std::size_t at = static_cast<std::size_t>(fmt - header.begin());
            EXPECT_EQ(header[at + 8] | header[at + 9] << 8, 1) << "no mask, yet not WAVE_FORMAT_PCM";
            EXPECT_TRUE(bits == "16" && (source[2] == "1" || source[2] == "2"));
            layout = "null";
        }
        EXPECT_EQ(w.out, source[1] + "\t" + source[2] + "\t" + layout + "\t" + bits + "\n");
    }
}

// --- two programs ----------------------------------------------------------------

TEST(PmtInterop, TwoProgramsAllAndOneChosenEqualFfmpeg) {
    REQUIRE_PEERS();
    ASSERT_MEDIA(input, "two_programs.ts");
    const fs::path top = freshWorkDir();
    const std::vector<Probed> streams = ffprobeStreams(input, top);
    ASSERT_EQ(streams.size(), 4u);
    ASSERT_EQ(streams[2].program, 2) << "ffmpeg's programs are not as expected";

    fs::create_directories(top / "all");
    Report report;
    expectPmtEqualsFfmpeg(input, top / "all", streams, "", report);

    std::vector<Probed> second;
    std::copy_if(streams.begin(), streams.end(), std::back_inserter(second),
                 [](const Probed& p) { return p.program == 2; });
    ASSERT_EQ(second.size(), 2u);
    fs::create_directories(top / "program2");
    expectPmtEqualsFfmpeg(input, top / "program2", second, "--program 2", report);
    EXPECT_EQ(report.streams.size(), 4u) << "program 1's streams are reported, not written";
}

// --- packets dropped on purpose -----------------------------------------------

struct Dropped {
    Bytes file;                   // the transport stream without them
    std::vector<std::size_t> at;  // where each dropped packet was, in the original
    std::vector<Bytes> payloads;  // the 184 payload bytes each carried
};

// Drops `count` packets of `pid` that carry payload only and start no PES,
// every `spacing`-th such packet from the 5th on, so that no two are
// neighbours and each makes a gap of its own.
Dropped dropPackets(const Bytes& ts, unsigned pid, std::size_t count, std::size_t spacing) {
    Dropped d;
    std::size_t candidates = 0;
    const reference::ReadEnd end = reference::forEachTsPacket(ts, 188, [&](const reference::TsPacket& p) {
        if (p.pid == pid && !p.unitStart && p.adaptationFieldControl == 1) {
            ++candidates;
            if (candidates >= 5 && (candidates - 5) % spacing == 0 && d.at.size() < count) {
                d.at.push_back(p.offset);
                d.payloads.emplace_back(p.payload.begin(), p.payload.end());
                return;
            }
        }
        d.file.insert(d.file.end(), p.bytes.begin(), p.bytes.end());
    });
    EXPECT_EQ(end.error, "");
    return d;
}

TEST(PmtInterop, DroppedPacketsAreTheContinuityGapsAndTheOtherStreamsStayExact) {
    REQUIRE_PEERS();
    ASSERT_MEDIA(input, "drops.ts");
    const Bytes original = readFile(input);
    ASSERT_EQ(original.size() % 188, 0u);
    const fs::path top = freshWorkDir();
    const std::vector<Probed> streams = ffprobeStreams(input, top);
    ASSERT_EQ(streams.size(), 3u);

    const struct {
        const char* name;
        unsigned pid;
        std::size_t count;
        std::size_t spacing;
    } cases[] = {
        {"audio", streams[2].pid, 5, 9},   // AC-3: bounded PES, several in one
        {"video", streams[0].pid, 3, 40},  // H.264: PES_packet_length 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Dropped d = dropPackets(original, c.pid, c.count, c.spacing);
        ASSERT_EQ(d.at.size(), c.count) << "the file has too few packets to drop";
        const fs::path dir = top / c.name;
        fs::create_directories(dir);
        const fs::path damaged = dir / "damaged.ts";
        writeFile(damaged, d.file);
        // Quiet: the warnings, where the gaps are told, are printed all the same.
        const PmtRun pmt = runPmt(damaged, dir, "Out");
        ASSERT_EQ(pmt.result.status, 0) << pmt.result.err;

        for (const Probed& s : streams) {
            SCOPED_TRACE("PID 0x" + hexPid(s.pid));
            const Reported* r = pmt.report.byPid(s.pid);
            ASSERT_NE(r, nullptr);
            const Written* w = writtenAs(s.codec);
            ASSERT_NE(w, nullptr);
            const Bytes ours = readFile(dir / ("Out_" + hexPid(s.pid) + "." + w->extension));
            const Bytes theirs = ffmpegCopy(input, s.pid, w->rawFormat, dir);  // of the undamaged file
            if (s.pid != c.pid) {
                EXPECT_EQ(r->continuityGaps, 0);
                EXPECT_EQ(r->pesErrors, 0);
                EXPECT_EQ(describeDifference(theirs, ours, "ffmpeg's copy of the undamaged file", "ours"),
                          "");
                continue;
            }
            EXPECT_EQ(r->continuityGaps, static_cast<long>(c.count));
            // The first gap is seen at the packet that now stands where the
            // first dropped one stood.
            EXPECT_EQ(r->firstOffset, std::to_string(d.at.front()));
            const std::size_t line = pmt.result.err.find("warning: PID 0x" + hexPid(s.pid) + ": ");
            ASSERT_NE(line, std::string::npos) << pmt.result.err;
            const std::string said = pmt.result.err.substr(line, pmt.result.err.find('\n', line) - line);
            EXPECT_NE(said.find(": " + std::to_string(c.count) +
                                " packets missing by the continuity counter (from byte " +
                                std::to_string(d.at.front()) + ")"),
                      std::string::npos)
                << said;
            EXPECT_GT(r->pesErrors, 0) << "the PES packets that lost bytes are not marked";
            // What is written is the undamaged stream with exactly the dropped
            // payloads cut out, each where it stood, and nothing else changed.
            const Cuts cuts = findCuts(theirs, ours);
            ASSERT_EQ(cuts.error, "");
            ASSERT_EQ(cuts.runs.size(), c.count);
            for (std::size_t k = 0; k < c.count; ++k) {
                const Bytes cut(
                    theirs.begin() + static_cast<std::ptrdiff_t>(cuts.runs[k].offset),
                    theirs.begin() + static_cast<std::ptrdiff_t>(cuts.runs[k].offset + cuts.runs[k].length));
                EXPECT_EQ(
                    describeDifference(d.payloads[k], cut, "dropped payload", "bytes missing from ours"), "")
                    << "cut " << k;
            }
        }
    }
}

// A source that ends inside a packet of a stream: ffmpeg's stream copy of
// the cut file leaves that packet's part out, with no padding, and so must
// --pmt, stream by stream; the payload bytes of the part are the cut
// stream's bytes_skipped.
TEST(PmtInterop, ASourceCutInsideItsLastPacketGivesFfmpegsCopy) {
    REQUIRE_PEERS();
    ASSERT_MEDIA(input, "drops.ts");
    const Bytes original = readFile(input);
    const fs::path top = freshWorkDir();
    const std::vector<Probed> streams = ffprobeStreams(input, top);
    ASSERT_EQ(streams.size(), 3u);
    for (const Probed& cutStream : streams) {
        // A packet of the stream with a payload and no PES start, well inside the file.
        std::size_t at = 0;
        for (std::size_t p = 0; p + 188 <= original.size() * 4 / 5; p += 188) {
            const unsigned pid = static_cast<unsigned>((original[p + 1] & 0x1F) << 8 | original[p + 2]);
            if (pid == cutStream.pid && (original[p + 3] & 0x10) != 0 && (original[p + 1] & 0x40) == 0)
                at = p;
        }
        ASSERT_GT(at, 0u);
        const std::size_t payloadStart = (original[at + 3] & 0x20) != 0 ? 5u + original[at + 4] : 4u;
        for (const std::size_t have : {std::size_t{3}, std::size_t{100}, std::size_t{187}}) {
            const std::string what = "PID 0x" + hexPid(cutStream.pid) + " cut " + std::to_string(have);
            SCOPED_TRACE(what);
            const fs::path dir = top / ("pid" + hexPid(cutStream.pid) + "_" + std::to_string(have));
            fs::create_directories(dir);
            const fs::path cut = dir / "cut.ts";
            writeFile(cut,
                      Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(at + have)));
            const PmtRun pmt = runPmt(cut, dir, "Out");
            ASSERT_EQ(pmt.result.status, 0) << pmt.result.err;
            for (const Probed& s : streams) {
                const Written* w = writtenAs(s.codec);
                ASSERT_NE(w, nullptr);
                const Bytes theirs = ffmpegCopy(cut, s.pid, w->rawFormat, dir);
                EXPECT_EQ(
                    describeDifference(theirs, readFile(dir / ("Out_" + hexPid(s.pid) + "." + w->extension)),
                                       "ffmpeg's copy of the cut file", "ours"),
                    "")
                    << "PID 0x" << hexPid(s.pid);
            }
            const Reported* r = pmt.report.byPid(cutStream.pid);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->bytesSkipped, static_cast<long>(have > payloadStart ? have - payloadStart : 0));
        }
    }
}

// --- ts2es, a second peer ----------------------------------------------------------

TEST(PmtInterop, EveryStreamEqualsTs2es) {
    REQUIRE_PEERS();
    if (!haveTool("ts2es")) GTEST_SKIP() << "ts2es is not installed (tstools; scripts/test installs it)";
    const fs::path top = freshWorkDir();
    for (const char* name : {"avc.ts", "hevc_latm.ts", "mpeg2.ts", "two_programs.ts", "bluray.m2ts"}) {
        SCOPED_TRACE(name);
        ASSERT_MEDIA(input, name);
        const fs::path dir = top / name;
        fs::create_directories(dir);
        fs::path peerInput = input;
        if (input.extension() == ".m2ts") {
            peerInput = dir / "without_prefixes.ts";
            writeFile(peerInput, withoutPrefixes(readFile(input)));
        }
        const PmtRun pmt = runPmt(input, dir, "Out");
        ASSERT_EQ(pmt.result.status, 0) << pmt.result.err;
        for (const Probed& s : ffprobeStreams(input, dir)) {
            const Written* w = writtenAs(s.codec);
            ASSERT_NE(w, nullptr) << s.codec;
            // ts2es writes Blu-ray LPCM's PES payloads with their 4-byte
            // headers, no WAV: compared with ffmpeg's decode above instead.
            if (s.codec == "pcm_bluray") continue;
            SCOPED_TRACE("PID 0x" + hexPid(s.pid));
            const std::string out = "ts2es_" + hexPid(s.pid);
            ASSERT_RUNS(
                dir, "ts2es -q -pid 0x" + hexPid(s.pid) + " " + shellQuote(peerInput.string()) + " " + out);
            EXPECT_EQ(describeDifference(readFile(dir / out),
                                         readFile(dir / ("Out_" + hexPid(s.pid) + "." + w->extension)),
                                         "ts2es", "ours"),
                      "");
        }
    }
}

// --- the default walk ----------------------------------------------------------

TEST(PmtInterop, DefaultWalkOnABroadcastTsNamesTheStreamsAndExits3) {
    REQUIRE_PEERS();
    ASSERT_MEDIA(input, "avc.ts");
    const fs::path dir = freshWorkDir();
    const CommandResult r = run(shellQuote(TOLLVIK_DEMUX) + " -q " + shellQuote(input.string()) + " " +
                                    shellQuote((dir / "Out").string()),
                                dir);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(writtenNames(dir, "Out").empty());
    // ffprobe's codec names, and how the run must name the kinds.
    const std::map<std::string, std::string> kinds = {
        {"h264", "H.264"}, {"aac", "AAC (ADTS)"}, {"ac3", "AC-3"}, {"mp2", "MPEG audio"}, {"eac3", "E-AC-3"}};
    std::string expected = "nothing extracted from " + input.string() + ": an MPEG-2 transport stream, " +
                           std::to_string(fs::file_size(input)) +
                           " bytes read, no stream that is written\nthe program tables list:";
    for (const Probed& p : ffprobeStreams(input, dir)) {
        ASSERT_EQ(kinds.count(p.codec), 1u) << p.codec;
        expected += "\n  program " + std::to_string(p.program) + ", PID 0x" + hexPid(p.pid) + ": " +
                    kinds.at(p.codec);
        if (!p.language.empty()) expected += " (" + p.language + ")";
    }
    expected += "\n--pmt extracts them\n";
    EXPECT_EQ(r.err, expected);
}

// How many packets of an M2TS the default walk loses, found by walking the
// file by the walk's own rule: a packet starts at any 0x47, takes the bytes
// its header and PES header make it read (188 unless the header's lengths
// point past that), and bytes up to the next 0x47 are dropped. A packet whose
// own sync byte (4 bytes into each 192) is never a packet start is lost.
std::size_t packetsTheDefaultWalkLoses(const Bytes& b) {
    const auto at = [&b](std::size_t i) -> unsigned { return i < b.size() ? b[i] : 0u; };
    std::size_t lost = 0;
    std::size_t nextReal = 4;
    for (std::size_t pos = 0; pos < b.size();) {
        if (b[pos] != 0x47) {
            ++pos;
            continue;
        }
        for (; nextReal < pos; nextReal += 192) ++lost;
        if (nextReal == pos) nextReal += 192;
        const bool unitStart = (at(pos + 1) & 0x40) != 0;
        const unsigned pid = (at(pos + 1) & 0x1Fu) << 8 | at(pos + 2);
        const unsigned control = (at(pos + 3) >> 4) & 3u;
        std::size_t n = 4;
        long remaining = 184;
        if (control & 2) {
            const unsigned L = at(pos + 4);
            n += 1 + L;
            remaining -= 1 + static_cast<long>(L);
        }
        if (control == 0 || control == 2 || remaining == 0) {
            pos += n;
            continue;
        }
        if (unitStart && pid >= 0x10 && at(pos + n) == 0 && at(pos + n + 1) == 0 && at(pos + n + 2) == 1) {
            const unsigned id = at(pos + n + 3);
            n += 6;
            remaining -= 6;
            const bool noHeader = id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 ||
                                  id == 0xF2 || id == 0xF8 || id == 0xFF;
            if (!noHeader) {
                const unsigned H = at(pos + n + 2);
                n += 3 + H;
                remaining -= 3 + static_cast<long>(H);
                const unsigned sub = at(pos + n);
                n += 1;
                if (id != 0xBD) {
                    remaining -= 1;
                } else if (sub >= 0x80 && sub <= 0x8F) {
                    n += 3;
                    remaining -= 4;
                } else if (sub >= 0xA0 && sub <= 0xAF) {
                    n += 6;
                    remaining -= 7;
                } else {
                    remaining -= 1;
                }
            }
        }
        pos += n + static_cast<std::size_t>(std::max(0L, remaining));
    }
    for (; nextReal < b.size(); nextReal += 192) ++lost;
    return lost;
}

TEST(PmtInterop, DefaultWalkOnFixedPidM2tsWarnsOfPrefixLossAndPmtLosesNone) {
    REQUIRE_PEERS();
    ASSERT_MEDIA(input, "fixed_pids.m2ts");
    const Bytes file = readFile(input);
    ASSERT_GT(prefixesHolding47(file), 0u) << "no prefix holds 0x47: the file does not test what it should";
    const std::size_t lost = packetsTheDefaultWalkLoses(file);
    ASSERT_GT(lost, 0u);
    const fs::path dir = freshWorkDir();

    const CommandResult fixed =
        run(shellQuote(TOLLVIK_DEMUX) + " -q --json fixed.json " + shellQuote(input.string()) + " " +
                shellQuote((dir / "Fixed").string()),
            dir);
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.err.find(
                  "warning: " + std::to_string(lost) +
                  " packets lost to a 0x47 in the 4-byte prefix of 192-byte packets; --pmt holds sync on "
                  "the packet size and loses none\n"),
              std::string::npos)
        << fixed.err;
    EXPECT_EQ(readReport(dir / "fixed.json", dir).prefixPacketsLost, static_cast<long>(lost));
    EXPECT_EQ(joined(writtenNames(dir, "Fixed")), "Fixed_bd.mpg Fixed_c0.m2a Fixed_e0.m2v ");

    // --pmt: H.264 and AC-3 whole. ffmpeg's M2TS muxer has no Blu-ray
    // stream_type for MP2 and writes it as 0x06 (private data) with no
    // descriptor at all (it warns that the stream "may not be recognized upon
    // reading"); ffprobe finds it mp2 by probing its payload. Taken by
    // stream_type and descriptors, 0x06 without one is of no known kind: the
    // stream is reported, not written.
    std::vector<Probed> streams = ffprobeStreams(input, dir);
    ASSERT_EQ(streams.size(), 3u);
    ASSERT_EQ(streams[1].codec, "mp2");
    ASSERT_EQ(streams[1].pid, 0xC0u);
    const PmtRun pmt = runPmt(input, dir, "Out");
    ASSERT_EQ(pmt.result.status, 0) << pmt.result.err;
    EXPECT_EQ(pmt.result.err, "");
    EXPECT_EQ(pmt.report.prefixPacketsLost, 0);
    const Reported* mp2 = pmt.report.byPid(0xC0);
    ASSERT_NE(mp2, nullptr);
    EXPECT_EQ(mp2->streamType, 0x06);
    EXPECT_EQ(mp2->file, "");
    EXPECT_EQ(mp2->skipped, "not-extracted");
    EXPECT_EQ(mp2->codec, "mp2");
    EXPECT_EQ(joined(writtenNames(dir, "Out")), "Out_bd.ac3 Out_e0.h264 ");
    for (const Probed& s : {streams[0], streams[2]}) {
        const Written* w = writtenAs(s.codec);
        ASSERT_NE(w, nullptr);
        expectEqualsFfmpeg(input, s, dir / ("Out_" + hexPid(s.pid) + "." + w->extension), dir);
    }
    expectReportMatchesFfprobe(pmt.report, streams);
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// Two programs whose videos start a second apart: each stream's delay counts
// from its own program's video, as ffprobe's start times give it.
TEST(PmtDelays, EachProgramCountsFromItsOwnVideo) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const fs::path dir = freshWorkDir();
    ASSERT_RUNS(dir,
                kFfmpeg + " -f lavfi -i testsrc2=size=320x240:rate=25 " + kTone +
                    " -itsoffset 1 -f lavfi -i testsrc2=size=320x240:rate=25 -itsoffset 1.195 " + kNoise +
                    " -t 3 -map 0:v -map 1:a -map 2:v -map 3:a -c:v mpeg2video -c:a ac3"
                    " -program program_num=1:st=0:st=1 -program program_num=2:st=2:st=3 -f mpegts two.ts");
    const CommandResult probe =
        run("ffprobe -v error -show_entries stream=id,start_time -of csv=p=0 two.ts", dir);
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::map<int, double> start;  // by PID
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        start[std::stoi(line.substr(0, comma), nullptr, 16)] = std::stod(line.substr(comma + 1));
    }
    ASSERT_EQ(start.size(), 4U) << probe.out;
    const CommandResult ours = run(shellQuote(TOLLVIK_DEMUX) + " -q --pmt --json - two.ts O", dir);
    ASSERT_EQ(ours.status, 0) << ours.err;
    std::string error;
    const Json report = parseJson(ours.out, error);
    ASSERT_TRUE(error.empty()) << error;
    // ffmpeg numbers the PIDs from 0x100 in the order of -map: program 1's
    // video and audio, then program 2's.
    const std::map<int, int> videoOf = {{0x100, 0x100}, {0x101, 0x100}, {0x102, 0x102}, {0x103, 0x102}};
    int seen = 0;
    for (const Json& stream : report["streams"].items) {
        const int pid = static_cast<int>(stream["pid"].integer());
        if (videoOf.count(pid) == 0) continue;
        ++seen;
        const int video = videoOf.at(pid);
        const auto expected = static_cast<std::int64_t>(std::lround((start[pid] - start[video]) * 1000.0));
        EXPECT_LE(std::llabs(stream["delay_ms"].integer() - expected), 1) << "PID " << pid;
        char reference[16];
        std::snprintf(reference, sizeof reference, "%x", video);
        EXPECT_EQ(stream["delay_reference"].text, reference) << "PID " << pid;
    }
    EXPECT_EQ(seen, 4);
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// A camera's intact M2TS read by the fixed-PID walk: its prefixes are the
// packet size, not damage; a real hole in it still is.
TEST(M2tsPrefixes, AnIntactFileIsNotCalledDamaged) {
    REQUIRE_TOOLS("ffmpeg");
    const fs::path dir = freshWorkDir();
    ASSERT_RUNS(dir, kFfmpeg + " -f lavfi -i testsrc2=size=320x240:rate=25 " + kTone +
                         " -t 4 -c:v mpeg2video -c:a mp2 -mpegts_m2ts_mode 1 -f mpegts cam.m2ts");
    const CommandResult intact = run(shellQuote(TOLLVIK_DEMUX) + " -q cam.m2ts O", dir);
    EXPECT_EQ(intact.err.find("warning: damage"), std::string::npos) << intact.err;
    EXPECT_NE(intact.err.find("note: 192-byte packets (M2TS): their 4-byte prefixes"), std::string::npos)
        << intact.err;
    // 3000 bytes of 0x00 in the middle, off the packets' stride.
    ASSERT_RUNS(dir,
                "head -c 96000 cam.m2ts >holed.m2ts && head -c 3000 /dev/zero >>holed.m2ts && "
                "tail -c +96001 cam.m2ts >>holed.m2ts");
    const CommandResult holed = run(shellQuote(TOLLVIK_DEMUX) + " -q holed.m2ts H", dir);
    EXPECT_NE(holed.err.find("warning: damage in the source passed over: "), std::string::npos) << holed.err;
}

}  // namespace
}  // namespace interop

namespace interop {
namespace {

// DTS signalled by the DVB DTS-HD descriptor in a real capture: written as
// ffmpeg's stream copy of it.
TEST(PmtCaptures, DtsSignalledByTheDtsHdDescriptorIsWritten) {
    REQUIRE_TOOLS("ffmpeg");
    const fs::path capture = fs::path(TOLLVIK_TS_CAPTURES) / "androidx_sample_dtsc.ts";
    if (!fs::exists(capture)) GTEST_SKIP() << capture << " is not there";
    const fs::path dir = freshWorkDir();
    ASSERT_RUNS(dir, kFfmpeg + " -i " + shellQuote(capture.string()) + " -map 0:a -c copy -f dts ff.dts");
    const CommandResult ours =
        run(shellQuote(TOLLVIK_DEMUX) + " -q --pmt " + shellQuote(capture.string()) + " O", dir);
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(fixtures::describeDifference(fixtures::readFile(dir / "ff.dts"),
                                           fixtures::readFile(dir / "O_50.dts")),
              "");
}

}  // namespace
}  // namespace interop
