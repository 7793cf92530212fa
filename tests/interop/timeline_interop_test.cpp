// A source with a hole, through --mkvmerge and mkvmerge: after the hole the
// first video key frame and the first audio frame must play at their times in
// the source (ffprobe's, counted from the source's first video timestamp),
// within a frame for video and 1 ms for audio, and nothing may play in the
// hole. ffmpeg makes the sources; ffprobe reads the times of the intact
// source and of mkvmerge's file.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "peer_tools.h"

namespace {

using namespace interop;

struct ProbedPacket {
    int stream = 0;
    double time = 0;  // seconds
    long long pos = -1;
    bool key = false;
};

// Every packet ffprobe reads of the file, in its order.
std::vector<ProbedPacket> probe(const fs::path& file, const fs::path& dir) {
    const CommandResult r =
        run("ffprobe -v error -show_entries packet=stream_index,pts_time,pos,flags -of csv=p=0 " +
                shellQuote(file.string()),
            dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<ProbedPacket> packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (fields.size() < 4 || fields[1] == "N/A") continue;
        ProbedPacket p;
        p.stream = std::stoi(fields[0]);
        p.time = std::stod(fields[1]);
        p.pos = fields[2] == "N/A" ? -1 : std::stoll(fields[2]);
        p.key = fields[3].front() == 'K';
        packets.push_back(p);
    }
    return packets;
}

// The packets of one stream, by time.
std::vector<ProbedPacket> ofStream(const std::vector<ProbedPacket>& all, int stream) {
    std::vector<ProbedPacket> out;
    for (const ProbedPacket& p : all)
        if (p.stream == stream) out.push_back(p);
    std::sort(out.begin(), out.end(),
              [](const ProbedPacket& a, const ProbedPacket& b) { return a.time < b.time; });
    return out;
}

struct HoleCase {
    const char* what;
    std::string make;  // ffmpeg's arguments after the inputs
    std::string file;
    std::string options;  // tollvik-demux's
    int videoIndex;       // ffprobe's stream numbers in the source
    int audioIndex;
    std::size_t holeAt;
    std::size_t holeBytes;
};

TEST(TimelineThroughHoles, TracksAfterAHolePlayAtTheirSourceTimesInMatroska) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe", "mkvmerge");
    const std::vector<HoleCase> cases = {
        {"a DVD-style VOB",
         "-t 12 -c:v mpeg2video -b:v 6M -minrate 6M -maxrate 6M -bufsize 1835k -g 12 -bf 2 -c:a ac3 -b:a "
         "192k "
         "-ac 2 -f dvd",
         "src.vob", "--mkvmerge", 1, 2, 3u << 20, 2u << 20},
        {"a transport stream of H.264 and AC-3",
         "-t 12 -c:v libx264 -preset ultrafast -b:v 4M -minrate 4M -maxrate 4M -bufsize 2M -x264-params "
         "nal-hrd=cbr "
         "-g 25 -c:a ac3 -b:a 192k -f mpegts",
         "src.ts", "--pmt --mkvmerge", 0, 1, 2u << 20, 1u << 20},
    };
    for (const HoleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = freshWorkDir() / fs::path(c.file).stem();
        fs::create_directories(dir / "out");
        ASSERT_RUNS(dir, kFfmpeg + " " + kCifVideo + " " + kTone + " " + c.make + " " + c.file);
        Bytes holed = readFile(dir / c.file);
        ASSERT_GT(holed.size(), c.holeAt + c.holeBytes + (1u << 20));
        std::fill(holed.begin() + static_cast<std::ptrdiff_t>(c.holeAt),
                  holed.begin() + static_cast<std::ptrdiff_t>(c.holeAt + c.holeBytes), 0);
        writeFile(dir / ("holed" + fs::path(c.file).extension().string()), holed);
        const std::string holedName = "holed" + fs::path(c.file).extension().string();
        const CommandResult ours =
            run(std::string(TOLLVIK_DEMUX) + " " + c.options + " " + holedName + " out/H", dir);
        ASSERT_EQ(ours.status, 0) << ours.err;
        // The report names the hole in every stream it cost time.
        EXPECT_NE(ours.err.find("timeline:\n"), std::string::npos) << ours.err;
        // In a program stream of 2048-byte packs the hole is the junk, to the byte.
        if (fs::path(c.file).extension() == ".vob") {
            const std::string range = "source bytes " + std::to_string(c.holeAt) + "-" +
                                      std::to_string(c.holeAt + c.holeBytes) + "\n";
            EXPECT_NE(ours.err.find(range), std::string::npos) << ours.err;
        }
        ASSERT_RUNS(dir, "mkvmerge -q @out/H.mkvmerge.json || test $? -eq 1");  // 1: warnings only

        const std::vector<ProbedPacket> source = probe(dir / c.file, dir);
        const std::vector<ProbedPacket> sourceVideo = ofStream(source, c.videoIndex);
        const std::vector<ProbedPacket> sourceAudio = ofStream(source, c.audioIndex);
        ASSERT_FALSE(sourceVideo.empty());
        const double zero = sourceVideo.front().time;
        const auto holeEnd = static_cast<long long>(c.holeAt + c.holeBytes);
        // The source's first key frame and first audio packet that begin after the hole.
        double videoAfter = -1;
        for (const ProbedPacket& p : source)
            if (p.stream == c.videoIndex && p.key && p.pos >= holeEnd) {
                videoAfter = p.time - zero;
                break;
            }
        double audioAfter = -1;
        for (const ProbedPacket& p : source)
            if (p.stream == c.audioIndex && p.pos >= holeEnd) {
                audioAfter = p.time - zero;
                break;
            }
        double audioBefore = -1;  // the last audio packet that ends before the hole
        for (const ProbedPacket& p : sourceAudio)
            if (p.pos >= 0 && p.pos + 4096 < static_cast<long long>(c.holeAt)) audioBefore = p.time - zero;
        ASSERT_GT(videoAfter, 0);
        ASSERT_GT(audioAfter, 0);

        const std::vector<ProbedPacket> mkv = probe(dir / "out" / "H.mkv", dir);
        const std::vector<ProbedPacket> video = ofStream(mkv, 0);
        const std::vector<ProbedPacket> audio = ofStream(mkv, 1);
        ASSERT_FALSE(video.empty());
        ASSERT_FALSE(audio.empty());
        // In mkvmerge's file the first packet after the longest pause of each track.
        const auto afterPause = [](const std::vector<ProbedPacket>& packets, bool keyOnly) {
            double best = 0;
            double at = -1;
            double previous = -1;
            for (const ProbedPacket& p : packets) {
                if (keyOnly && !p.key) continue;
                if (previous >= 0 && p.time - previous > best) {
                    best = p.time - previous;
                    at = p.time;
                }
                previous = p.time;
            }
            return at;
        };
        const double mkvVideoStart = video.front().time;
        EXPECT_NEAR(afterPause(video, true) - mkvVideoStart, videoAfter, 0.040);
        EXPECT_NEAR(afterPause(audio, false) - mkvVideoStart, audioAfter, 0.001);
        // Nothing of the audio plays in the hole.
        for (const ProbedPacket& p : audio) {
            const double t = p.time - mkvVideoStart;
            EXPECT_FALSE(t > audioBefore + 0.1 && t < audioAfter - 0.001)
                << "audio at " << t << " s, in the hole";
        }
    }
}

}  // namespace
