// Detection against files made by ffmpeg and other tools: a file that is not
// an MPEG multiplex is named for what it is, or found to hold no signature,
// and nothing is written; a VOB cut anywhere is read as the program stream it
// is, with the outputs of the same VOB cut again at its next pack.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peer_tools.h"

namespace interop {
namespace {

const std::string kDemux = shellQuote(TOLLVIK_DEMUX);

struct NotMpeg {
    const char* file;
    const char* make;      // a shell command that makes `file` in the work folder, or empty
    const char* detected;  // the JSON's detected, "null" for none
    const char* cause;     // %s: the file
};

// Bytes that no tool makes: a disc image's first volume descriptor at 0x8000,
// and a text and noise that hold 0x47 bytes and stray start codes.
void writeCrafted(const fs::path& dir) {
    Bytes iso(0x8000 + 2048, 0x00);
    const char descriptor[] =
        "\x01"
        "CD001"
        "\x01";
    std::copy(descriptor, descriptor + 7, iso.begin() + 0x8000);
    for (std::size_t at = 0x8000 + 7; at < iso.size(); at += 188) iso[at] = 0x47;
    writeFile(dir / "disc.iso", iso);

    const std::string text =
        "Good morning. The G train leaves at 7; GGG marks the platform.\n"
        "\x47\x00\x00\x01\xBA\x44 is not a pack either.\n";
    writeFile(dir / "notes.txt", Bytes(text.begin(), text.end()));

    Bytes noise(256 * 1024);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 23);
    }
    noise[0] = 0x47;  // whatever else it holds, it begins with a sync byte
    writeFile(dir / "noise.bin", noise);
}

TEST(DetectionInterop, AFileThatIsNotMpegFailsWithItsCauseAndWritesNothing) {
    REQUIRE_TOOLS("ffmpeg", "jq", "gzip");
    const fs::path dir = freshWorkDir();
    const std::string video = kFfmpeg + " " + kExact + " -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.4 ";
    const std::string audio = kFfmpeg + " " + kExact + " " + kTone + " -t 0.4 ";
    const NotMpeg cases[] = {
        {"film.mkv", "-c:v mpeg2video", "matroska", "%s is a Matroska file, not an MPEG multiplex"},
        {"film.webm", "-c:v libvpx -deadline realtime", "webm", "%s is a WebM file, not an MPEG multiplex"},
        {"film.mp4", "-c:v mpeg4", "mp4", "%s is an MP4 file, not an MPEG multiplex"},
        {"film.mov", "-c:v mpeg4", "quicktime", "%s is a QuickTime file, not an MPEG multiplex"},
        {"film.avi", "-c:v mpeg4", "avi", "%s is an AVI file, not an MPEG multiplex"},
        {"film.flv", "-c:v flv", "flv", "%s is an FLV file, not an MPEG multiplex"},
        {"film.asf", "-c:v wmv2", "asf", "%s is an ASF (Windows Media) file, not an MPEG multiplex"},
        {"film.m2v", "-c:v mpeg2video -f mpeg2video", "mpeg-video",
         "%s is an MPEG video elementary stream already, not an MPEG multiplex"},
        {"frame.png", "-frames:v 1", "png", "%s is a PNG image, not an MPEG multiplex"},
        {"frame.jpg", "-frames:v 1", "jpeg", "%s is a JPEG image, not an MPEG multiplex"},
        {"tone.wav", "", "wav", "%s is a WAV file, not an MPEG multiplex"},
        {"tone.ogg", "-c:a flac", "ogg", "%s is an Ogg file, not an MPEG multiplex"},
        {"tone.ac3", "-c:a ac3", "ac3", "%s is an AC-3 elementary stream already, not an MPEG multiplex"},
        {"film.zip", "", "zip", "%s is a ZIP archive, not an MPEG multiplex"},
        {"film.mkv.gz", "", "gzip", "%s is a gzip archive, not an MPEG multiplex"},
        {"disc.iso", "", "iso9660",
         "%s is an ISO 9660 disc image, not an MPEG multiplex: mount it, or give its VIDEO_TS folder"},
        {"notes.txt", "", "null", "no MPEG program stream or transport stream signature in %s"},
        {"noise.bin", "", "null", "no MPEG program stream or transport stream signature in %s"},
    };
    writeCrafted(dir);
    for (const NotMpeg& c : cases) {
        const std::string file = c.file;
        if (*c.make != '\0')
            ASSERT_RUNS(dir, (file.starts_with("tone") ? audio : video) + c.make + " " + file);
    }
    ASSERT_RUNS(dir, kFfmpeg + " " + kExact + " " + kTone + " -t 0.4 tone.wav");
    ASSERT_RUNS(dir, "python3 -c \"import zipfile; zipfile.ZipFile('film.zip', 'w').write('film.mkv')\"");
    ASSERT_RUNS(dir, "gzip -n -c film.mkv > film.mkv.gz");

    for (const NotMpeg& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path out = dir / (std::string(c.file) + ".out");
        fs::create_directory(out);
        const std::string source = shellQuote((dir / c.file).string());
        const CommandResult r = run(kDemux + " --json report.json " + source + " Out", out);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::string cause = c.cause;
        cause.replace(cause.find("%s"), 2, (dir / c.file).string());
        EXPECT_NE((r.out + r.err).find(cause + "\n"), std::string::npos) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("Transport Stream"), std::string::npos) << r.out << r.err;
        const CommandResult json =
            run("jq -r '[.status, (.detected | tostring), .cause] | @tsv' report.json", out);
        const std::string status = std::string(c.detected) == "null" ? "no-signature" : "not-mpeg";
        EXPECT_EQ(json.out, status + "\t" + c.detected + "\t" + cause + "\n");
        EXPECT_EQ(filesWithPrefix(out, "Out"), std::vector<std::string>{});
    }
}

// A cut of samples/sample.vob at an arbitrary byte begins inside a pack,
// where a stray 0x47 used to make a transport stream of it. Its outputs are
// those of the sample cut at the next pack boundary (every 2048 bytes), with
// dd, where no junk comes first.
TEST(DetectionInterop, AVobCutInsideAPackIsReadFromItsNextPack) {
    REQUIRE_TOOLS("dd", "cmp");
    const fs::path sample = fs::path(TOLLVIK_SAMPLES) / "sample.vob";
    const fs::path dir = freshWorkDir();
    for (const std::uint64_t cut : {1001u, 77777u, 123457u, 300001u, 456789u, 555555u, 700003u}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const std::uint64_t pack = (cut + 2047) / 2048 * 2048;
        const std::string name = std::to_string(cut);
        ASSERT_RUNS(dir, "dd status=none bs=1 skip=" + std::to_string(cut) +
                             " if=" + shellQuote(sample.string()) + " of=" + name +
                             ".vob && dd status=none bs=2048 skip=" + std::to_string(pack / 2048) +
                             " if=" + shellQuote(sample.string()) + " of=" + name + "-pack.vob");
        fs::create_directories(dir / name / "cut");
        fs::create_directories(dir / name / "pack");
        const CommandResult atCut = run(kDemux + " -q ../../" + name + ".vob Out", dir / name / "cut");
        const CommandResult atPack = run(kDemux + " -q ../../" + name + "-pack.vob Out", dir / name / "pack");
        ASSERT_EQ(atPack.status, 0) << atPack.err;
        EXPECT_EQ(atCut.status, 0) << atCut.out << atCut.err;
        const std::vector<std::string> files = filesWithPrefix(dir / name / "pack", "Out");
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(filesWithPrefix(dir / name / "cut", "Out"), files);
        for (const std::string& file : files)
            EXPECT_EQ(run("cmp cut/Out" + file + " pack/Out" + file, dir / name).status, 0) << file;
    }
}

}  // namespace
}  // namespace interop
