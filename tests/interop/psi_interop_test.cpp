// The packet-size detection and the program tables against files that ffmpeg
// muxes here and what ffprobe finds in them: programs, PMT and PCR PIDs,
// service names, each stream's PID, stream_type (or registration), language
// and codec. ffprobe's flat writer gives the same fields as its JSON writer,
// one `key=value` a line, which needs no JSON reader here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <sstream>
#include <string>

#include "peer_tools.h"
#include "reference_reader.h"
#include "ts/packet_size.h"
#include "ts/psi_sections.h"
#include "ts/stream_kinds.h"

namespace interop {
namespace {

// What a walk over the whole file on the detected stride finds: the packets
// read by the reference reader from the detected first sync byte on, those
// of the table PIDs fed to the engine's tables.
struct TableWalk {
    tollvik::TsSync first;
    std::size_t packets = 0;
    std::string lostSync;       // where and why the reader stopped before the end
    std::size_t tableGaps = 0;  // continuity_counter gaps on table PIDs
    tollvik::ProgramTables tables;
};

void walkTables(const Bytes& file, TableWalk& walk) {
    walk.first = tollvik::detectTsPacketSize(file, true);
    if (walk.first.status != tollvik::TsSyncStatus::Found) return;
    const auto position = static_cast<std::size_t>(tollvik::tsSyncPosition(walk.first.packetSize));
    if (walk.first.syncOffset < position) return;
    std::array<int, 8192> lastCounter;
    lastCounter.fill(-1);
    const reference::ReadEnd end = reference::forEachTsPacket(
        reference::ByteSpan(file).subspan(walk.first.syncOffset - position), walk.first.packetSize,
        [&](const reference::TsPacket& p) {
            ++walk.packets;
            if (p.transportError || !walk.tables.isTablePid(p.pid) || (p.adaptationFieldControl & 1) == 0)
                return;
            if (lastCounter[p.pid] >= 0 && p.continuityCounter != ((lastCounter[p.pid] + 1) & 0xF)) {
                ++walk.tableGaps;
                walk.tables.discontinuity(p.pid);
            }
            lastCounter[p.pid] = p.continuityCounter;
            if (!p.payload.empty()) walk.tables.push(p.pid, p.payload, p.unitStart);
        });
    walk.lostSync = end.error;
}

// ffprobe -of flat: `programs.program.0.pmt_pid=4096`, strings in double quotes.
using Probe = std::map<std::string, std::string>;

Probe probe(const fs::path& file, const fs::path& dir) {
    const CommandResult result =
        run("ffprobe -v error -show_programs -show_streams -of flat " + shellQuote(file.string()), dir);
    EXPECT_EQ(result.status, 0) << result.err;
    Probe fields;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        fields[line.substr(0, eq)] = value;
    }
    return fields;
}

std::string field(const Probe& probe, const std::string& key) {
    const auto it = probe.find(key);
    return it == probe.end() ? "" : it->second;
}

long number(const std::string& text) { return text.empty() ? -1 : std::stol(text, nullptr, 0); }

std::string fourCharacters(std::uint32_t format_identifier) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((format_identifier >> shift) & 0xFF);
    return text;
}

// ffprobe's codec names and the kind each must be.
tollvik::TableCodec kindOfCodec(const std::string& codec) {
    static const std::map<std::string, tollvik::TableCodec> kinds = {
        {"mpeg1video", tollvik::TableCodec::Mpeg12Video},
        {"mpeg2video", tollvik::TableCodec::Mpeg12Video},
        {"mp1", tollvik::TableCodec::MpegAudio},
        {"mp2", tollvik::TableCodec::MpegAudio},
        {"mp3", tollvik::TableCodec::MpegAudio},
        {"aac", tollvik::TableCodec::AacAdts},
        {"aac_latm", tollvik::TableCodec::AacLatm},
        {"h264", tollvik::TableCodec::H264},
        {"hevc", tollvik::TableCodec::Hevc},
        {"ac3", tollvik::TableCodec::Ac3},
        {"eac3", tollvik::TableCodec::Eac3},
        {"dts", tollvik::TableCodec::Dts},
        {"pcm_bluray", tollvik::TableCodec::BluRayLpcm},
        {"hdmv_pgs_subtitle", tollvik::TableCodec::Pgs},
        {"dvb_subtitle", tollvik::TableCodec::DvbSubtitles},
        {"dvb_teletext", tollvik::TableCodec::Teletext},
    };
    const auto it = kinds.find(codec);
    return it == kinds.end() ? tollvik::TableCodec::Unknown : it->second;
}

// Everything ffprobe lists for the file's programs, found the same in our tables.
void expectTablesMatchProbe(const TableWalk& walk, const Probe& probe, bool m2tsPackets) {
    const tollvik::ProgramTables& tables = walk.tables;
    ASSERT_NE(tables.pat(), nullptr) << "no PAT";
    EXPECT_TRUE(tables.complete()) << "a PMT is missing";
    const tollvik::TableCounters counters = tables.counters();
    EXPECT_GT(counters.sections.sections, 0u);
    EXPECT_EQ(counters.sections.crcFailures, 0u) << "ffmpeg's sections carry good CRCs";
    EXPECT_EQ(counters.sections.dropped, 0u);
    EXPECT_EQ(counters.sections.malformed, 0u);
    EXPECT_EQ(counters.rejected, 0u);
    EXPECT_EQ(walk.tableGaps, 0u);

    const std::vector<tollvik::PatProgram>& programs = tables.pat()->programs;
    std::size_t probed = 0;
    while (probe.count("programs.program." + std::to_string(probed) + ".program_id") != 0) ++probed;
    ASSERT_EQ(programs.size(), probed);
    for (std::size_t i = 0; i < probed; ++i) {
        const std::string key = "programs.program." + std::to_string(i) + ".";
        const long program_number = number(field(probe, key + "program_id"));
        SCOPED_TRACE("program " + std::to_string(program_number));
        const auto listed = std::find_if(programs.begin(), programs.end(), [&](const tollvik::PatProgram& p) {
            return p.program_number == program_number;
        });
        ASSERT_NE(listed, programs.end());
        EXPECT_EQ(listed->program_map_PID, number(field(probe, key + "pmt_pid")));
        const tollvik::Pmt* pmt = tables.pmt(listed->program_number);
        ASSERT_NE(pmt, nullptr);
        EXPECT_EQ(pmt->PCR_PID, number(field(probe, key + "pcr_pid")));
        const tollvik::SdtService* service = tables.service(listed->program_number);
        ASSERT_NE(service, nullptr) << "no SDT entry";
        EXPECT_EQ(service->service_name, field(probe, key + "tags.service_name"));
        EXPECT_EQ(service->service_provider, field(probe, key + "tags.service_provider"));

        const bool m2ts = m2tsPackets || tollvik::isHdmvProgram(*pmt);
        ASSERT_EQ(pmt->streams.size(), static_cast<std::size_t>(number(field(probe, key + "nb_streams"))));
        for (std::size_t s = 0; s < pmt->streams.size(); ++s) {
            const std::string sk = key + "streams.stream." + std::to_string(s) + ".";
            const tollvik::PmtStream& stream = pmt->streams[s];
            SCOPED_TRACE("stream " + field(probe, sk + "id") + " " + field(probe, sk + "codec_name"));
            EXPECT_EQ(stream.elementary_PID, number(field(probe, sk + "id")));
            // ffprobe's codec_tag is the stream_type, or the registration's
            // format_identifier when there is one (codec_tag_string: its four characters).
            const long tag = number(field(probe, sk + "codec_tag"));
            if (tag < 0x100)
                EXPECT_EQ(stream.stream_type, tag);
            else
                EXPECT_EQ(fourCharacters(stream.format_identifier), field(probe, sk + "codec_tag_string"));
            const std::string language = field(probe, sk + "tags.language");
            if (language.empty())
                EXPECT_TRUE(stream.languages.empty());
            else
                EXPECT_TRUE(!stream.languages.empty() && stream.languages[0].code == language);
            const tollvik::TableCodec expected = kindOfCodec(field(probe, sk + "codec_name"));
            ASSERT_NE(expected, tollvik::TableCodec::Unknown) << "a codec this test does not know";
            EXPECT_EQ(tollvik::classifyStream(stream, m2ts).kind, expected);
        }
    }
}

// The walk saw every packet on the stride and lost sync nowhere.
void expectCleanWalk(const TableWalk& walk, const Bytes& file, int packetSize) {
    ASSERT_EQ(walk.first.status, tollvik::TsSyncStatus::Found);
    EXPECT_EQ(walk.first.packetSize, packetSize);
    EXPECT_EQ(walk.first.syncOffset, static_cast<std::size_t>(tollvik::tsSyncPosition(packetSize)));
    EXPECT_EQ(walk.lostSync, "");
    EXPECT_EQ(walk.packets, file.size() / static_cast<std::size_t>(packetSize));
}

// The file with its first `cut` bytes gone: the first sync byte is where the
// stride puts it, whatever the cut lands in (a prefix, a header, a payload).
void expectDetectionAfterEveryCut(const Bytes& file, int packetSize) {
    const std::size_t size = static_cast<std::size_t>(packetSize);
    const std::size_t position = static_cast<std::size_t>(tollvik::tsSyncPosition(packetSize));
    const std::span<const std::uint8_t> all(file);
    for (std::size_t cut = 0; cut < 2 * size; ++cut) {
        const tollvik::TsSync sync = tollvik::detectTsPacketSize(all.subspan(cut), false);
        ASSERT_EQ(sync.status, tollvik::TsSyncStatus::Found) << "cut " << cut;
        ASSERT_EQ(sync.packetSize, packetSize) << "cut " << cut;
        ASSERT_EQ(sync.syncOffset, (position + 2 * size - cut) % size) << "cut " << cut;
    }
}

TEST(PsiInterop, TwoProgramsMatchFfprobe) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    const fs::path ts = dir / "two_programs.ts";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kCifVideo + " " + kTone +
                         " -t 2 -map 0:v -map 1:a -map 0:v -map 1:a"
                         " -c:v:0 libx264 -c:a:0 aac -c:v:1 mpeg2video -c:a:1 ac3"
                         " -metadata:s:a:0 language=eng -metadata:s:a:1 language=fin"
                         " -program title=A:st=0:st=1 -program title=B:st=2:st=3 " +
                         kExact + " -f mpegts " + shellQuote(ts.string()));
    const Bytes file = readFile(ts);
    TableWalk walk;
    walkTables(file, walk);
    ASSERT_NO_FATAL_FAILURE(expectCleanWalk(walk, file, 188));
    const Probe fields = probe(ts, dir);
    ASSERT_EQ(field(fields, "programs.program.1.tags.service_name"), "B")
        << "ffmpeg's programs are not as expected";
    expectTablesMatchProbe(walk, fields, false);
    expectDetectionAfterEveryCut(file, 188);
}

// One program each of the other kinds ffmpeg writes: in its default form
// (E-AC-3 as 0x87, DTS as 0x82, AC-3 as 0x81 with a registration) and in the
// DVB form (AC-3 and E-AC-3 as private data with their descriptors, AAC in LATM).
TEST(PsiInterop, StreamKindsMatchFfprobe) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    const std::string audio = " -map 1:a -map 1:a -map 1:a -map 1:a";
    const struct {
        const char* name;
        std::string options;
    } files[] = {
        {"default_form.ts", " -map 0:v" + audio +
                                " -c:v libx265 -x265-params log-level=none -c:a:0 eac3 -c:a:1 dca -strict -2"
                                " -c:a:2 mp2 -c:a:3 aac"},
        {"dvb_form.ts", " -map 0:v" + audio +
                            " -c:v mpeg1video -c:a:0 eac3 -c:a:1 ac3 -c:a:2 aac -c:a:3 mp2"
                            " -mpegts_flags +system_b+latm"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path ts = dir / f.name;
        ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kCifVideo + " " + kTone + " -t 1" + f.options +
                             " -metadata:s:a:1 language=swe " + kExact + " -f mpegts " +
                             shellQuote(ts.string()));
        const Bytes file = readFile(ts);
        TableWalk walk;
        walkTables(file, walk);
        ASSERT_NO_FATAL_FAILURE(expectCleanWalk(walk, file, 188));
        expectTablesMatchProbe(walk, probe(ts, dir), false);
    }
}

// An M2TS (192-byte packets behind arrival time stamps) with Blu-ray stream
// types. Some of ffmpeg's prefixes hold 0x47; sync holds on the stride through all of them.
TEST(PsiInterop, M2tsMatchesFfprobeAndHoldsSyncThroughPrefixes) {
    REQUIRE_TOOL("ffmpeg");
    const fs::path dir = freshWorkDir();
    const fs::path m2ts = dir / "bluray.m2ts";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kCifVideo + " " + kTone +
                         " -t 2 -map 0:v -map 1:a -map 1:a -c:v libx264 -c:a:0 ac3 -c:a:1 pcm_bluray " +
                         kExact + " -f mpegts -mpegts_m2ts_mode 1 " + shellQuote(m2ts.string()));
    const Bytes file = readFile(m2ts);
    ASSERT_EQ(file.size() % 192, 0u);
    std::size_t prefixSyncBytes = 0;
    EXPECT_EQ(reference::forEachTsPacket(file, 192,
                                         [&](const reference::TsPacket& p) {
                                             prefixSyncBytes += static_cast<std::size_t>(
                                                 std::count(p.prefix.begin(), p.prefix.end(), 0x47));
                                         })
                  .error,
              "");
    ASSERT_GT(prefixSyncBytes, 0u) << "no prefix holds 0x47: the file does not test what it should";

    TableWalk walk;
    walkTables(file, walk);
    ASSERT_NO_FATAL_FAILURE(expectCleanWalk(walk, file, 192));
    const Probe fields = probe(m2ts, dir);
    expectTablesMatchProbe(walk, fields, true);
    const tollvik::Pmt* pmt = walk.tables.pmt(1);
    ASSERT_NE(pmt, nullptr);
    EXPECT_TRUE(tollvik::isHdmvProgram(*pmt));
    for (const tollvik::PmtStream& s : pmt->streams) {
        const char* extension = tollvik::classifyStream(s, true).extension;
        EXPECT_STREQ(extension, s.stream_type == 0x1B ? "h264" : s.stream_type == 0x81 ? "ac3" : "wav");
    }
    expectDetectionAfterEveryCut(file, 192);
}

}  // namespace
}  // namespace interop
