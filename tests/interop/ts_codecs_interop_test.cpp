// Transport-stream codecs that need more than a copy of the PES payload, in
// the mode that follows the program tables (--pmt), against ffmpeg:
//  - a Blu-ray TrueHD PID (stream_type 0x83) with its AC-3 core: the M2TS is
//    built here from ffmpeg's own AC-3 and TrueHD elementary files of one
//    tone, the two kinds of frame interleaved as Blu-rays carry them (and,
//    apart, cut across PES and packet boundaries anywhere); our .thd and
//    .ac3 must be those files again, byte for byte, and mkvmerge must read
//    them. ffmpeg's demuxer, which splits the PID by stream_id_extension,
//    must find the same two streams in the M2TS.
//  - SMPTE 302M (0x06 with a "BSSD" registration), which ffmpeg encodes and
//    muxes: our WAV must hold the samples ffmpeg decodes (the data chunks
//    equal; the headers are laid out differently, ours with a JUNK chunk
//    that holds the place of an RF64 ds64, so only their fmt fields are
//    compared).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json_reader.h"
#include "peer_tools.h"
#include "psi_fixtures.h"

namespace interop {
namespace {

using psi_fixtures::concat;

std::string quoted(const fs::path& path) { return shellQuote(path.string()); }
std::string demux() { return shellQuote(TOLLVIK_DEMUX); }

Json readReport(const fs::path& file) {
    const Bytes bytes = readFile(file);
    std::string error;
    Json report = parseJson(std::string(bytes.begin(), bytes.end()), error);
    EXPECT_EQ(error, "") << file;
    return report;
}

// --- the TrueHD M2TS ------------------------------------------------------------

constexpr std::uint16_t kPmtPid = 0x100;
constexpr std::uint16_t kPcrPid = 0x1001;
constexpr std::uint16_t kTrueHdPid = 0x1100;
constexpr std::uint8_t kTrueHdExtension = 0x72;  // stream_id_extension of the TrueHD units
constexpr std::uint8_t kAc3Extension = 0x76;     // and of the AC-3 core
constexpr std::uint64_t kStartPts = 90000;

// An extended-stream-id PES (stream_id 0xFD) with a PTS and its stream_id_extension.
Bytes extendedPes(std::uint8_t streamIdExtension, const Bytes& payload, std::uint64_t pts) {
    const std::size_t length = 3 + 8 + payload.size();
    Bytes pes{
        0x00, 0x00, 0x01, 0xFD, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
        0x81,  // '10', original_or_copy
        0x81,  // PTS_DTS_flags '10', PES_extension_flag
        8};    // PES_header_data_length
    pes.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    pes.push_back(static_cast<std::uint8_t>(pts >> 22));
    pes.push_back(static_cast<std::uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
    pes.push_back(static_cast<std::uint8_t>(pts >> 7));
    pes.push_back(static_cast<std::uint8_t>(0x01 | ((pts << 1) & 0xFE)));
    pes.push_back(0x0F);  // reserved '111', PES_extension_flag_2
    pes.push_back(0x81);  // marker, PES_extension_field_length 1
    pes.push_back(streamIdExtension);
    pes.insert(pes.end(), payload.begin(), payload.end());
    return pes;
}

// Frames of an elementary file, each by the length its header gives.
std::vector<Bytes> frames(const Bytes& file, bool trueHd) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at + 6 <= file.size();) {
        std::size_t size = 0;
        if (trueHd) {
            size = ((std::size_t{file[at]} << 8 | file[at + 1]) & 0x0FFF) * 2;
        } else {
            // ffmpeg's AC-3 here: 48 kHz (fscod 0), so 2 words a kbit/s.
            constexpr int kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};
            EXPECT_EQ(file[at + 4] >> 6, 0);
            size = static_cast<std::size_t>(kKbps[(file[at + 4] & 0x3F) >> 1]) * 4;
        }
        if (size == 0 || at + size > file.size()) break;
        out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return out;
}

struct Carriage {
    std::vector<Bytes> packets;
    std::uint8_t pidCounter = 0;
    std::uint8_t pcrCounter = 0;

    void pes(const Bytes& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += 184) {
            psi_fixtures::Packet p;
            p.pid = kTrueHdPid;
            p.payloadUnitStart = at == 0;
            p.counter = pidCounter++;
            p.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 184)));
            packets.push_back(p.build());
        }
    }
    void pcr(std::uint64_t pts) {
        psi_fixtures::Packet p;
        p.pid = kPcrPid;
        p.counter = pcrCounter;  // no payload: the counter stays
        p.pcr = (pts - 9000) * 300;
        packets.push_back(p.build());
    }
};

enum class Layout {
    Interleaved,  // an AC-3 frame a PES, then the TrueHD units of its time span in one PES
    CutAnywhere,  // the same bytes in PES payloads of sizes that cut frames anywhere
};

// The M2TS of the two elementary files; in 192-byte packets.
Bytes trueHdM2ts(const Bytes& ac3File, const Bytes& thdFile, Layout layout) {
    const std::vector<Bytes> ac3 = frames(ac3File, false);
    const std::vector<Bytes> thd = frames(thdFile, true);
    EXPECT_GT(ac3.size(), 10u);
    EXPECT_GT(thd.size(), 100u);
    Carriage c;
    c.packets = psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, {{1, kPmtPid}}).build()});
    const auto pmt = psi_fixtures::carrySections(
        kPmtPid, {psi_fixtures::pmtSection(1, kPcrPid, psi_fixtures::registrationDescriptor("HDMV"),
                                           {{0x83, kTrueHdPid, {}}})
                      .build()});
    c.packets.insert(c.packets.end(), pmt.begin(), pmt.end());
    // 1536 samples an AC-3 frame, 40 a TrueHD unit, at 48 kHz: 2880 and 75 ticks of 90 kHz.
    Bytes all;  // the frames in the order they are carried
    std::size_t unit = 0;
    for (std::size_t k = 0; k < ac3.size(); ++k) {
        const std::uint64_t pts = kStartPts + 2880 * k;
        c.pcr(pts);
        Bytes units;
        const std::uint64_t firstUnit = kStartPts + 75 * unit;
        for (; unit < thd.size() && 75 * unit < 2880 * (k + 1); ++unit)
            units.insert(units.end(), thd[unit].begin(), thd[unit].end());
        if (layout == Layout::Interleaved) {
            c.pes(extendedPes(kAc3Extension, ac3[k], pts));
            if (!units.empty()) c.pes(extendedPes(kTrueHdExtension, units, firstUnit));
        }
        all.insert(all.end(), ac3[k].begin(), ac3[k].end());
        all.insert(all.end(), units.begin(), units.end());
    }
    for (; unit < thd.size(); ++unit) all.insert(all.end(), thd[unit].begin(), thd[unit].end());
    if (layout == Layout::CutAnywhere) {
        const std::size_t sizes[] = {1, 7, 183, 184, 185, 2, 999, 4000, 3, 5000};
        std::size_t n = 0;
        for (std::size_t at = 0; at < all.size(); at += sizes[n++ % std::size(sizes)]) {
            const std::size_t size = std::min(all.size() - at, sizes[n % std::size(sizes)]);
            c.pes(extendedPes(kTrueHdExtension,
                              Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                                    all.begin() + static_cast<std::ptrdiff_t>(at + size)),
                              kStartPts + 75 * n));
        }
    }
    return psi_fixtures::withPrefixes(c.packets, {Bytes{0, 0, 0, 0}});
}

// ffmpeg's AC-3 and TrueHD of the same tone, its elementary files.
void encodeTone(const fs::path& dir) {
    const std::string tone = kTone + " -t 2 -ac 2 ";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + tone + kExact + " -c:a ac3 -f ac3 tone.ac3");
    ASSERT_RUNS(dir,
                kFfmpeg + " " + kExact + " " + tone + kExact + " -c:a truehd -strict -2 -f truehd tone.thd");
}

const Json* streamWithFile(const Json& report, const std::string& file) {
    for (const Json& s : report["streams"].items)
        if (s["file"].text == file) return &s;
    return nullptr;
}

TEST(TsCodecsInterop, TrueHdAndItsAc3CoreComeApartIntoFfmpegsOwnFiles) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "mkvmerge");
    const fs::path dir = freshWorkDir();
    encodeTone(dir);
    const Bytes ac3 = readFile(dir / "tone.ac3");
    const Bytes thd = readFile(dir / "tone.thd");
    ASSERT_FALSE(ac3.empty());
    ASSERT_FALSE(thd.empty());
    for (const Layout layout : {Layout::Interleaved, Layout::CutAnywhere}) {
        const std::string name = layout == Layout::Interleaved ? "interleaved" : "cut";
        SCOPED_TRACE(name);
        writeFile(dir / (name + ".m2ts"), trueHdM2ts(ac3, thd, layout));
        ASSERT_RUNS(dir, demux() + " -q --pmt --json " + name + ".json " + name + ".m2ts " + name);
        EXPECT_EQ(filesWithPrefix(dir, name + "_"), (std::vector<std::string>{"1100.ac3", "1100.thd"}));
        EXPECT_EQ(describeDifference(ac3, readFile(dir / (name + "_1100.ac3"))), "");
        EXPECT_EQ(describeDifference(thd, readFile(dir / (name + "_1100.thd"))), "");
        // mkvmerge takes each.
        for (const char* file : {"_1100.thd", "_1100.ac3"}) {
            const CommandResult r = run("mkvmerge -i " + quoted(dir / (name + file)), dir);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find(std::string(file).ends_with("thd") ? "TrueHD" : "AC-3"), std::string::npos)
                << r.out;
        }
        // The report: both, by the PID, each with its file and the codec read from it, no damage.
        const Json report = readReport(dir / (name + ".json"));
        const Json* trueHd = streamWithFile(report, name + "_1100.thd");
        const Json* core = streamWithFile(report, name + "_1100.ac3");
        ASSERT_NE(trueHd, nullptr);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ((*trueHd)["key"].text, "1100");
        EXPECT_EQ((*core)["key"].text, "1100");
        EXPECT_EQ((*core)["pid"].integer(), kTrueHdPid);
        EXPECT_EQ((*trueHd)["codec"].text, "truehd");
        EXPECT_EQ((*core)["codec"].text, "ac3");
        EXPECT_EQ((*core)["first_pts"].integer(), static_cast<std::int64_t>(kStartPts));
        for (const Json* s : {trueHd, core}) EXPECT_EQ((*s)["damage"]["bytes_skipped"].integer(), 0);
    }
    // The option file for mkvmerge takes both, and mkvmerge muxes them.
    ASSERT_RUNS(dir, demux() + " -q --pmt --mkvmerge interleaved.m2ts mux");
    const Bytes options = readFile(dir / "mux.mkvmerge.json");
    const std::string text(options.begin(), options.end());
    EXPECT_NE(text.find("mux_1100.thd"), std::string::npos) << text;
    EXPECT_NE(text.find("mux_1100.ac3"), std::string::npos) << text;
    ASSERT_RUNS(dir, "mkvmerge -q @mux.mkvmerge.json");
    const CommandResult muxed = run("mkvmerge -i mux.mkv", dir);
    EXPECT_NE(muxed.out.find("audio (TrueHD)"), std::string::npos) << muxed.out;
    EXPECT_NE(muxed.out.find("audio (AC-3)"), std::string::npos) << muxed.out;
    // ffmpeg's demuxer finds the two streams of the interleaved PID.
    const CommandResult probe =
        run("ffprobe -v error -show_entries stream=id,codec_name -of csv=p=0 interleaved.m2ts", dir);
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("truehd,0x1100"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("ac3,0x1100"), std::string::npos) << probe.out;
}

// A TrueHD PID the walk meets cut short and with bytes that are no frame:
// those are passed over and counted, every whole frame still comes out.
TEST(TsCodecsInterop, BytesOfATrueHdPidThatAreNoFrameAreCountedAndPassedOver) {
    REQUIRE_TOOLS("ffmpeg");
    const fs::path dir = freshWorkDir();
    encodeTone(dir);
    const Bytes ac3 = readFile(dir / "tone.ac3");
    const Bytes thd = readFile(dir / "tone.thd");
    Bytes m2ts = trueHdM2ts(ac3, thd, Layout::Interleaved);
    // A PES of junk after the tables: 0x0B 0x77 with a reserved fscod, then bytes of no sync.
    Bytes junk{0x0B, 0x77, 0x00, 0x00, 0xC0, 0x40};
    junk.resize(150, 0x5A);
    std::uint8_t counter = 15;  // the one before the PID's first
    psi_fixtures::Packet p;
    p.pid = kTrueHdPid;
    p.payloadUnitStart = true;
    p.counter = counter;
    p.payload = extendedPes(kTrueHdExtension, junk, kStartPts - 75);
    const Bytes junkPacket = psi_fixtures::withPrefixes({p.build()}, {Bytes{0, 0, 0, 0}});
    // After PAT, PMT (one packet each): the junk PES comes first on the PID.
    m2ts.insert(m2ts.begin() + 2 * 192, junkPacket.begin(), junkPacket.end());
    writeFile(dir / "junk.m2ts", m2ts);
    ASSERT_RUNS(dir, demux() + " -q --pmt --json junk.json junk.m2ts junk");
    EXPECT_EQ(describeDifference(ac3, readFile(dir / "junk_1100.ac3")), "");
    EXPECT_EQ(describeDifference(thd, readFile(dir / "junk_1100.thd")), "");
    const Json report = readReport(dir / "junk.json");
    const Json* trueHd = streamWithFile(report, "junk_1100.thd");
    ASSERT_NE(trueHd, nullptr);
    EXPECT_EQ((*trueHd)["damage"]["bytes_skipped"].integer(), 150);
}

// --- SMPTE 302M -------------------------------------------------------------------

struct WavFmt {
    int channels = 0;
    long rate = 0;
    int blockAlign = 0;
};

Bytes chunk(const Bytes& wav, const char* tag) {
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::size_t size = std::size_t{wav[at + 4]} | std::size_t{wav[at + 5]} << 8 |
                                 std::size_t{wav[at + 6]} << 16 | std::size_t{wav[at + 7]} << 24;
        if (std::equal(tag, tag + 4, wav.begin() + static_cast<std::ptrdiff_t>(at)))
            return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         wav.begin() + static_cast<std::ptrdiff_t>(std::min(wav.size(), at + 8 + size)));
        at += 8 + size + (size & 1);
    }
    return {};
}

WavFmt fmtOf(const Bytes& wav) {
    const Bytes f = chunk(wav, "fmt ");
    if (f.size() < 16) return {};
    return {f[2] | f[3] << 8, static_cast<long>(f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24),
            f[12] | f[13] << 8};
}

TEST(TsCodecsInterop, Smpte302mIsWrittenAsTheWavFfmpegDecodes) {
    REQUIRE_TOOLS("ffmpeg");
    struct Case {
        const char* sampleFormat;
        int channels;
        int bits;  // the encoder's bits_per_raw_sample; 0: from the sample format
        const char* wavCodec;
    };
    const Case cases[] = {
        {"s16", 2, 0, "pcm_s16le"}, {"s16", 8, 0, "pcm_s16le"}, {"s32", 4, 20, "pcm_s24le"},
        {"s32", 6, 0, "pcm_s24le"}, {"s32", 2, 0, "pcm_s24le"},
    };
    const fs::path dir = freshWorkDir();
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.sampleFormat) + "_" + std::to_string(c.channels) + "_" + std::to_string(c.bits);
        SCOPED_TRACE(name);
        // Each channel its own share of the tone and of noise, so that channels out of order show.
        std::string pan = "pan=" + std::to_string(c.channels) + "c";
        for (int k = 0; k < c.channels; ++k)
            pan += "|c" + std::to_string(k) + "=0." + std::to_string(9 - k) + "*c0+0.0" + std::to_string(k) +
                   "*c1";
        ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kTone + " " + kNoise +
                             " -t 1.5 -filter_complex '[0:a][1:a]amerge=inputs=2," + pan + "' -sample_fmt " +
                             c.sampleFormat +
                             (c.bits != 0 ? " -bits_per_raw_sample " + std::to_string(c.bits) : "") +
                             " -c:a s302m -strict -2 " + kExact + " -f mpegts " + name + ".ts");
        ASSERT_RUNS(dir, kFfmpeg + " -i " + name + ".ts -c:a " + c.wavCodec + " " + name + "_ffmpeg.wav");
        ASSERT_RUNS(dir, demux() + " -q --pmt " + name + ".ts " + name);
        EXPECT_EQ(filesWithPrefix(dir, name + "_1"), (std::vector<std::string>{"00.wav"}));
        const Bytes ours = readFile(dir / (name + "_100.wav"));
        const Bytes theirs = readFile(dir / (name + "_ffmpeg.wav"));
        const Bytes samples = chunk(theirs, "data");
        ASSERT_GT(samples.size(), 48000u);
        EXPECT_EQ(describeDifference(samples, chunk(ours, "data")), "");
        const WavFmt a = fmtOf(ours);
        const WavFmt b = fmtOf(theirs);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_EQ(a.channels, b.channels);
        EXPECT_EQ(a.rate, b.rate);
        EXPECT_EQ(a.blockAlign, b.blockAlign);
    }
}

}  // namespace
}  // namespace interop
