// LPCM to WAV against ffmpeg. ffmpeg (16- and 24-bit DVD LPCM, Blu-ray LPCM)
// and mplex (20-bit DVD LPCM) make the streams; tollvik-demux takes the DVD
// LPCM payload out of the program stream and a small transport-packet reader
// here the Blu-ray PES payloads; our WAV file, converted by ffmpeg to s32le,
// must hold the very samples ffmpeg decodes from the source.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "output/lpcm_wav.h"
#include "peer_tools.h"
#include "reference_reader.h"

namespace interop {
namespace {

using tollvik::LpcmFormat;
using tollvik::LpcmPacking;

// Every channel its own tone with a little noise on top, so that channels put
// in the wrong place or samples out of order change the decode.
std::string toneSource(int channels, const std::string& layout, int rate) {
    std::string expr;
    for (int k = 0; k < channels; ++k) {
        if (k > 0) expr += "|";
        expr += "0.4*sin(2*PI*" + std::to_string(220 + 130 * k) + "*t)+0.1*(random(" + std::to_string(k) +
                ")-0.5)";
    }
    return "-f lavfi -i 'aevalsrc=" + expr + ":c=" + layout + ":s=" + std::to_string(rate) + "'";
}

std::string layoutFor(int channels) {
    switch (channels) {
        case 1:
            return "mono";
        case 2:
            return "stereo";
        default:
            return "5.1(side)";
    }
}

// What ffprobe reads from the first audio stream.
struct Probe {
    std::uint32_t sampleRate = 0;
    int channels = 0;
    std::string codec;
};

Probe probeAudio(const fs::path& file, const fs::path& dir) {
    const CommandResult r =
        run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
            "-of default=noprint_wrappers=1 " +
                shellQuote(file.string()),
            dir);
    Probe p;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") p.codec = value;
        if (key == "sample_rate") p.sampleRate = static_cast<std::uint32_t>(std::stoul(value));
        if (key == "channels") p.channels = std::stoi(value);
    }
    return p;
}

// The 3 parameter bytes of the first packet of DVD LPCM substream `substream`,
// found by walking the program stream's packs and packets.
bool firstDvdLpcmParameters(const Bytes& ps, std::uint8_t substream, std::uint8_t parameters[3]) {
    bool found = false;
    const reference::ReadEnd end = reference::forEachPesPacket(
        ps,
        [&](const reference::PesPacket& packet) {
            // substream id, number_of_frame_headers, first_access_unit_pointer 2, then the parameters
            if (found || packet.substreamId != substream || packet.payload.size() < 7) return;
            for (std::size_t k = 0; k < 3; ++k) parameters[k] = packet.payload[4 + k];
            found = true;
        },
        {.substreams = true});
    EXPECT_EQ(end.error, "") << "the program stream as the reference reader reads it";
    return found;
}

// The PES payloads (PES headers removed) of one PID of an M2TS: 192-byte
// packets, a 4-byte prefix before each transport packet.
std::vector<Bytes> m2tsPesPayloads(const Bytes& ts, std::uint16_t pid) {
    std::vector<Bytes> payloads;
    const reference::ReadEnd end =
        reference::forEachTsPes(ts, 192, pid, [&](const reference::PesPacket& packet) {
            payloads.emplace_back(packet.payload.begin(), packet.payload.end());
        });
    EXPECT_EQ(end.error, "") << "the M2TS as the reference reader reads it";
    return payloads;
}

// Writes the LPCM stream bytes to a WAV file, in chunks of an odd size so
// that groups and samples are cut everywhere.
::testing::AssertionResult writeWav(const fs::path& path, LpcmPacking packing, const LpcmFormat& format,
                                    const std::vector<Bytes>& chunks) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return ::testing::AssertionFailure() << "cannot create " << path;
    tollvik::WavFileWriter writer;
    bool ok = writer.open(file, packing, format) == 0;
    for (const Bytes& chunk : chunks)
        for (std::size_t at = 0; ok && at < chunk.size(); at += 1001)
            ok = writer.write(chunk.data() + at, std::min<std::size_t>(1001, chunk.size() - at)) == 0;
    ok = writer.finish() == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) return ::testing::AssertionFailure() << "writing " << path << " failed";
    if (writer.droppedBytes() != 0)
        return ::testing::AssertionFailure() << writer.droppedBytes() << " bytes of an incomplete group";
    return ::testing::AssertionSuccess();
}

std::string describeFormat(const LpcmFormat& f) {
    return std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.bitsPerSample) + "-bit, " +
           std::to_string(f.channels) + " channels";
}

// ffmpeg's s32le decode of `source` (stream `map`) and of our WAV must be the
// same samples, and ffprobe must read the WAV's format as the source's.
void expectSameSamples(const fs::path& dir, const fs::path& source, const std::string& map,
                       const fs::path& wav, const LpcmFormat& format) {
    ASSERT_RUNS(dir, kFfmpeg + " -i " + shellQuote(source.string()) + " -map " + map +
                         " -c:a pcm_s32le -f s32le ref.raw");
    ASSERT_RUNS(dir, kFfmpeg + " -i " + shellQuote(wav.string()) + " -c:a pcm_s32le -f s32le ours.raw");
    const Bytes ref = readFile(dir / "ref.raw");
    const Bytes ours = readFile(dir / "ours.raw");
    EXPECT_GT(ref.size(), 4u * static_cast<std::size_t>(format.channels) * 1000)
        << "ffmpeg decoded too little";
    EXPECT_EQ(describeDifference(ours, ref, "ffmpeg"), "") << "decoded samples differ";

    const Probe probe = probeAudio(wav, dir);
    EXPECT_EQ(probe.codec, format.bitsPerSample == 16 ? "pcm_s16le" : "pcm_s24le");
    EXPECT_EQ(probe.sampleRate, format.sampleRate);
    EXPECT_EQ(probe.channels, format.channels);
}

// ---------------------------------------------------------------------------
// DVD LPCM in program streams

struct DvdCase {
    int bits;
    int channels;
    int rate;
};

void PrintTo(const DvdCase& c, std::ostream* os) {
    *os << c.bits << "-bit, " << c.channels << " channels, " << c.rate << " Hz";
}

std::string dvdName(const ::testing::TestParamInfo<DvdCase>& info) {
    return std::to_string(info.param.bits) + "bit_" + std::to_string(info.param.channels) + "ch_" +
           std::to_string(info.param.rate / 1000) + "k";
}

// Demuxes source with tollvik-demux, reads the format from the first 0xA0
// packet and writes <dir>/ours.wav from ours_1a0.pcm.
void dvdPcmToWav(const fs::path& dir, const fs::path& source, LpcmFormat& format) {
    const CommandResult demux = run(shellQuote(TOLLVIK_DEMUX) + " -q " + shellQuote(source.string()) + " " +
                                        shellQuote((dir / "ours").string()),
                                    dir);
    ASSERT_EQ(demux.status, 0) << demux.err;
    const Bytes pcm = readFile(dir / "ours_1a0.pcm");
    ASSERT_FALSE(pcm.empty()) << "no LPCM output";
    std::uint8_t parameters[3];
    ASSERT_TRUE(firstDvdLpcmParameters(readFile(source), 0xA0, parameters)) << "no LPCM packet found";
    ASSERT_TRUE(tollvik::parseDvdLpcmParameters(parameters, format));
    ASSERT_TRUE(writeWav(dir / "ours.wav", LpcmPacking::Dvd, format, {pcm}));
}

class DvdLpcmFromFfmpeg : public ::testing::TestWithParam<DvdCase> {};

TEST_P(DvdLpcmFromFfmpeg, WavSamplesEqualFfmpegsDecode) {
    REQUIRE_TOOL("ffmpeg");
    const DvdCase c = GetParam();
    const fs::path dir = freshWorkDir();
    const fs::path source = dir / "source.vob";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + toneSource(c.channels, layoutFor(c.channels), c.rate) +
                         " -t 1 -c:a pcm_dvd -sample_fmt " + (c.bits == 16 ? "s16" : "s32") + " " + kExact +
                         " -f dvd " + shellQuote(source.string()));
    LpcmFormat format;
    ASSERT_NO_FATAL_FAILURE(dvdPcmToWav(dir, source, format));
    EXPECT_EQ(format.bitsPerSample, c.bits);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.sampleRate, static_cast<std::uint32_t>(c.rate));
    expectSameSamples(dir, source, "0:i:0xa0", dir / "ours.wav", format);
}

// ffmpeg's encoder refuses 24-bit 6 channels at 96 kHz: above DVD's LPCM bit rate.
INSTANTIATE_TEST_SUITE_P(Lpcm, DvdLpcmFromFfmpeg,
                         ::testing::Values(DvdCase{16, 1, 48000}, DvdCase{16, 2, 48000},
                                           DvdCase{16, 6, 48000}, DvdCase{16, 1, 96000},
                                           DvdCase{16, 2, 96000}, DvdCase{16, 6, 96000},
                                           DvdCase{24, 1, 48000}, DvdCase{24, 2, 48000},
                                           DvdCase{24, 6, 48000}, DvdCase{24, 1, 96000},
                                           DvdCase{24, 2, 96000}),
                         dvdName);

// mplex takes raw big-endian LPCM and writes it into the packets as it is,
// with the sample size and rate given on its command line in the header: fed
// noise, it gives a 20-bit DVD LPCM stream whose every bit varies.
class DvdLpcmFromMplex : public ::testing::TestWithParam<DvdCase> {};

TEST_P(DvdLpcmFromMplex, WavSamplesEqualFfmpegsDecode) {
    REQUIRE_TOOL("ffmpeg");
    REQUIRE_TOOL("mplex");
    const DvdCase c = GetParam();
    const fs::path dir = freshWorkDir();
    // 0.4 s of 20-bit sample groups: 2 frames of 2.5 bytes a channel.
    const std::size_t bytes =
        static_cast<std::size_t>(c.rate) * 2 / 5 / 2 * 5 * static_cast<std::size_t>(c.channels);
    ASSERT_RUNS(dir, kFfmpeg +
                         " -f lavfi -i anoisesrc=color=white:seed=5:sample_rate=48000 -t 5 -c:a pcm_s16be" +
                         " -f s16be - | head -c " + std::to_string(bytes) + " >noise.lpcm");
    ASSERT_EQ(readFile(dir / "noise.lpcm").size(), bytes);
    ASSERT_RUNS(dir, "mplex -v 0 -f 8 -L " + std::to_string(c.rate) + ":" + std::to_string(c.channels) +
                         ":20" + " -o source.mpg noise.lpcm");
    const fs::path source = dir / "source.mpg";
    LpcmFormat format;
    ASSERT_NO_FATAL_FAILURE(dvdPcmToWav(dir, source, format));
    EXPECT_EQ(format.bitsPerSample, 20);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.sampleRate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(readFile(dir / "ours_1a0.pcm"), readFile(dir / "noise.lpcm")) << "mplex changed the samples";
    expectSameSamples(dir, source, "0:i:0xa0", dir / "ours.wav", format);
}

INSTANTIATE_TEST_SUITE_P(Lpcm20, DvdLpcmFromMplex,
                         ::testing::Values(DvdCase{20, 1, 48000}, DvdCase{20, 2, 48000},
                                           DvdCase{20, 6, 48000}, DvdCase{20, 1, 96000},
                                           DvdCase{20, 2, 96000}),
                         dvdName);

// ---------------------------------------------------------------------------
// Blu-ray LPCM in M2TS

struct BlurayCase {
    int bits;
    std::string layout;
    int rate;
};

void PrintTo(const BlurayCase& c, std::ostream* os) {
    *os << c.bits << "-bit, " << c.layout << ", " << c.rate << " Hz";
}

std::string blurayName(const ::testing::TestParamInfo<BlurayCase>& info) {
    std::string layout;
    for (char ch : info.param.layout) layout += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return std::to_string(info.param.bits) + "bit_" + layout + "_" + std::to_string(info.param.rate / 1000) +
           "k";
}

// 16- and 24-bit in every channel layout ffmpeg's pcm_bluray encoder takes.
// 20-bit Blu-ray LPCM has no peer here: ffmpeg 5.1 refuses to decode it
// ("unsupported sample depth (20)") and writes none; lpcm_wav_test covers it
// with the fixture writer.
constexpr std::uint16_t kBlurayAudioPid = 0x1100;  // ffmpeg's first audio PID in M2TS mode

class BlurayLpcmFromFfmpeg : public ::testing::TestWithParam<BlurayCase> {};

TEST_P(BlurayLpcmFromFfmpeg, WavSamplesEqualFfmpegsDecode) {
    REQUIRE_TOOL("ffmpeg");
    const BlurayCase c = GetParam();
    const fs::path dir = freshWorkDir();
    const CommandResult channels =
        run("ffprobe -v error -f lavfi -i " + shellQuote("aevalsrc=0:c=" + c.layout) +
                " -show_entries stream=channels -of csv=p=0",
            dir);
    ASSERT_EQ(channels.status, 0) << channels.err;
    const int count = std::stoi(channels.out);
    const fs::path source = dir / "source.m2ts";
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + toneSource(count, c.layout, c.rate) +
                         " -t 1 -c:a pcm_bluray -sample_fmt " + (c.bits == 16 ? "s16" : "s32") + " " +
                         kExact + " -f mpegts -mpegts_m2ts_mode 1 " + shellQuote(source.string()));
    const std::vector<Bytes> payloads = m2tsPesPayloads(readFile(source), kBlurayAudioPid);
    ASSERT_GT(payloads.size(), 10u) << "too few LPCM packets on PID 0x1100";

    LpcmFormat format;
    ASSERT_GE(payloads.front().size(), 4u);
    ASSERT_TRUE(tollvik::parseBlurayLpcmHeader(payloads.front().data(), format));
    EXPECT_EQ(format.bitsPerSample, c.bits);
    EXPECT_EQ(format.channels, count);
    EXPECT_EQ(format.sampleRate, static_cast<std::uint32_t>(c.rate));
    std::vector<Bytes> samples;
    for (const Bytes& payload : payloads) {
        LpcmFormat packetFormat;
        ASSERT_TRUE(payload.size() >= 4 && tollvik::parseBlurayLpcmHeader(payload.data(), packetFormat));
        ASSERT_TRUE(tollvik::sameFormat(format, packetFormat)) << describeFormat(packetFormat);
        // audio_data_payload_size: the sample bytes that follow the header.
        ASSERT_EQ(static_cast<std::size_t>((payload[0] << 8) | payload[1]), payload.size() - 4);
        samples.emplace_back(payload.begin() + 4, payload.end());
    }
    ASSERT_TRUE(writeWav(dir / "ours.wav", LpcmPacking::Bluray, format, samples));
    expectSameSamples(dir, source, "0:a:0", dir / "ours.wav", format);
}

INSTANTIATE_TEST_SUITE_P(Lpcm, BlurayLpcmFromFfmpeg,
                         ::testing::Values(BlurayCase{16, "mono", 48000}, BlurayCase{24, "mono", 48000},
                                           BlurayCase{16, "stereo", 48000}, BlurayCase{24, "stereo", 96000},
                                           BlurayCase{16, "stereo", 192000}, BlurayCase{16, "3.0", 48000},
                                           BlurayCase{24, "3.0(back)", 48000}, BlurayCase{16, "4.0", 48000},
                                           BlurayCase{16, "quad(side)", 48000},
                                           BlurayCase{24, "5.0(side)", 48000},
                                           BlurayCase{16, "5.1(side)", 48000},
                                           BlurayCase{24, "5.1(side)", 96000}, BlurayCase{16, "7.0", 48000},
                                           BlurayCase{24, "7.1", 48000}),
                         blurayName);

}  // namespace
}  // namespace interop
