// The stream report against ffprobe. ffmpeg makes DVD-style program streams,
// an MPEG-1 system stream and transport streams (some holding H.264, HEVC,
// AAC and E-AC-3 where the fixed keys expect MPEG video, MPEG audio and
// AC-3); the tests' reference reader reads their PES headers and a small walk
// here feeds the report as the engine's walks do, tollvik-demux's files give the outputs, and the
// report's codec fields and delays must equal what ffprobe says of the same
// streams: codec_name, width, height, display aspect ratio, frame rate,
// sample_rate, channels and bit_rate where ffprobe gives them, and each
// delay the difference of ffprobe's start_time values, to within 1 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mpeg/timestamp.h"
#include "peer_tools.h"
#include "reference_reader.h"
#include "report/stream_format.h"
#include "report/stream_report.h"
#include "stream_identities.h"

namespace interop {
namespace {

using tollvik::PesObservation;
using tollvik::StreamRecord;
using tollvik::StreamReport;

#define REQUIRE_PEERS()                                                                             \
    do {                                                                                            \
        if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed"; \
        if (!haveTool("jq")) GTEST_SKIP() << "jq is not installed (it reads ffprobe's JSON)";       \
    } while (0)

// The bytes a DVD substream's header takes after its id, by the id's range:
// AC-3 and DTS a frame count and a first access unit pointer (3), LPCM those
// and its 3 parameter bytes (6), sub-pictures none. The ids of other ranges
// stay in the payload, as the walk leaves them.
std::size_t substreamHeaderBytes(std::uint32_t sub) {
    if (sub >= 0x80 && sub <= 0x8F) return 4;
    if (sub >= 0xA0 && sub <= 0xAF) return 7;
    if (sub >= 0x20 && sub <= 0x3F) return 1;
    return 0;
}

// One observation of a PES packet as the reference reader reads it; the
// payload from `skip` on is its head. Packets without header fields (padding,
// private stream 2, ...) are passed over.
// ts: the key is a PID, as in a transport stream.
void observe(const reference::PesPacket& packet, std::uint32_t key, std::size_t skip, StreamReport& report,
             bool ts = false) {
    PesObservation obs;
    obs.stream = &fixtures::identityOf(key, ts);
    obs.key = key;
    obs.hasPts = packet.pts.has_value();
    obs.pts = packet.pts.value_or(0);
    const bool lpcm = packet.substreamId && *packet.substreamId >= 0xA0 && *packet.substreamId <= 0xAF;
    if (lpcm && packet.payload.size() >= 7) {
        obs.substreamHeader = &packet.payload[1];  // frame count, pointer, the 3 parameter bytes
        obs.substreamHeaderBytes = 6;
    }
    if (skip < packet.payload.size()) {
        obs.head = &packet.payload[skip];
        obs.headBytes = packet.payload.size() - skip;
        obs.payloadBytes = static_cast<std::uint32_t>(obs.headBytes);
    }
    report.observe(obs);
}

// Feeds the report one observation per PES packet of a program stream, keyed
// as the walk keys them (DVD substreams under 0x100 + their id in MPEG-2
// syntax; private stream 1 whole in MPEG-1 syntax).
void walkProgramStream(const Bytes& b, StreamReport& report) {
    const reference::ReadEnd end =
        reference::forEachPesPacket(b,
                                    [&](const reference::PesPacket& packet) {
                                        if (packet.syntax == reference::PesSyntax::None) return;
                                        if (packet.substreamId)
                                            observe(packet, 0x100u + *packet.substreamId,
                                                    substreamHeaderBytes(*packet.substreamId), report);
                                        else
                                            observe(packet, packet.streamId, 0, report);
                                    },
                                    {.substreams = true});
    EXPECT_EQ(end.error, "") << "the program stream as the reference reader reads it";
}

// Feeds the report one observation per PES packet of each PID of a
// transport stream of 188-byte packets, the PID as the key.
void walkTransportStream(const Bytes& b, StreamReport& report) {
    const reference::ReadEnd end =
        reference::forEachTsPes(b, 188, {}, [&](const reference::PesPacket& packet) {
            if (packet.syntax != reference::PesSyntax::None) observe(packet, packet.pid, 0, report, true);
        });
    EXPECT_EQ(end.error, "") << "the transport stream as the reference reader reads it";
}

// What ffprobe says of one stream; empty fields where it gives none.
struct Probed {
    std::string id, codec, width, height, sampleRate, channels, bitRate, startTime, aspect, frameRate;
};

std::vector<Probed> ffprobeStreams(const fs::path& input, const fs::path& dir) {
    const CommandResult r = run(
        "ffprobe -v error -show_streams -of json " + shellQuote(input.string()) +
            " | jq -r '.streams[] | [.id, .codec_name, .width, .height, .sample_rate, .channels, .bit_rate,"
            " .start_time, .display_aspect_ratio, .r_frame_rate] | map(if . == null then \"\" else tostring "
            "end)"
            " | @tsv'",
        dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Probed> streams;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
        f.resize(10);
        streams.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
    }
    return streams;
}

enum class Layout { ProgramStream, TransportStream };

// The report's key for an ffprobe stream id: in a program stream 0x1xx is
// stream id xx and a bare substream id is 0x100 + it; in a transport stream
// the id is the PID.
std::uint32_t keyOf(const std::string& id, Layout layout) {
    const auto n = static_cast<std::uint32_t>(std::stoul(id, nullptr, 16));
    if (layout == Layout::TransportStream) return n;
    return n >= 0x100 ? n - 0x100 : 0x100 + n;
}

// tollvik-demux's outputs, told to the report as the CLI will tell it.
void demuxAndSetOutputs(const fs::path& input, const fs::path& dir, Layout layout, StreamReport& report) {
    const CommandResult r = run(shellQuote(TOLLVIK_DEMUX) + " -q " + shellQuote(input.string()) + " " +
                                    shellQuote((dir / "ours").string()),
                                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& rest : filesWithPrefix(dir, "ours_")) {
        const auto key = static_cast<std::uint32_t>(std::stoul(rest.substr(0, rest.find('.')), nullptr, 16));
        report.setOutput(fixtures::identityOf(key, layout == Layout::TransportStream), "ours_" + rest,
                         fs::file_size(dir / ("ours_" + rest)));
    }
}

std::string ratioText(int num, int den) { return std::to_string(num) + ":" + std::to_string(den); }

struct Expect {
    std::string id;     // ffprobe's stream id
    std::string codec;  // the codec both must name
    std::uint32_t key;  // 0: from the id
    // Video: ffprobe gives no bit rate for MPEG-2 video in these files; ffmpeg's
    // encoder writes its -maxrate into the sequence header, so that is the
    // bit rate the report must read. 0: not checked this way.
    std::uint64_t sequenceBitRate = 0;
};

// Compares every stream listed with ffprobe's view of it; the first listed is
// the video stream the delays are measured against.
void compareWithFfprobe(const fs::path& input, const fs::path& dir, Layout layout,
                        const std::vector<Expect>& expected) {
    StreamReport report;
    const Bytes bytes = readFile(input);
    if (layout == Layout::TransportStream)
        walkTransportStream(bytes, report);
    else
        walkProgramStream(bytes, report);
    ASSERT_NO_FATAL_FAILURE(demuxAndSetOutputs(input, dir, layout, report));
    const std::vector<StreamRecord> records = report.records();
    const std::vector<Probed> probed = ffprobeStreams(input, dir);
    std::printf("%s", report.text().c_str());

    const auto probedById = [&probed](const std::string& id) -> const Probed* {
        for (const Probed& p : probed)
            if (p.id == id) return &p;
        return nullptr;
    };
    const auto recordByKey = [&records](std::uint32_t key) -> const StreamRecord* {
        for (const StreamRecord& r : records)
            if (r.key == key) return &r;
        return nullptr;
    };
    const Probed* video = probedById(expected.front().id);
    ASSERT_NE(video, nullptr) << "ffprobe lists no stream " << expected.front().id;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.id);
        const Probed* p = probedById(e.id);
        ASSERT_NE(p, nullptr) << "ffprobe lists no stream " << e.id;
        const std::uint32_t key = e.key != 0 ? e.key : keyOf(e.id, layout);
        const StreamRecord* r = recordByKey(key);
        ASSERT_NE(r, nullptr) << "the report has no stream " << std::hex << key;
        const tollvik::StreamFormat& f = r->format;
        EXPECT_EQ(p->codec, e.codec) << "the file does not hold what the test meant";
        EXPECT_EQ(tollvik::codecName(f.codec), p->codec);
        if (!p->width.empty()) {
            EXPECT_EQ(std::to_string(f.width), p->width);
        }
        if (!p->height.empty()) {
            EXPECT_EQ(std::to_string(f.height), p->height);
        }
        if (tollvik::isVideoCodec(f.codec) && !p->aspect.empty() && f.aspectDen > 0 &&
            f.codec != tollvik::Codec::H264 && f.codec != tollvik::Codec::Hevc) {
            EXPECT_EQ(ratioText(f.aspectNum, f.aspectDen), p->aspect);
        }
        if (f.codec == tollvik::Codec::Mpeg1Video || f.codec == tollvik::Codec::Mpeg2Video) {
            EXPECT_EQ(std::to_string(f.frameRateNum) + "/" + std::to_string(f.frameRateDen), p->frameRate);
        }
        if (!p->sampleRate.empty()) {
            EXPECT_EQ(std::to_string(f.sampleRate), p->sampleRate);
        }
        if (!p->channels.empty()) {
            EXPECT_EQ(std::to_string(f.channels), p->channels);
        }
        // ffprobe prints a bit_rate_value of all ones in MPEG-1 video as
        // 104857200 bit/s; ISO/IEC 11172-2 makes it "variable", which the
        // report gives as 0.
        // ADTS and LATM headers hold no bit rate; ffprobe's is an estimate.
        const bool mpeg1Variable = f.codec == tollvik::Codec::Mpeg1Video && p->bitRate == "104857200";
        const bool aac = f.codec == tollvik::Codec::Aac || f.codec == tollvik::Codec::AacLatm;
        if (!p->bitRate.empty() && !mpeg1Variable && !aac) {
            EXPECT_EQ(std::to_string(f.bitRate), p->bitRate);
        }
        if (e.sequenceBitRate != 0) {
            EXPECT_EQ(f.bitRate, e.sequenceBitRate);
        }

        ASSERT_FALSE(p->startTime.empty());
        ASSERT_TRUE(r->hasDelay);
        const double ffprobeDelayMs = (std::stod(p->startTime) - std::stod(video->startTime)) * 1000.0;
        EXPECT_LE(std::fabs(static_cast<double>(r->delayMs) - ffprobeDelayMs), 1.0)
            << "ours " << r->delayMs << " ms, ffprobe's start_time values give " << ffprobeDelayMs << " ms";
        EXPECT_LE(std::fabs(static_cast<double>(r->delayTicks) / 90.0 - ffprobeDelayMs), 0.02)
            << "exact ticks " << r->delayTicks;
        if (r->omission == tollvik::Omission::None) {
            EXPECT_EQ(r->bytes, fs::file_size(dir / r->file));
        }
    }
}

// ---------------------------------------------------------------------------

// DVD-style: MPEG-2 video, 5.1 AC-3 put 0.3 s late, 16-bit stereo and 24-bit
// mono LPCM, DTS, and two MPEG audio streams (0xC1 is met, not written).
TEST(StreamReportInterop, DvdProgramStream) {
    REQUIRE_PEERS();
    const fs::path dir = freshWorkDir();
    const fs::path in = dir / "dvd.mpg";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kPalVideo + " -itsoffset 0.3 " + kTone + " " + kNoise +
                         " -t 2 -map 0:v -map 1:a -map 2:a -map 2:a -map 2:a -map 1:a -map 2:a"
                         " -c:v mpeg2video -b:v 5M -maxrate 8M -bufsize 1835k -g 12 -bf 2 -aspect 16:9"
                         " -c:a:0 ac3 -b:a:0 448k -ac:a:0 6"
                         " -c:a:1 pcm_dvd -sample_fmt:a:1 s16 -ac:a:1 2"
                         " -c:a:2 pcm_dvd -sample_fmt:a:2 s32 -ac:a:2 1"
                         " -c:a:3 mp2 -b:a:3 192k -ac:a:3 2"
                         " -c:a:4 mp2 -b:a:4 128k -ac:a:4 1"
                         " -c:a:5 dca -strict -2 -b:a:5 768k -ac:a:5 2 " +
                         kExact + " -f dvd -muxrate 10080000 -packetsize 2048 " + shellQuote(in.string()));
    compareWithFfprobe(in, dir, Layout::ProgramStream,
                       {{"0x1e0", "mpeg2video", 0, 8000000},
                        {"0x80", "ac3", 0},
                        {"0xa0", "pcm_dvd", 0},
                        {"0xa1", "pcm_dvd", 0},
                        {"0x1c0", "mp2", 0},
                        {"0x1c1", "mp2", 0},
                        {"0x88", "dts", 0}});
}

// MPEG-1 syntax: private stream 1 is written whole, AC-3 behind a substream
// header in each packet; the AC-3 starts 0.2 s early.
TEST(StreamReportInterop, Mpeg1SystemStream) {
    REQUIRE_PEERS();
    const fs::path dir = freshWorkDir();
    const fs::path in = dir / "system.mpg";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " -f lavfi -i testsrc2=size=352x288:rate=25 " + kTone +
                         " -itsoffset -0.2 " + kNoise +
                         " -t 1.5 -map 0:v -map 1:a -map 2:a -c:v mpeg1video -b:v 800k"
                         " -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k " +
                         kExact + " -f mpeg " + shellQuote(in.string()));
    compareWithFfprobe(in, dir, Layout::ProgramStream,
                       {{"0x1e0", "mpeg1video", 0}, {"0x1c0", "mp2", 0}, {"0x80", "ac3", 0xBD}});
}

// The fixed PIDs 0xE0, 0xC0 and 0xBD, with AC-3 0.12 s late.
TEST(StreamReportInterop, TransportStream) {
    REQUIRE_PEERS();
    const fs::path dir = freshWorkDir();
    const fs::path in = dir / "plain.ts";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kPalVideo + " " + kTone + " -itsoffset 0.12 " + kNoise +
                         " -t 2 -map 0:v -map 1:a -map 2:a"
                         " -c:v mpeg2video -b:v 5M -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k " +
                         kExact + " -f mpegts -streamid 0:0xE0 -streamid 1:0xC0 -streamid 2:0xBD " +
                         shellQuote(in.string()));
    compareWithFfprobe(in, dir, Layout::TransportStream,
                       {{"0xe0", "mpeg2video", 0}, {"0xc0", "mp2", 0}, {"0xbd", "ac3", 0}});
}

// What the keys' extensions would misname: H.264 on 0xE0, AAC (ADTS) on
// 0xC0, E-AC-3 on 0xBD; then HEVC, and AAC in LATM.
TEST(StreamReportInterop, TransportStreamCodecsTheKeysMisname) {
    REQUIRE_PEERS();
    const fs::path top = freshWorkDir();
    fs::path dir = top / "avc";
    fs::create_directories(dir);
    const fs::path avc = dir / "avc.ts";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " -f lavfi -i testsrc2=size=1280x720:rate=25 " + kTone +
                         " -itsoffset 0.25 " + kNoise +
                         " -t 2 -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -g 25"
                         " -c:a:0 aac -b:a:0 128k -c:a:1 eac3 -b:a:1 384k -ac:a:1 6 " +
                         kExact + " -f mpegts -streamid 0:0xE0 -streamid 1:0xC0 -streamid 2:0xBD " +
                         shellQuote(avc.string()));
    compareWithFfprobe(avc, dir, Layout::TransportStream,
                       {{"0xe0", "h264", 0}, {"0xc0", "aac", 0}, {"0xbd", "eac3", 0}});

    dir = top / "hevc";
    fs::create_directories(dir);
    const fs::path hevc = dir / "hevc.ts";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " -f lavfi -i testsrc2=size=640x360:rate=25 -itsoffset 0.1 " +
                         kTone +
                         " -t 1 -map 0:v -map 1:a -c:v libx265 -preset ultrafast -x265-params log-level=error"
                         " -c:a aac -b:a 96k " +
                         kExact + " -f mpegts -mpegts_flags latm -streamid 0:0xE0 -streamid 1:0xC0 " +
                         shellQuote(hevc.string()));
    compareWithFfprobe(hevc, dir, Layout::TransportStream, {{"0xe0", "hevc", 0}, {"0xc0", "aac_latm", 0}});
}

// jq, an independent parser, reads the report's JSON back, file names with
// quotes, control characters and bytes that are not UTF-8 included.
TEST(StreamReportInterop, JsonReadsBackWithJq) {
    if (!haveTool("jq")) GTEST_SKIP() << "jq is not installed";
    const fs::path dir = freshWorkDir();
    StreamReport report;
    PesObservation obs;
    obs.stream = &fixtures::identityOf(0xE0);
    obs.key = 0xE0;
    obs.hasPts = true;
    obs.pts = 48600;
    report.observe(obs);
    obs.stream = &fixtures::identityOf(0x180);
    obs.key = 0x180;
    obs.pts = 76920;
    report.observe(obs);
    report.setOutput(fixtures::identityOf(0xE0), "a \"quoted\"\\ name\ttab\x01.m2v", 1);
    report.setOutput(fixtures::identityOf(0x180), "caf\xe9_180.ac3", 2);
    const std::string json = report.json();
    writeFile(dir / "report.json", Bytes(json.begin(), json.end()));
    const CommandResult r =
        run("jq -r '.streams[] | [.key, .file, (.delay_ms | tostring), (.first_pts | tostring)] | @json' "
            "report.json",
            dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "[\"e0\",\"a \\\"quoted\\\"\\\\ name\\ttab\\u0001.m2v\",\"0\",\"48600\"]\n"
              "[\"180\",\"caf\xef\xbf\xbd_180.ac3\",\"315\",\"76920\"]\n");
    // The version first, a whole number.
    const CommandResult version =
        run("jq -r '[(keys_unsorted | join(\",\")), (.report_version | type), (.report_version | . == floor)]"
            " | @tsv' report.json",
            dir);
    ASSERT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "report_version,streams\tnumber\ttrue\n");
}

// A run's report, as tollvik-demux writes it: report_version first, a whole
// number, and then the run's fields of the README's table, the streams in
// the same object.
TEST(StreamReportInterop, RunReportStartsWithItsVersion) {
    REQUIRE_PEERS();
    const fs::path dir = freshWorkDir();
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kCifVideo + " " + kTone +
                         " -t 0.5 -map 0:v -map 1:a -c:v mpeg1video -c:a mp2 " + kExact + " -f mpeg in.mpg");
    const CommandResult r = run(
        shellQuote(TOLLVIK_DEMUX) +
            " -q --info --json - in.mpg | jq -r '[(keys_unsorted | join(\",\")), (.report_version | type),"
            " (.report_version | . == floor and . >= 1), (.streams | length)] | @tsv'",
        dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "report_version,inputs,container,status,cause,detected,bytes_read,total_bytes,damage,format_"
              "changes,streams"
              "\tnumber\ttrue\t2\n");
}

}  // namespace
}  // namespace interop
