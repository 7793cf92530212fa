// The command line as a user meets it: the cause of every failure, "nothing
// extracted", stopped runs, several inputs and title sets, usage errors, and
// standard streams that are closed or have lost their readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "byte_difference.h"
#include "cli_run.h"
#include "files.h"
#include "fixtures.h"
#include "reference_reader.h"

using fixtures::Bytes;
using fixtures::ProcessResult;
using fixtures::runCli;
using fixtures::StandardStreams;
using fixtures::operator+;
using fixtures::operator+=;

namespace {

using Outputs = std::map<std::string, Bytes>;

constexpr std::size_t kPack = 2048;
constexpr std::size_t kMiB = 0x100000;

// Standard error without the stream report that ends a run that was not a
// failure (its own tests are the report's).
std::string withoutReport(const std::string& err) {
    const std::size_t at = err.find("streams:\n");
    return at == std::string::npos ? err : err.substr(0, at);
}

// A program stream of whole 2048-byte packs, one PES packet each, video and
// MPEG audio in turn, with the payload each stream must come out as.
struct PackedStream {
    Bytes input;
    Bytes video;
    Bytes audio;

    explicit PackedStream(std::size_t packs) {
        for (std::size_t i = 0; i < packs; ++i) {
            fixtures::Mpeg2Pes pes;
            pes.streamId = i % 3 == 2 ? 0xC0 : 0xE0;
            // Pack header 14, PES header 6 + 3 + PTS 5.
            pes.payload = fixtures::counting(kPack - 28, static_cast<std::uint8_t>(i % 200));
            const Bytes pack = fixtures::mpeg2Pack() + pes.build();
            EXPECT_EQ(pack.size(), kPack);
            input.insert(input.end(), pack.begin(), pack.end());
            Bytes& to = pes.streamId == 0xE0 ? video : audio;
            to.insert(to.end(), pes.payload.begin(), pes.payload.end());
        }
    }
    // What the first packs give.
    Outputs outputsOf(std::size_t packs) const {
        const std::size_t audioPacks = packs / 3, videoPacks = packs - audioPacks;
        Outputs outputs;
        outputs["Out_e0.m2v"] =
            Bytes(video.begin(), video.begin() + static_cast<long>(videoPacks * (kPack - 28)));
        if (audioPacks > 0)
            outputs["Out_c0.m2a"] =
                Bytes(audio.begin(), audio.begin() + static_cast<long>(audioPacks * (kPack - 28)));
        return outputs;
    }
};

// The files in the folder other than those named.
Outputs filesIn(const fixtures::TempDir& dir, const std::vector<std::string>& except) {
    Outputs files;
    for (const std::string& name : dir.list()) {
        bool skip = false;
        for (const std::string& other : except) skip = skip || name == other;
        if (!skip && std::filesystem::is_regular_file(dir.file(name)))
            files[name] = fixtures::readFile(dir.file(name));
    }
    return files;
}

void expectFiles(const Outputs& actual, const Outputs& expected) {
    std::string names, expectedNames;
    for (const auto& entry : actual) names += entry.first + " ";
    for (const auto& entry : expected) expectedNames += entry.first + " ";
    ASSERT_EQ(names, expectedNames);
    for (const auto& [name, bytes] : expected)
        EXPECT_EQ(fixtures::describeDifference(bytes, actual.at(name)), "") << name;
}

Bytes videoOnly() {
    fixtures::Mpeg2Pes video;
    video.payload = fixtures::counting(300);
    return fixtures::mpeg2Pack() + video.build();
}

}  // namespace

// --- failures: one line with the cause after the two lines of the message -----

TEST(CliCauses, EveryFailureNamesItsCause) {
    fixtures::TempDir dir;
    const std::string source = dir.file("In.vob");
    fixtures::writeFile(source, videoOnly());
    fixtures::writeFile(dir.file("empty.vob"), {});
    fixtures::writeFile(dir.file("notes.txt"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    std::filesystem::create_directory(dir.file("folder.vob"));
    fixtures::writeFile(dir.file("a-file"), Bytes{1});
    // A folder its owner may not write in; root writes anywhere, so the run is
    // made as nobody.
    std::filesystem::create_directory(dir.file("read-only"));
    ::chmod(dir.file("read-only").c_str(), 0555);
    const std::string longName = dir.file(std::string(300, 'n'));

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string input;  // the second line
        std::string cause;
        bool asNobody = false;
    };
    const Case cases[] = {
        {"missing input",
         {dir.file("missing.vob"), dir.file("Out")},
         dir.file("missing.vob"),
         "cannot open " + dir.file("missing.vob") + ": No such file or directory"},
        {"empty file",
         {dir.file("empty.vob"), dir.file("Out")},
         dir.file("empty.vob"),
         "no MPEG program stream or transport stream signature in " + dir.file("empty.vob")},
        {"directory",
         {dir.file("folder.vob"), dir.file("Out")},
         dir.file("folder.vob"),
         "cannot open " + dir.file("folder.vob") + ": Is a directory"},
        {"text file",
         {dir.file("notes.txt"), dir.file("Out")},
         dir.file("notes.txt"),
         "no MPEG program stream or transport stream signature in " + dir.file("notes.txt")},
        {"missing output folder",
         {source, dir.file("missing/Out")},
         source,
         "cannot create " + dir.file("missing/Out_e0.m2v") + ": No such file or directory"},
        {"output folder is a file",
         {source, dir.file("a-file/Out")},
         source,
         "cannot create " + dir.file("a-file/Out_e0.m2v") + ": Not a directory"},
        {"unwritable output folder",
         {source, dir.file("read-only/Out")},
         source,
         "cannot create " + dir.file("read-only/Out_e0.m2v") + ": Permission denied",
         true},
        {"300-character base name", {source, longName}, source, "the base name is longer than 255 bytes"},
        {"output name is the source",
         {dir.file("In_e0.m2v"), dir.file("In")},
         dir.file("In_e0.m2v"),
         "cannot create " + dir.file("In_e0.m2v") + ": it would overwrite the source"},
        {"second input missing",
         {source, dir.file("missing.vob"), dir.file("Out")},
         source,
         "cannot open " + dir.file("missing.vob") + ": No such file or directory"},
    };
    fixtures::writeFile(dir.file("In_e0.m2v"), videoOnly());
    const auto before = dir.list();
    for (const Case& c : cases) {
        if (c.asNobody && !fixtures::nobodyCanRun(TOLLVIK_DEMUX)) {
            std::fprintf(stderr, "skipped %s: nobody cannot reach %s\n", c.what, TOLLVIK_DEMUX);
            continue;
        }
        fixtures::RunOptions options;
        if (c.asNobody)
            options.inChild = [] {
                if (!fixtures::becomeNobody()) ::_exit(126);
            };
        const ProcessResult r = runCli(c.arguments, options);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "Unable to process file\n" + c.input + "\n" + c.cause + "\n") << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(dir.list(), before) << c.what << ": no output is created";
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("read-only")));
}

// --- bounds of what a source can make a run write ------------------------------

namespace {

// The data chunk of a WAV file and its sample rate (the fmt chunk's), read
// from the RIFF layout; empty data when the file is no WAV.
struct WavData {
    std::uint32_t sampleRate = 0;
    Bytes samples;
};

std::uint32_t littleEndian32(const Bytes& b, std::size_t at) {
    return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8 | static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

WavData readWav(const Bytes& file) {
    WavData wav;
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(&file[8], "WAVE", 4) != 0)
        return wav;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = littleEndian32(file, at + 4);
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && at + 16 <= file.size())
            wav.sampleRate = littleEndian32(file, at + 12);
        if (std::memcmp(&file[at], "data", 4) == 0 && at + 8 + size <= file.size())
            wav.samples.assign(file.begin() + static_cast<long>(at + 8),
                               file.begin() + static_cast<long>(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return wav;
}

}  // namespace

// A stream whose LPCM format changes at every packet makes a WAV file a
// packet: the first 256 are written, each with its packet's samples, and the
// rest of the stream is counted in the cause.
TEST(CliBounds, ThePartsOfAStreamEndAtTheir256th) {
    constexpr std::size_t kPackets = 300, kSamples = 400;
    Bytes source;
    std::vector<std::size_t> packetOffsets;
    std::vector<Bytes> samples;
    for (std::size_t i = 0; i < kPackets; ++i) {
        // 16-bit stereo, 48 kHz and 96 kHz in turn (ISO/IEC DVD LPCM parameter byte: bits 5-4 the rate).
        const std::uint8_t parameters = i % 2 == 0 ? 0x01 : 0x11;
        samples.push_back(fixtures::counting(kSamples, static_cast<std::uint8_t>(i)));
        fixtures::Mpeg2Pes pes{.streamId = 0xBD, .ptsValue = 90000 + 300 * i};
        pes.payload = Bytes{0xA0, 0x01, 0x00, 0x04, 0x00, parameters, 0x80} + samples.back();
        source += fixtures::mpeg2Pack();
        packetOffsets.push_back(source.size());
        source += pes.build();
    }
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), source);
    const ProcessResult r = runCli({"-q", "--wav", dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Unable to process file\n" + dir.file("in.vob") + "\n" + dir.file("Out_1a0.wav") +
                         ": more than 256 parts; " + std::to_string((kPackets - 256) * kSamples) +
                         " bytes from byte " + std::to_string(packetOffsets[256]) + " not written\n");
    std::vector<std::string> expectedNames{"in.vob"};
    for (int part = 1; part <= 256; ++part)
        expectedNames.push_back(part == 1 ? "Out_1a0.wav" : "Out_1a0-" + std::to_string(part) + ".wav");
    std::sort(expectedNames.begin(), expectedNames.end());
    ASSERT_EQ(dir.list(), expectedNames);
    for (std::size_t i = 0; i < 256; ++i) {
        const std::string name = i == 0 ? "Out_1a0.wav" : "Out_1a0-" + std::to_string(i + 1) + ".wav";
        const WavData wav = readWav(fixtures::readFile(dir.file(name)));
        Bytes littleEndian = samples[i];  // DVD LPCM is big-endian, WAV little-endian
        for (std::size_t s = 0; s + 1 < littleEndian.size(); s += 2)
            std::swap(littleEndian[s], littleEndian[s + 1]);
        EXPECT_EQ(wav.sampleRate, i % 2 == 0 ? 48000u : 96000u) << name;
        EXPECT_EQ(fixtures::describeDifference(littleEndian, wav.samples), "") << name;
    }
}

// One-byte sub-picture packets, many to a pack, would each become a
// 2048-byte pack of the .sub: it stops where it would pass 32 times its
// sub-picture bytes plus 1 MiB, with its .idx, and the video goes on whole.
TEST(CliBounds, AVobSubStopsAtItsBound) {
    constexpr std::size_t kPerPack = 184, kPacks = 4;
    // The packets the bound lets in: 2048 n <= 32 n + 1 MiB.
    constexpr std::size_t kWritten = 0x100000 / (2048 - 32);
    Bytes source, video;
    std::size_t cutAt = 0;
    for (std::size_t p = 0; p < kPacks; ++p) {
        Bytes pack = fixtures::mpeg2Pack();
        for (std::size_t i = 0; i < kPerPack; ++i) {
            const std::size_t n = p * kPerPack + i;
            if (n == kWritten) cutAt = source.size() + pack.size();
            fixtures::Mpeg2Pes sub{.streamId = 0xBD, .pts = n % 10 == 0, .ptsValue = 90000 + 900 * n};
            sub.payload = Bytes{0x20, static_cast<std::uint8_t>(n)};
            pack += sub.build();
        }
        const Bytes frame = fixtures::counting(100, static_cast<std::uint8_t>(p));
        pack += fixtures::Mpeg2Pes{.payload = frame}.build();
        video += frame;
        source += pack;
    }
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), source);
    const ProcessResult r = runCli({"-q", "--subs", dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 1);
    const std::string lastLine = dir.file("Out_120.sub") +
                                 ": more than 32 times its sub-picture bytes plus 1 MiB; " +
                                 std::to_string(kPacks * kPerPack - kWritten) + " bytes from byte " +
                                 std::to_string(cutAt) + " not written\n";
    EXPECT_TRUE(r.err.ends_with("\n" + lastLine)) << r.err;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"Out_120.idx", "Out_120.sub", "Out_e0.m2v", "in.vob"}));
    EXPECT_EQ(fixtures::readFile(dir.file("Out_e0.m2v")), video);

    // The .sub read back: one 2048-byte pack for each packet before the bound, in order.
    const Bytes sub = fixtures::readFile(dir.file("Out_120.sub"));
    EXPECT_EQ(sub.size(), kWritten * 2048);
    std::size_t packs = 0;
    const reference::ReadEnd end =
        reference::forEachPack(sub,
                               [&](const reference::Pack& pack) {
                                   EXPECT_EQ(pack.bytes.size(), 2048u);
                                   ASSERT_GE(pack.packets.size(), 1u);
                                   const reference::PesPacket& packet = pack.packets.front();
                                   EXPECT_EQ(packet.substreamId, std::optional<std::uint8_t>(0x20));
                                   EXPECT_EQ(Bytes(packet.payload.begin(), packet.payload.end()),
                                             (Bytes{0x20, static_cast<std::uint8_t>(packs)}));
                                   ++packs;
                               },
                               {.substreams = true});
    EXPECT_EQ(end.error, "");
    EXPECT_EQ(packs, kWritten);
    // Its index: a line for each unit (a packet with a PTS) before the bound.
    const Bytes idx = fixtures::readFile(dir.file("Out_120.idx"));
    const std::string index(idx.begin(), idx.end());
    std::size_t units = 0;
    for (std::size_t at = index.find("timestamp: "); at != std::string::npos;
         at = index.find("timestamp: ", at + 1))
        ++units;
    EXPECT_EQ(units, (kWritten + 9) / 10);
}

// --- the --json report: the checks of every output, its own failures ----------

TEST(CliCauses, TheReportFileGetsTheChecksOfEveryOutputAndItsFailuresTheirCause) {
    fixtures::TempDir dir;
    const std::string source = dir.file("In.vob");
    const Bytes input = videoOnly();
    fixtures::writeFile(source, input);
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("read-only"));
    ::chmod(dir.file("read-only").c_str(), 0555);
    const Bytes video(input.end() - 300, input.end());  // the payload of the one packet

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string cause;
        // The files the run leaves; the video's bytes are checked, the others
        // must not be the report.
        std::vector<std::string> left;
        bool asNobody = false;
        std::size_t sizeLimit = 0;
    };
    const std::string report = dir.file("r.json");
    const Case cases[] = {
        // Refused before the walk: nothing is read, nothing created.
        {"the source", {"--json", source}, "cannot create " + source + ": it would overwrite the source", {}},
        {"a directory",
         {"--json", dir.file("folder")},
         "cannot create " + dir.file("folder") + ": the name exists and is not a regular file",
         {}},
        {"a FIFO with no reader",
         {"--json", dir.file("fifo")},
         "cannot create " + dir.file("fifo") + ": the name exists and is not a regular file",
         {}},
        {"a missing folder",
         {"--json", dir.file("missing/r.json")},
         "cannot write the report to " + dir.file("missing/r.json") + ": No such file or directory",
         {}},
        {"an unwritable folder",
         {"--json", dir.file("read-only/r.json")},
         "cannot write the report to " + dir.file("read-only/r.json") + ": Permission denied",
         {},
         true},
        // After the walk: the run's own file keeps its bytes, the report gives way.
        {"an output of the run",
         {"--json", dir.file("Out_e0.m2v")},
         "cannot write the report to " + dir.file("Out_e0.m2v") + ": another file of the run took the name",
         {"Out_e0.m2v"}},
        {"the option file of --mkvmerge",
         {"--mkvmerge", "--json", dir.file("Out.mkvmerge.json")},
         "cannot write the report to " + dir.file("Out.mkvmerge.json") +
             ": another file of the run took the name",
         {"Out.mkvmerge.json", "Out_e0.m2v"}},
        {"the file-size limit",
         {"--json", report},
         "cannot write the report to " + report + ": File too large",
         {"Out_e0.m2v", "r.json"},
         false,
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody && !fixtures::nobodyCanRun(TOLLVIK_DEMUX)) {
            std::fprintf(stderr, "skipped %s: nobody cannot reach %s\n", c.what, TOLLVIK_DEMUX);
            continue;
        }
        fixtures::RunOptions options;
        options.timeout = std::chrono::seconds(20);  // a FIFO must not hold the run
        const bool asNobody = c.asNobody;
        const std::size_t limit = c.sizeLimit;
        options.inChild = [asNobody, limit] {
            if (asNobody && !fixtures::becomeNobody()) ::_exit(126);
            if (limit == 0) return;
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit fsize{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
        };
        std::vector<std::string> arguments = {"-q"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(source);
        arguments.push_back(dir.file("Out"));
        const ProcessResult r = runCli(arguments, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Unable to process file\n" + source + "\n" + c.cause + "\n");
        const Outputs files = filesIn(dir, {"In.vob"});
        std::vector<std::string> names;
        for (const auto& entry : files) names.push_back(entry.first);
        EXPECT_EQ(names, c.left);
        EXPECT_EQ(fixtures::readFile(source), input) << "the source is untouched";
        for (const auto& [name, bytes] : files) {
            const std::string text(bytes.begin(), bytes.end());
            if (name == "Out_e0.m2v") {
                EXPECT_EQ(fixtures::describeDifference(video, bytes), "");
            } else if (name == "r.json") {
                EXPECT_LE(bytes.size(), limit);
            } else {
                EXPECT_EQ(text.find("report_version"), std::string::npos) << name << " is no report";
            }
            std::filesystem::remove(dir.file(name));
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("read-only")));
}

// The cause of a failure is the last line of standard error, whatever is said
// before it: the parts of a title set, warnings, a report that could not be written.
TEST(CliCauses, TheCauseIsTheLastLineOfStandardError) {
    fixtures::TempDir dir;
    const PackedStream stream(3);  // two video packs, then audio
    fixtures::writeFile(dir.file("VTS_01_1.VOB"),
                        Bytes(stream.input.begin(), stream.input.begin() + long(kPack)));
    fixtures::writeFile(dir.file("VTS_01_2.VOB"),
                        Bytes(stream.input.begin() + long(kPack), stream.input.end()));
    fixtures::writeFile(dir.file("junk.vob"), fixtures::repeat(0x11, 5) + stream.input);
    std::filesystem::create_directory(dir.file("Out_c0.m2a"));  // the audio's name is taken
    const std::string first = dir.file("VTS_01_1.VOB");
    const std::string audioCause =
        "cannot create " + dir.file("Out_c0.m2a") + ": the name exists and is not a regular file";

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {"--title-set names the parts first",
         {"--title-set", first, dir.file("missing/Out")},
         "reading the title as one source: " + first + ", " + dir.file("VTS_01_2.VOB") +
             "\nUnable to process file\n" + first + "\ncannot create " + dir.file("missing/Out_e0.m2v") +
             ": No such file or directory\n"},
        {"a warning of damage goes before",
         {"-q", dir.file("junk.vob"), dir.file("Out")},
         "warning: damage in the source passed over: 5 bytes skipped before a start code or sync byte (from "
         "byte 0)\nUnable to process file\n" +
             dir.file("junk.vob") + "\n" + audioCause + "\n"},
        {"a report that cannot be written goes before",
         {"-q", "--json", dir.file("Out_e0.m2v"), dir.file("junk.vob"), dir.file("Out")},
         "warning: damage in the source passed over: 5 bytes skipped before a start code or sync byte (from "
         "byte 0)\ntollvik-demux: cannot write the report to " +
             dir.file("Out_e0.m2v") + ": another file of the run took the name\nUnable to process file\n" +
             dir.file("junk.vob") + "\n" + audioCause + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult r = runCli(c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
        EXPECT_EQ(r.err.substr(last + 1, 7), "cannot ") << "the cause is the last line";
        // What was written before the fault is kept: the video of the first pack(s).
        const Outputs files = filesIn(dir, {"VTS_01_1.VOB", "VTS_01_2.VOB", "junk.vob"});
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(name, "Out_e0.m2v");
            EXPECT_EQ(fixtures::describeDifference(stream.outputsOf(2).at("Out_e0.m2v"), bytes), "");
            std::filesystem::remove(dir.file(name));
        }
    }
}

// --- runs that end well but write nothing ------------------------------------

TEST(CliCauses, NothingExtractedHasItsOwnStatusAndSaysWhatTheSourceWas) {
    fixtures::TempDir dir;
    fixtures::Mpeg2Pes subPicture;
    subPicture.streamId = 0xBD;
    subPicture.payload = Bytes{0x20} + fixtures::counting(200);
    fixtures::TsPacket otherPid;
    otherPid.pid = 0x100;
    otherPid.payloadUnitStart = true;
    otherPid.payload = fixtures::tsPesHeader(0xE0, 0) + fixtures::counting(100);
    fixtures::TsPacket pmt;
    pmt.pid = 0x1000;

    struct Case {
        const char* what;
        std::string name;
        Bytes input;
        std::vector<std::string> options;
        std::string held;
        std::string out;
    };
    const Bytes ts = otherPid.build() + pmt.build() + otherPid.build();
    const Case cases[] = {
        {"--no-video on a video-only file",
         "video.vob",
         videoOnly(),
         {"--no-video"},
         "an MPEG program stream, " + std::to_string(videoOnly().size()) +
             " bytes read, no stream that is written (video is off: --no-video)",
         ""},
        {"sub-pictures only",
         "subs.vob",
         fixtures::mpeg2Pack() + subPicture.build(),
         {},
         "an MPEG program stream, " +
             std::to_string(fixtures::mpeg2Pack().size() + subPicture.build().size()) +
             " bytes read, no stream that is written",
         ""},
        {"transport stream without PIDs 0xE0, 0xC0, 0xBD",
         "other.ts",
         ts,
         {"-q"},
         "an MPEG-2 transport stream, 564 bytes read, no stream that is written",
         "File " + dir.file("other.ts") + " is an MPEG-2 Transport Stream\n\n"},
    };
    for (const Case& c : cases) {
        fixtures::writeFile(dir.file(c.name), c.input);
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--json", dir.file("report.json")});
        arguments.push_back(dir.file(c.name));
        arguments.push_back(dir.file("Out"));
        const ProcessResult r = runCli(arguments);
        EXPECT_EQ(r.status, 3) << c.what;
        EXPECT_EQ(withoutReport(r.err), "nothing extracted from " + dir.file(c.name) + ": " + c.held + "\n")
            << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_TRUE(filesIn(dir, {c.name, "report.json"}).empty()) << c.what;
        const Bytes json = fixtures::readFile(dir.file("report.json"));
        EXPECT_NE(
            std::string(json.begin(), json.end()).find("\"status\":\"nothing-extracted\",\"cause\":null,"),
            std::string::npos)
            << c.what << ": the report's status is the exit status's";
        std::filesystem::remove(dir.file(c.name));
    }
}

TEST(CliCauses, DamageIsReportedOnceAtTheEndEvenWhenQuiet) {
    fixtures::TempDir dir;
    const PackedStream stream(4);
    // Five bytes before the first pack, and the source cut 100 bytes into the last packet.
    const std::size_t cut = 3 * kPack + 28 + 100;
    const Bytes input =
        fixtures::repeat(0x11, 5) + Bytes(stream.input.begin(), stream.input.begin() + long(cut));
    fixtures::writeFile(dir.file("in.vob"), input);
    const ProcessResult r = runCli({"-q", dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "warning: damage in the source passed over: 5 bytes skipped before a start code or sync byte "
              "(from byte 0); " +
                  std::to_string(kPack - 28 - 100) +
                  " zero bytes written where the source ended inside a packet (at byte " +
                  std::to_string(input.size()) + ")\n");
    // The outputs are what the multiplex carries, the cut packet filled up with zeros.
    Outputs expected = stream.outputsOf(3);
    Bytes& video = expected["Out_e0.m2v"];
    video = video +
            Bytes(stream.video.begin() + long(2 * (kPack - 28)),
                  stream.video.begin() + long(2 * (kPack - 28) + 100)) +
            Bytes(kPack - 28 - 100, 0);
    expectFiles(filesIn(dir, {"in.vob"}), expected);
}

// --- stopped runs ------------------------------------------------------------

namespace {

// Writes bytes [from, to) into the pipe; a reader that has gone ends it.
void writeAll(int fd, const Bytes& bytes, std::size_t from, std::size_t to) {
    while (from < to) {
        const ssize_t n = ::write(fd, bytes.data() + from, to - from);
        if (n < 0 && errno == EPIPE) return;
        ASSERT_GT(n, 0) << std::strerror(errno);
        from += static_cast<std::size_t>(n);
    }
}

// Waits until the reader of the pipe has taken every byte written and sleeps
// in its next read, where a signal interrupts the read itself.
void waitUntilDrained(int fd, pid_t reader) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string stat = "/proc/" + std::to_string(reader) + "/stat";
    int unread = 1;
    char state = '?';
    while (std::chrono::steady_clock::now() < deadline) {
        if (::ioctl(fd, FIONREAD, &unread) != 0) break;
        const Bytes text = fixtures::readFile(stat);
        const std::string line(text.begin(), text.end());
        // pid (comm) state ...
        const std::size_t close = line.rfind(')');
        state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
        if (unread == 0 && state == 'S') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << unread << " bytes unread, the reader in state " << state;
}

// Waits until the process has taken its pending signals, so that a read the
// signal interrupts has returned or been restarted before the source goes on.
void waitUntilDelivered(pid_t process) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string status = "/proc/" + std::to_string(process) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
        const Bytes text = fixtures::readFile(status);
        const std::string fields(text.begin(), text.end());
        if (fields.find("\nSigPnd:\t0000000000000000\n") != std::string::npos &&
            fields.find("\nShdPnd:\t0000000000000000\n") != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the signal stays pending";
}

// Waits until the process catches SIGINT and SIGTERM (its handlers are in).
bool waitUntilCaught(pid_t process) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::string status = "/proc/" + std::to_string(process) + "/status";
    const unsigned long long both = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    while (std::chrono::steady_clock::now() < deadline) {
        const Bytes text = fixtures::readFile(status);
        const std::string fields(text.begin(), text.end());
        const std::size_t at = fields.find("\nSigCgt:\t");
        if (at != std::string::npos && (std::stoull(fields.substr(at + 9, 16), nullptr, 16) & both) == both)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace

TEST(CliStop, ASignalEndsAWaitForTheSourceWithEveryByteReadWritten) {
    // The source comes through a FIFO whose writer sends the first bytes of a
    // program stream and then stays open without sending more, as a live
    // recording whose signal is gone: the run waits in its read, and the
    // signal must end it there. The oracle is a run on a regular file of the
    // same bytes, in a folder of its own under the same output name.
    const PackedStream stream(4 * kMiB / kPack);
    struct Case {
        const char* what;
        int signal;
        int status;
        std::size_t bytes;  // written before the signal
    };
    const Case cases[] = {
        {"in the fourth block, after whole packs", SIGINT, 130, 3 * kMiB + 5 * kPack},
        {"in the first block, inside a packet", SIGTERM, 143, 40 * kPack + 1000},
        {"before any byte", SIGINT, 130, 0},
    };
    // The writer closes after the run has ended; nothing may be left to read.
    std::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        const std::string fifo = dir.file("source.vob");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fixtures::ChildProcess cli(TOLLVIK_DEMUX, {"--json", "report.json", "source.vob", "Out"},
                                   {.workDir = dir.path().string(), .timeout = std::chrono::seconds(30)});
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        writeAll(writer, stream.input, 0, c.bytes);
        waitUntilDrained(writer, cli.pid());
        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(cli.pid(), c.signal), 0);
        const ProcessResult r = cli.wait();
        const auto took = std::chrono::steady_clock::now() - signalled;
        ::close(writer);
        ASSERT_EQ(r.failure, "");
        ASSERT_FALSE(r.timedOut) << "the signal did not end the wait for the source";
        EXPECT_LT(took, std::chrono::seconds(1));

        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, 0);
        const std::string interrupted = "interrupted after " + std::to_string(c.bytes) + " bytes\n";
        if (c.bytes == 0) {
            EXPECT_EQ(r.err, interrupted);
            expectFiles(filesIn(dir, {"source.vob", "report.json"}), {});
            continue;
        }
        fixtures::TempDir oracle;
        fixtures::writeFile(oracle.file("source.vob"),
                            Bytes(stream.input.begin(), stream.input.begin() + long(c.bytes)));
        const ProcessResult whole = runCli({"source.vob", "Out"}, {.workDir = oracle.path().string()});
        ASSERT_EQ(whole.status, 0) << whole.err;
        EXPECT_EQ(withoutReport(r.err), withoutReport(whole.err) + interrupted);
        expectFiles(filesIn(dir, {"source.vob", "report.json"}), filesIn(oracle, {"source.vob"}));
        if (c.bytes % kPack == 0)
            expectFiles(filesIn(dir, {"source.vob", "report.json"}), stream.outputsOf(c.bytes / kPack));
        // Stopped is what the report says too, also when the block in hand ended the source.
        const Bytes json = fixtures::readFile(dir.file("report.json"));
        EXPECT_NE(std::string(json.begin(), json.end())
                      .find("\"status\":\"interrupted\",\"cause\":\"interrupted after " +
                            std::to_string(c.bytes) + " bytes\","),
                  std::string::npos)
            << strsignal(c.signal);
    }
}

TEST(CliStop, ASecondSignalEndsTheProgramAtOnce) {
    // Opening a FIFO that no writer has opened waits in open(), which the
    // first signal does not end; the second takes the default action.
    fixtures::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("source.vob").c_str(), 0600), 0);
    fixtures::ChildProcess cli(TOLLVIK_DEMUX, {dir.file("source.vob"), dir.file("Out")},
                               {.timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(waitUntilCaught(cli.pid())) << "the handlers are not installed";
    ASSERT_EQ(::kill(cli.pid(), SIGINT), 0);
    waitUntilDelivered(cli.pid());
    ASSERT_EQ(::kill(cli.pid(), SIGINT), 0);
    const ProcessResult r = cli.wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, SIGINT);
    expectFiles(filesIn(dir, {"source.vob"}), {});
}

// --- several inputs, standard input, title sets --------------------------------

TEST(CliInputs, SeveralInputsAndStandardInputAreOneContinuousSource) {
    fixtures::TempDir dir;
    const PackedStream stream(600);  // more than a block, so that blocks run across the parts
    // Cut inside packets and inside a start code.
    const std::size_t cuts[] = {0, 1000, 1000 + 3, 700 * 1024 + 17, stream.input.size()};
    std::vector<std::string> arguments = {"-q"};
    for (int part = 0; part < 4; ++part) {
        const std::string name = dir.file("part" + std::to_string(part));
        fixtures::writeFile(name, Bytes(stream.input.begin() + long(cuts[part]),
                                        stream.input.begin() + long(cuts[part + 1])));
        arguments.push_back(name);
    }
    arguments.push_back(dir.file("Out"));
    const ProcessResult r = runCli(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expectFiles(filesIn(dir, {"part0", "part1", "part2", "part3"}), stream.outputsOf(600));

    fixtures::TempDir piped;
    fixtures::writeFile(piped.file("whole"), stream.input);
    const int in = ::open(piped.file("whole").c_str(), O_RDONLY | O_CLOEXEC);
    const ProcessResult fromStdin = runCli({"-q", "-", piped.file("Out")}, {.streams = {.in = in}});
    ::close(in);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    expectFiles(filesIn(piped, {"whole"}), stream.outputsOf(600));
}

TEST(CliInputs, TitleSetReadsTheNextPartsUpToTheFirstGap) {
    fixtures::TempDir dir;
    const PackedStream stream(40);
    auto part = [&](std::size_t from, std::size_t to) {
        return Bytes(stream.input.begin() + long(from * kPack + 7),
                     stream.input.begin() + long(to * kPack + 7));
    };
    const Bytes first = Bytes(stream.input.begin(), stream.input.begin() + long(10 * kPack + 7));
    fixtures::writeFile(dir.file("VTS_03_1.VOB"), first);
    fixtures::writeFile(dir.file("VTS_03_2.VOB"), part(10, 20));
    fixtures::writeFile(dir.file("vts_03_2.vob"), fixtures::repeat(0x55, 4000));  // the other case loses
    fixtures::writeFile(dir.file("vts_03_3.vob"), part(20, 30));                  // any case
    fixtures::writeFile(dir.file("VTS_03_5.VOB"), part(30, 39));                  // behind the gap
    fixtures::writeFile(dir.file("VTS_03_0.VOB"), fixtures::repeat(0x66, 4000));  // the menu
    fixtures::writeFile(dir.file("VTS_04_2.VOB"), fixtures::repeat(0x77, 4000));  // another title
    const std::vector<std::string> sources = {"VTS_03_1.VOB", "VTS_03_2.VOB", "vts_03_2.vob", "vts_03_3.vob",
                                              "VTS_03_5.VOB", "VTS_03_0.VOB", "VTS_04_2.VOB"};

    // 30 packs and the 7 bytes of the 31st, whose PES packet is cut.
    Outputs expected = stream.outputsOf(30);
    const ProcessResult r = runCli({"--title-set", dir.file("VTS_03_1.VOB"), dir.file("Out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "reading the title as one source: " + dir.file("VTS_03_1.VOB") + ", " +
                  dir.file("VTS_03_2.VOB") + ", " + dir.file("vts_03_3.vob") + "\n");
    expectFiles(filesIn(dir, sources), expected);

    // Without the option: part 1 alone, and a note that names the parts.
    for (const auto& output : filesIn(dir, sources)) std::filesystem::remove(dir.file(output.first));
    const ProcessResult alone = runCli({"-q", dir.file("VTS_03_1.VOB"), dir.file("Out")});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.err.find("note: " + dir.file("VTS_03_2.VOB") + ", " + dir.file("vts_03_3.vob") +
                             " continue this title; --title-set reads them as one source with it\n"),
              std::string::npos)
        << alone.err;
    EXPECT_EQ(filesIn(dir, sources).at("Out_e0.m2v").size(), stream.outputsOf(10).at("Out_e0.m2v").size());

    // A title set needs the title's first part.
    const ProcessResult wrong = runCli({"--title-set", dir.file("VTS_03_2.VOB"), dir.file("Out")});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "tollvik-demux: --title-set: " + dir.file("VTS_03_2.VOB") +
                             " is not named VTS_nn_1.VOB\nTry 'tollvik-demux --help'\n");
}

// --- the conventions of a command -------------------------------------------

TEST(CliConventions, UsageErrorsTakeOneLineAndPointToHelp) {
    fixtures::TempDir dir;
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "missing INPUT and BASENAME"},
        {{"in.vob"}, "missing BASENAME after INPUT in.vob"},
        {{"-q", "in.vob"}, "missing BASENAME after INPUT in.vob"},
        {{"--bogus", "in.vob", "Out"}, "unknown option --bogus"},
        {{"-x", "in.vob", "Out"}, "unknown option -x"},
        {{"--title-set", "VTS_01_1.VOB", "VTS_01_2.VOB", "Out"},
         "--title-set takes one INPUT, the title's VTS_nn_1.VOB"},
    };
    for (const auto& [arguments, problem] : cases) {
        const ProcessResult r = runCli(arguments, {.workDir = dir.path().string()});
        EXPECT_EQ(r.status, 2) << problem;
        EXPECT_EQ(r.err, "tollvik-demux: " + problem + "\nTry 'tollvik-demux --help'\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(dir.list().empty());
}

TEST(CliConventions, HelpAndVersionGoToStandardOutput) {
    fixtures::TempDir dir;
    for (const char* option : {"-h", "--help"}) {
        const ProcessResult r = runCli({option, "ignored", "operands"}, {.workDir = dir.path().string()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("Usage: tollvik-demux [OPTIONS] INPUT... BASENAME\n", 0), 0u) << r.out;
        for (const char* fact : {"PID 0xE0", "PID 0xC0", "PID 0xBD", "big-endian", "  3    nothing extracted",
                                 "  130  interrupted by SIGINT", "  143  stopped by SIGTERM", "-q, --quiet",
                                 "--title-set", "--no-video"})
            EXPECT_NE(r.out.find(fact), std::string::npos) << fact;
    }
    for (const char* option : {"-V", "--version"}) {
        const ProcessResult r = runCli({option}, {.workDir = dir.path().string()});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "tollvik-demux 1.0.0.1\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliConventions, ClosedOrBrokenStandardStreamsLoseMessagesNotTheRun) {
    const PackedStream stream(30);
    fixtures::TsPacket video;
    video.pid = 0xE0;
    video.payloadUnitStart = true;
    video.payload = fixtures::tsPesHeader(0xE0, 0) + fixtures::counting(100);
    const Bytes ts = video.build();

    struct Case {
        const char* what;
        bool transportStream;
        std::vector<std::string> options;
        int out;  // a StandardStreams value, or kBroken
        int err;
    };
    constexpr int kBroken = -3;  // a pipe whose reader has gone
    constexpr int kDefault = StandardStreams::kDefault;
    constexpr int kClosed = StandardStreams::kClosed;
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Case cases[] = {
        {"standard error's reader has gone while the files are listed", false, {}, kDefault, kBroken},
        {"standard output's reader has gone at the announcement", true, {"-q"}, kBroken, kDefault},
        {"standard error is full", false, {}, kDefault, full},
        // Nothing to write the messages to: the run still ends well.
        {"standard output and error are closed", false, {}, kClosed, kClosed},
    };
    for (const Case& c : cases) {
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in"), c.transportStream ? ts : stream.input);
        int pipeEnds[2] = {-1, -1};
        StandardStreams streams{.out = c.out, .err = c.err};
        if (c.out == kBroken || c.err == kBroken) {
            ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
            ::close(pipeEnds[0]);
            (c.out == kBroken ? streams.out : streams.err) = pipeEnds[1];
        }
        std::vector<std::string> arguments = c.options;
        arguments.push_back(dir.file("in"));
        arguments.push_back(dir.file("Out"));
        const ProcessResult r = runCli(arguments, {.streams = streams});
        if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
        if (c.transportStream) {
            expectFiles(filesIn(dir, {"in"}),
                        {{"Out_e0.m2v", fixtures::counting(100) + fixtures::repeat(0xAA, 184 - 9 - 100)}});
        } else {
            expectFiles(filesIn(dir, {"in"}), stream.outputsOf(30));
        }
    }
    ::close(full);
}
