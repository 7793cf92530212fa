// Tollvik against real muxers and demuxers. ffmpeg (and dvdauthor, spumux for
// DVD titles) make short multiplexes at test time in the build tree; our
// outputs are compared byte for byte with what ffmpeg extracts from the same
// file by stream copy (16-bit LPCM: by decoding to s16be, which gives exactly
// the LPCM payload without its substream header).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "peer_tools.h"
#include "reference_reader.h"

namespace interop {
namespace {

// How our file relates to ffmpeg's extraction of the same stream.
enum class Relation {
    Same,            // byte for byte
    Lpcm24Packed,    // 24-bit LPCM in DVD packing: see inDecodeOrder
    WithAc3Headers,  // MPEG-1 private stream 1, written whole: see checkAc3SubstreamHeaders
};

// One output of ours and how ffmpeg extracts the same stream.
struct Stream {
    std::string file;        // our file name after "<base>_"
    std::string ffmpegArgs;  // ffmpeg output options that write the same stream
    Relation relation = Relation::Same;
    int channels = 0;  // for Lpcm24Packed
};

bool isAc3SubstreamHeader(const Bytes& bytes, std::size_t at) {
    if (at + 4 > bytes.size() || bytes[at] != 0x80) return false;
    const std::size_t pointer = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
    const std::size_t frame = at + 3 + pointer;  // the pointer counts from its own last byte
    return pointer == 0 || (frame + 1 < bytes.size() && bytes[frame] == 0x0B && bytes[frame + 1] == 0x77);
}

// In MPEG-1 syntax private stream 1 is written whole, substream headers and
// all. ffmpeg's MPEG-1 mux, like its DVD mux, opens the payload of every 0xBD
// packet with the DVD AC-3 header (substream id 0x80, a frame count, a 2-byte
// first-access-unit pointer), and ffmpeg's extraction drops that header. So
// ffmpeg's file must be ours with 4-byte runs cut out, the first at offset 0,
// and each cut must be such a header: id 0x80, and a pointer of 0 (no frame
// starts in the packet) or one that leads to an AC-3 syncword 0B 77.
std::string checkAc3SubstreamHeaders(const Bytes& ours, const Bytes& theirs) {
    const Cuts cuts = findCuts(ours, theirs);
    if (!cuts.error.empty()) return cuts.error;
    const std::string window = "\n" + describeDifference(ours, theirs, "ours", "ffmpeg");
    if (cuts.runs.empty() || cuts.runs.front().offset != 0)
        return "ours does not begin with a substream header" + window;
    for (const Cut& cut : cuts.runs) {
        if (cut.length != 4)
            return "ffmpeg's file lacks " + std::to_string(cut.length) + " bytes at offset " +
                   std::to_string(cut.offset) + " of ours, not the 4 of a substream header" + window;
        // Where a header's bytes repeat the bytes beside it, cutting a few bytes
        // further left or right leaves the same rest; any of those places may be it.
        bool found = isAc3SubstreamHeader(ours, cut.offset);
        for (std::size_t at = cut.offset; !found && at > 0 && ours[at - 1] == ours[at + 3];)
            found = isAc3SubstreamHeader(ours, --at);
        for (std::size_t at = cut.offset; !found && at + 4 < ours.size() && ours[at] == ours[at + 4];)
            found = isAc3SubstreamHeader(ours, ++at);
        if (!found)
            return "the 4 bytes at offset " + std::to_string(cut.offset) +
                   " of ours that ffmpeg's file lacks are not an AC-3 substream header" + window;
    }
    return "";
}

// Stream ids of the input as ffprobe lists them ("0x1e0", "0x80", ...).
std::set<std::string> streamIds(const fs::path& input, const fs::path& dir) {
    const CommandResult probe =
        run("ffprobe -v error -show_entries stream=id -of default=noprint_wrappers=1:nokey=1 " +
                shellQuote(input.string()),
            dir);
    std::set<std::string> ids;
    std::istringstream lines(probe.out);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.insert(id);
    return ids;
}

std::string joined(const std::set<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += w + " ";
    return text;
}

struct DemuxRun {
    CommandResult result;
    std::vector<std::string> files;  // written, without the "<base>_" prefix
};

DemuxRun demux(const fs::path& input, const fs::path& dir, const std::string& base,
               const std::string& flags = "") {
    DemuxRun run_;
    run_.result = run(shellQuote(TOLLVIK_DEMUX) + " -q " + flags + " " + shellQuote(input.string()) + " " +
                          shellQuote((dir / base).string()),
                      dir);
    run_.files = filesWithPrefix(dir, base + "_");
    return run_;
}

std::vector<std::string> namesOf(const std::vector<Stream>& streams) {
    std::vector<std::string> names;
    for (const Stream& s : streams) names.push_back(s.file);
    std::sort(names.begin(), names.end());
    return names;
}

// Demuxes input into <dir>/ours_*, extracts the same streams with ffmpeg into
// <dir>/ffmpeg_*, and expects exactly these files, each equal to ffmpeg's.
void expectSameAsFfmpeg(const fs::path& input, const fs::path& dir, const std::vector<Stream>& streams,
                        const std::string& expectedStdout, const std::string& flags = "") {
    const DemuxRun ours = demux(input, dir, "ours", flags);
    ASSERT_EQ(ours.result.status, 0) << ours.result.err;
    EXPECT_EQ(ours.result.out, expectedStdout);
    ASSERT_EQ(ours.files, namesOf(streams)) << "the set of output files differs";

    std::string extract = kFfmpeg + " -i " + shellQuote(input.string());
    for (const Stream& s : streams)
        extract += " " + s.ffmpegArgs + " " + shellQuote((dir / ("ffmpeg_" + s.file)).string());
    ASSERT_RUNS(dir, extract);

    for (const Stream& s : streams) {
        const Bytes mine = readFile(dir / ("ours_" + s.file));
        const Bytes theirs = readFile(dir / ("ffmpeg_" + s.file));
        EXPECT_FALSE(theirs.empty()) << s.file << ": ffmpeg extracted nothing";
        switch (s.relation) {
            case Relation::Same:
                EXPECT_EQ(describeDifference(mine, theirs, "ours", "ffmpeg"), "")
                    << s.file << " differs from ffmpeg's extraction";
                break;
            case Relation::Lpcm24Packed:
                EXPECT_EQ(mine.size() % (6u * static_cast<unsigned>(s.channels)), 0u)
                    << s.file << ": 24-bit LPCM must hold whole groups of two sample frames";
                EXPECT_EQ(describeDifference(inDecodeOrder(mine, s.channels), theirs, "ours", "ffmpeg"), "")
                    << s.file << ", put in sample order, differs from ffmpeg's decode";
                break;
            case Relation::WithAc3Headers:
                EXPECT_EQ(checkAc3SubstreamHeaders(mine, theirs), "")
                    << s.file << " is not ffmpeg's extraction with a substream header before each packet";
                break;
        }
    }
}

// ---------------------------------------------------------------------------
// DVD-style MPEG-2 program streams

// Private stream 1 carries two AC-3 substreams, 16-bit stereo and 24-bit mono
// LPCM and one DTS substream; 0xC1 is a second MPEG audio stream, which is
// parsed and never written; the sub-picture (substream 0x20, in the dvdauthor
// title) makes no file either.
const std::vector<Stream> kDvdStreams = {
    {"e0.m2v", "-map 0:i:0x1e0 -c copy -f mpeg2video"},
    {"c0.m2a", "-map 0:i:0x1c0 -c copy -f mp2"},
    {"180.ac3", "-map 0:i:0x80 -c copy -f ac3"},
    {"181.ac3", "-map 0:i:0x81 -c copy -f ac3"},
    {"188.dts", "-map 0:i:0x88 -c copy -f dts"},
    {"1a0.pcm", "-map 0:i:0xa0 -c:a pcm_s16be -f s16be"},
    {"1a1.pcm", "-map 0:i:0xa1 -c:a pcm_s24be -f s24be", Relation::Lpcm24Packed, 1},
};

// ffmpeg's own DVD mux: packs of 2048 bytes; in front of every video GOP a
// system header and navigation packets left empty (zeros after their
// substream id byte).
void makeFfmpegDvdMux(const fs::path& dir, const fs::path& out) {
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kPalVideo + " " + kTone + " " + kNoise +
                         " -t 2 -map 0:v -map 1:a -map 2:a -map 1:a -map 2:a -map 1:a -map 2:a -map 1:a"
                         " -c:v mpeg2video -b:v 5M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -aspect 4:3 -ac 2"
                         " -c:a:0 ac3 -b:a:0 192k"
                         " -c:a:1 ac3 -b:a:1 96k -ac:a:1 1"
                         " -c:a:2 pcm_dvd -sample_fmt:a:2 s16"
                         " -c:a:3 pcm_dvd -sample_fmt:a:3 s32 -ac:a:3 1"
                         " -c:a:4 mp2 -b:a:4 192k"
                         " -c:a:5 mp2 -b:a:5 128k -ac:a:5 1"
                         " -c:a:6 dca -strict -2 -b:a:6 384k " +
                         kExact + " -f dvd -muxrate 10080000 -packetsize 2048 " + shellQuote(out.string()));
    const std::set<std::string> ids = streamIds(out, dir);
    for (const char* id : {"0x1bf", "0x1e0", "0x1c0", "0x1c1", "0x80", "0x81", "0x88", "0xa0", "0xa1"})
        ASSERT_TRUE(ids.count(id)) << "ffmpeg's mux lacks stream " << id << "; it has " << joined(ids);
}

// The same title as a DVD holds it: spumux adds a sub-picture and dvdauthor
// rebuilds the file into VOBUs with real navigation packs.
void makeDvdauthorTitle(const fs::path& dir, const fs::path& out) {
    ASSERT_TRUE(haveTool("dvdauthor") && haveTool("spumux"))
        << "dvdauthor is not installed (scripts/test installs it with ffmpeg)";
    const fs::path mux = dir / "title.mpg";
    ASSERT_NO_FATAL_FAILURE(makeFfmpegDvdMux(dir, mux));
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact +
                         " -f lavfi -i color=c=black@0.0:s=720x576,format=rgba,"
                         "drawbox=x=100:y=450:w=300:h=60:color=white@1.0:t=fill -frames:v 1 bar.png");
    writeFile(dir / "subpictures.xml", [] {
        const std::string xml =
            "<subpictures><stream>"
            "<spu start=\"00:00:00.20\" end=\"00:00:01.00\" image=\"bar.png\" />"
            "</stream></subpictures>\n";
        return Bytes(xml.begin(), xml.end());
    }());
    ASSERT_RUNS(dir, "spumux -s 0 subpictures.xml < title.mpg > title_sub.mpg");
    ASSERT_RUNS(dir,
                "VIDEO_FORMAT=PAL dvdauthor -o dvd -t title_sub.mpg >dvdauthor.log 2>&1 || "
                "{ cat dvdauthor.log >&2; false; }");
    fs::copy_file(dir / "dvd" / "VIDEO_TS" / "VTS_01_1.VOB", out, fs::copy_options::overwrite_existing);
    const std::set<std::string> ids = streamIds(out, dir);
    ASSERT_TRUE(ids.count("0x1bf") && ids.count("0x20"))
        << "the title lacks navigation packs or the sub-picture; it has " << joined(ids);
}

TEST(DvdProgramStream, FfmpegDvdMuxMatchesFfmpegExtraction) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    ASSERT_NO_FATAL_FAILURE(makeFfmpegDvdMux(dir, dir / "in.mpg"));
    expectSameAsFfmpeg(dir / "in.mpg", dir, kDvdStreams, "");
}

TEST(DvdProgramStream, DvdauthorTitleMatchesFfmpegExtraction) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    ASSERT_NO_FATAL_FAILURE(makeDvdauthorTitle(dir, dir / "VTS_01_1.VOB"));
    expectSameAsFfmpeg(dir / "VTS_01_1.VOB", dir, kDvdStreams, "");
}

TEST(DvdProgramStream, VideoOffWritesEveryOtherStreamUnchanged) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    ASSERT_NO_FATAL_FAILURE(makeFfmpegDvdMux(dir, dir / "in.mpg"));
    std::vector<Stream> audio;
    std::copy_if(kDvdStreams.begin(), kDvdStreams.end(), std::back_inserter(audio),
                 [](const Stream& s) { return s.file != "e0.m2v"; });
    expectSameAsFfmpeg(dir / "in.mpg", dir, audio, "", "--no-video");
}

// ---------------------------------------------------------------------------
// MPEG-1 system stream

// Video, MPEG audio and AC-3, which ffmpeg puts in private stream 1.
TEST(Mpeg1SystemStream, MatchesFfmpegExtraction) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    const fs::path in = dir / "system.mpg";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kCifVideo + " " + kTone + " " + kNoise +
                         " -t 1.5 -map 0:v -map 1:a -map 2:a -c:v mpeg1video -b:v 800k"
                         " -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k " +
                         kExact + " -f mpeg " + shellQuote(in.string()));
    const Bytes head = readFile(in);
    ASSERT_GT(head.size(), 5u);
    ASSERT_EQ(head[4] >> 4, 0x2) << "ffmpeg's first pack header is not in MPEG-1 syntax ('0010')";
    const std::vector<Stream> streams = {
        {"e0.m2v", "-map 0:i:0x1e0 -c copy -f mpeg1video"},
        {"c0.m2a", "-map 0:i:0x1c0 -c copy -f mp2"},
        {"bd.mpg", "-map 0:i:0x80 -c copy -f ac3", Relation::WithAc3Headers},
    };
    expectSameAsFfmpeg(in, dir, streams, "");
}

// ---------------------------------------------------------------------------
// Transport streams

const std::vector<Stream> kTsStreams = {
    {"e0.m2v", "-map 0:i:0xe0 -c copy -f mpeg2video"},
    {"c0.m2a", "-map 0:i:0xc0 -c copy -f mp2"},
    // AC-3 on PID 0xBD: ffmpeg writes stream id 0xBD with no DVD substream
    // header, so the first payload byte is the frame's 0x0B and falls in the
    // class "other", whose id byte is written.
    {"bd.mpg", "-map 0:i:0xbd -c copy -f ac3"},
};

std::string announcement(const fs::path& input) {
    return "File " + input.string() + " is an MPEG-2 Transport Stream\n\n";
}

// A plain transport stream with video on PID 0xE0, MPEG audio on 0xC0, AC-3 on
// 0xBD and a second MPEG audio stream on 0x1C1, which is never extracted; and
// the same streams remuxed by stream copy in M2TS mode (192-byte packets, each
// behind a 4-byte arrival time stamp).
void makeTransportStreams(const fs::path& dir, const fs::path& plain, const fs::path& m2ts) {
    const std::string pids = " -streamid 0:0xE0 -streamid 1:0xC0 -streamid 2:0xBD -streamid 3:0x1C1 ";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kPalVideo + " " + kTone + " " + kNoise +
                         " -t 2 -map 0:v -map 1:a -map 2:a -map 2:a"
                         " -c:v mpeg2video -b:v 5M -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k"
                         " -c:a:2 mp2 -b:a:2 128k " +
                         kExact + " -f mpegts" + pids + shellQuote(plain.string()));
    ASSERT_RUNS(dir, kFfmpeg + " -i " + shellQuote(plain.string()) + " -map 0 -c copy " + kExact +
                         " -f mpegts -mpegts_m2ts_mode 1" + pids + shellQuote(m2ts.string()));
}

TEST(TransportStream, MatchesFfmpegExtractionAndAnnouncesOnce) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    ASSERT_NO_FATAL_FAILURE(makeTransportStreams(dir, dir / "plain.ts", dir / "m2ts.m2ts"));
    expectSameAsFfmpeg(dir / "plain.ts", dir, kTsStreams, announcement(dir / "plain.ts"));
}

// What an M2TS file's 4-byte prefixes hold, packet by packet.
struct PrefixSurvey {
    std::size_t packets = 0;
    std::size_t prefixesWith47 = 0;  // prefixes holding at least one 0x47
    // Extracted PIDs of payload-carrying packets whose prefix has 0x47 in bytes 1 to 3.
    std::set<unsigned> pidsSureToLose;
    std::string error;
};

PrefixSurvey surveyPrefixes(const Bytes& m2ts) {
    PrefixSurvey survey;
    const reference::ReadEnd end = reference::forEachTsPacket(m2ts, 192, [&](const reference::TsPacket& p) {
        ++survey.packets;
        const auto holds47 = [&](std::size_t from) {
            return std::find(p.prefix.begin() + static_cast<std::ptrdiff_t>(from), p.prefix.end(), 0x47) !=
                   p.prefix.end();
        };
        if (!holds47(0)) return;
        ++survey.prefixesWith47;
        if ((p.pid == 0xBD || p.pid == 0xC0 || p.pid == 0xE0) && !p.payload.empty() && holds47(1))
            survey.pidsSureToLose.insert(p.pid);
    });
    if (!end.error.empty()) survey.error = "the M2TS file as the reference reader reads it: " + end.error;
    return survey;
}

// A copy of the M2TS file whose prefix bytes 0x47 are replaced by 0x00; the
// transport packets themselves are untouched.
Bytes withoutPrefixSyncBytes(Bytes m2ts) {
    std::vector<std::size_t> prefixes;
    const reference::ReadEnd end = reference::forEachTsPacket(
        m2ts, 192, [&](const reference::TsPacket& p) { prefixes.push_back(p.offset); });
    EXPECT_EQ(end.error, "");
    for (const std::size_t at : prefixes)
        for (std::size_t i = 0; i < 4; ++i)
            if (m2ts[at + i] == 0x47) m2ts[at + i] = 0x00;
    return m2ts;
}

// Makes plain.ts and m2ts.m2ts in dir, surveys the M2TS file's prefixes, and
// writes cleared.m2ts, the M2TS file with its prefixes' 0x47 bytes cleared.
void makeM2tsFiles(const fs::path& dir, PrefixSurvey& survey) {
    ASSERT_NO_FATAL_FAILURE(makeTransportStreams(dir, dir / "plain.ts", dir / "m2ts.m2ts"));
    const Bytes m2ts = readFile(dir / "m2ts.m2ts");
    survey = surveyPrefixes(m2ts);
    ASSERT_EQ(survey.error, "");
    writeFile(dir / "cleared.m2ts", withoutPrefixSyncBytes(m2ts));
}

// The walk finds packets by single 0x47 bytes, with no check of the 188- or
// 192-byte spacing, so the non-0x47 prefix bytes are dropped one by one and the
// packets behind them read as in the plain stream. The arrival time stamps that
// ffmpeg writes in the prefixes hold 0x47 now and then (about one packet in a
// hundred), and each such byte is taken as a packet start: the false packet's
// header swallows the real sync byte, so that packet is lost (and, when the
// false packet reaches into the payload and finds another 0x47 there, the next
// one too). With those prefix bytes cleared the M2TS file must give exactly the
// plain stream's outputs; see the next test for the untouched file.
TEST(TransportStream, M2tsModeGivesThePlainStreamsOutputs) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    PrefixSurvey survey;
    ASSERT_NO_FATAL_FAILURE(makeM2tsFiles(dir, survey));

    // ffmpeg finds M2TS packets by their 192-byte spacing and never looks at the
    // prefixes, so clearing them changes nothing for it.
    expectSameAsFfmpeg(dir / "cleared.m2ts", dir, kTsStreams, announcement(dir / "cleared.m2ts"));
    const DemuxRun plain = demux(dir / "plain.ts", dir, "plain");
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    ASSERT_EQ(plain.files, namesOf(kTsStreams));
    for (const Stream& s : kTsStreams)
        EXPECT_EQ(describeDifference(readFile(dir / ("ours_" + s.file)), readFile(dir / ("plain_" + s.file)),
                                     "ours", "plain"),
                  "")
            << s.file << ": the M2TS file's output differs from the plain stream's";
}

// The untouched M2TS file: the packets lost to false syncs (see
// M2tsModeGivesThePlainStreamsOutputs) are missing from the outputs, and nothing else changes. Each output is
// the cleared file's output with runs cut out. A packet can only be lost when its own prefix holds a 0x47 or
// the packet before it was lost, so every cut run in an output begins at such a prefix: an output has at most
// as many cut runs as the file has prefixes with 0x47. A payload packet whose prefix has a 0x47 in bytes 1 to
// 3 is always lost (the false header reaches its sync byte), so its PID's output must be shorter. (ffmpeg
// writes 00 in the top 2 bits of byte 0, copy_permission_indicator, so byte 0 is never 0x47.)
TEST(TransportStream, M2tsPrefixHolding47LosesWholePacketsOnly) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    PrefixSurvey survey;
    ASSERT_NO_FATAL_FAILURE(makeM2tsFiles(dir, survey));

    const DemuxRun cleared = demux(dir / "cleared.m2ts", dir, "cleared");
    const DemuxRun untouched = demux(dir / "m2ts.m2ts", dir, "untouched");
    ASSERT_EQ(cleared.result.status, 0) << cleared.result.err;
    ASSERT_EQ(untouched.result.status, 0) << untouched.result.err;
    EXPECT_EQ(untouched.result.out, announcement(dir / "m2ts.m2ts"));
    ASSERT_EQ(untouched.files, cleared.files);

    for (const Stream& s : kTsStreams) {
        SCOPED_TRACE(s.file);
        const Bytes full = readFile(dir / ("cleared_" + s.file));
        const Bytes cut = readFile(dir / ("untouched_" + s.file));
        const Cuts cuts = findCuts(full, cut);
        ASSERT_EQ(cuts.error, "") << "the untouched file's output is not the cleared one with runs cut out";
        EXPECT_LE(cuts.runs.size(), survey.prefixesWith47);
        const unsigned pid = static_cast<unsigned>(std::stoul(s.file.substr(0, 2), nullptr, 16));
        if (survey.pidsSureToLose.count(pid)) {
            EXPECT_GT(cuts.bytes, 0u)
                << "a packet of PID " << pid << " behind a prefix with 0x47 was not lost";
        }
        if (survey.prefixesWith47 == 0) {
            EXPECT_EQ(cuts.bytes, 0u);
        }
        std::printf(
            "[          ] %s: %zu of %zu packets behind a prefix with 0x47; %zu bytes lost in %zu runs\n",
            s.file.c_str(), survey.prefixesWith47, survey.packets, cuts.bytes, cuts.runs.size());
    }
}

// ---------------------------------------------------------------------------
// The bundled sample

const fs::path kSample = fs::path(TOLLVIK_SAMPLES) / "sample.vob";

const std::vector<Stream> kSampleStreams = {
    {"e0.m2v", "-map 0:i:0x1e0 -c copy -f mpeg2video"},   {"c0.m2a", "-map 0:i:0x1c0 -c copy -f mp2"},
    {"180.ac3", "-map 0:i:0x80 -c copy -f ac3"},          {"188.dts", "-map 0:i:0x88 -c copy -f dts"},
    {"1a0.pcm", "-map 0:i:0xa0 -c:a pcm_s16be -f s16be"},
};

// Needs no peer: the file names, and that every output begins where its
// elementary stream begins (a header stripped one byte too few or too many
// shows here).
TEST(BundledSample, DemuxesToTheListedFiles) {
    ASSERT_TRUE(fs::exists(kSample)) << kSample << " is missing; samples/make_sample.sh makes it";
    EXPECT_LT(fs::file_size(kSample), 2u * 1024 * 1024) << "the bundled sample must stay under 2 MiB";
    const fs::path dir = freshWorkDir();
    const DemuxRun run_ = demux(kSample, dir, "Sample");
    ASSERT_EQ(run_.result.status, 0) << run_.result.err;
    EXPECT_EQ(run_.result.out, "");
    ASSERT_EQ(run_.files, namesOf(kSampleStreams));

    struct Start {
        const char* file;
        Bytes first;
    };
    const Start starts[] = {
        {"e0.m2v", {0x00, 0x00, 0x01, 0xB3}},   // sequence_header_code
        {"c0.m2a", {0xFF}},                     // MPEG audio syncword, first 8 of its 12 bits
        {"180.ac3", {0x0B, 0x77}},              // AC-3 syncword
        {"188.dts", {0x7F, 0xFE, 0x80, 0x01}},  // DTS core sync
    };
    for (const Start& s : starts) {
        const Bytes bytes = readFile(dir / (std::string("Sample_") + s.file));
        ASSERT_GE(bytes.size(), s.first.size()) << s.file;
        EXPECT_TRUE(std::equal(s.first.begin(), s.first.end(), bytes.begin()))
            << s.file << " does not begin with its stream's sync word";
    }
    const Bytes lpcm = readFile(dir / "Sample_1a0.pcm");
    EXPECT_FALSE(lpcm.empty());
    EXPECT_EQ(lpcm.size() % 2, 0u) << "16-bit mono LPCM must be whole samples";
}

TEST(BundledSample, MatchesFfmpegExtraction) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    expectSameAsFfmpeg(kSample, dir, kSampleStreams, "");
}

}  // namespace
}  // namespace interop
