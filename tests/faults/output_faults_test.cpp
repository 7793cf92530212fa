// Outputs that cannot be written: each is a failure of the run (exit status 1),
// and every other stream is still written whole.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "byte_difference.h"
#include "fault_helpers.h"

using faults::Bytes;
using faults::Outputs;
namespace fs = std::filesystem;

namespace {

struct OutputFault {
    const char* name;
    // Sets up the folder and returns the base name to pass.
    std::function<std::string(const fixtures::TempDir&)> prepare;
    bool unprivileged;              // run the tool as an unprivileged user
    std::vector<std::string> lost;  // outputs that cannot be written; every other one must be whole
    // The cause the tool names, given the folder.
    std::function<std::string(const fixtures::TempDir&)> cause;
};

TEST(OutputFaults, EachFailsTheRunAndLeavesTheOtherStreamsWhole) {
    const faults::ThreeStreams streams = faults::threeStreams(6, 400);
    const std::vector<std::string> all = {"Out_180.ac3", "Out_c0.m2a", "Out_e0.m2v"};
    const OutputFault cases[] = {
        {"the output folder does not exist",
         [](const fixtures::TempDir& dir) { return dir.file("missing/Out"); }, false, all,
         [](const fixtures::TempDir& dir) {
             return "cannot create " + dir.file("missing/Out_e0.m2v") + ": No such file or directory";
         }},
        {"a folder on the way is a regular file",
         [](const fixtures::TempDir& dir) {
             fixtures::writeFile(dir.file("plain"), {1});
             return dir.file("plain/Out");
         },
         false, all,
         [](const fixtures::TempDir& dir) {
             return "cannot create " + dir.file("plain/Out_e0.m2v") + ": Not a directory";
         }},
        // Root passes every permission check, so the tool runs as another user here.
        {"the output folder is read-only",
         [](const fixtures::TempDir& dir) {
             fs::create_directory(dir.file("ro"));
             fs::permissions(dir.file("ro"), fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
             return dir.file("ro/Out");
         },
         true, all,
         [](const fixtures::TempDir& dir) {
             return "cannot create " + dir.file("ro/Out_e0.m2v") + ": Permission denied";
         }},
        {"an output name is an existing directory",
         [](const fixtures::TempDir& dir) {
             fs::create_directory(dir.file("Out_c0.m2a"));
             return dir.file("Out");
         },
         false,
         {"Out_c0.m2a"},
         [](const fixtures::TempDir& dir) {
             return "cannot create " + dir.file("Out_c0.m2a") + ": the name exists and is not a regular file";
         }},
        // A device is no file to write a stream into: /dev/full, say.
        {"an output name is a link to a device",
         [](const fixtures::TempDir& dir) {
             fs::create_symlink("/dev/full", dir.file("Out_e0.m2v"));
             return dir.file("Out");
         },
         false,
         {"Out_e0.m2v"},
         [](const fixtures::TempDir& dir) {
             return "cannot create " + dir.file("Out_e0.m2v") + ": the name exists and is not a regular file";
         }},
    };
    for (const OutputFault& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), streams.input);
        const std::string base = c.prepare(dir);
        if (c.unprivileged && !fixtures::nobodyCanRun(TOLLVIK_DEMUX)) {
            std::fprintf(stderr, "skipped: nobody cannot reach %s\n", TOLLVIK_DEMUX);
            continue;
        }
        const faults::ProcessResult r = fixtures::runCli({"-q", dir.file("in.vob"), base}, {.inChild = [&] {
                                                             if (c.unprivileged && !fixtures::becomeNobody())
                                                                 ::_exit(126);
                                                         }});
        ASSERT_NE(r.status, 126) << "cannot run as an unprivileged user";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, faults::failureText(dir.file("in.vob"), c.cause(dir)));
        const Outputs files = fixtures::filesIn(dir.path().string(), {"in.vob", "plain", "ro"});
        for (const std::string& name : all) {
            const bool lost = std::find(c.lost.begin(), c.lost.end(), name) != c.lost.end();
            if (lost) continue;
            ASSERT_EQ(files.count(name), 1u) << name;
            EXPECT_EQ(fixtures::describeDifference(streams.outputs.at(name), files.at(name)), "") << name;
        }
        if (c.lost == all) {
            EXPECT_TRUE(files.empty()) << "nothing is created anywhere";
            EXPECT_FALSE(fs::exists(dir.file("missing")));
            if (fs::exists(dir.file("ro"))) {
                EXPECT_TRUE(fs::is_empty(dir.file("ro")));
            }
        }
    }
}

// A file-size limit makes writes come up short in the middle of the run. The
// tool ignores SIGXFSZ (as a shell that has set the limit leaves it), so it
// goes on: the stream that hits the limit keeps exactly the bytes that fit,
// the others are whole, and the run fails. The limit only binds the video.
TEST(OutputFaults, AFileSizeLimitCutsOneStreamAndFailsTheRun) {
    constexpr std::size_t kMiB = 0x100000;
    const faults::ThreeStreams streams = faults::threeStreams(760, 2400);  // 1824000 bytes of video
    const Bytes& video = streams.outputs.at("Out_e0.m2v");
    ASSERT_GT(video.size(), kMiB + kMiB / 2);
    ASSERT_LT(streams.outputs.at("Out_c0.m2a").size(), kMiB / 2);
    struct Limit {
        const char* name;
        std::size_t bytes;
        int status;
        bool atClose;  // the write that fails is the last one, when the file is closed
    } limits[] = {
        {"inside the second full-block write", kMiB + kMiB / 2, 1, false},
        {"inside the last write, when the file is closed", video.size() - 1000, 1, true},
        {"one byte short of the video", video.size() - 1, 1, true},
        {"exactly the size of the video: nothing is lost", video.size(), 0, false},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), streams.input);
        const faults::ProcessResult r =
            fixtures::runCli({"-q", dir.file("in.vob"), dir.file("Out")}, {.inChild = [&] {
                                 ::signal(SIGXFSZ, SIG_IGN);
                                 const rlimit fsize{limit.bytes, limit.bytes};
                                 if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
                             }});
        EXPECT_EQ(r.signal, 0) << "the tool was killed";
        EXPECT_EQ(r.status, limit.status);
        const std::string written = dir.file("Out_e0.m2v");
        if (limit.status == 0)
            EXPECT_EQ(r.err, "");
        else if (limit.atClose)
            EXPECT_EQ(r.err, faults::failureText(dir.file("in.vob"),
                                                 "closing " + written + " failed: File too large"));
        else
            EXPECT_EQ(r.err, faults::failureText(dir.file("in.vob"), "writing " + written + " failed after " +
                                                                         std::to_string(limit.bytes) +
                                                                         " bytes: File too large"));
        const Outputs files = fixtures::filesIn(dir.path().string(), {"in.vob"});
        ASSERT_EQ(files.size(), 3u);
        EXPECT_EQ(files.at("Out_e0.m2v").size(), std::min(limit.bytes, video.size()));
        EXPECT_EQ(fixtures::describeDifference(
                      Bytes(video.begin(), video.begin() + static_cast<long>(files.at("Out_e0.m2v").size())),
                      files.at("Out_e0.m2v")),
                  "")
            << "what was written of the video is its beginning";
        for (const char* name : {"Out_c0.m2a", "Out_180.ac3"})
            EXPECT_EQ(fixtures::describeDifference(streams.outputs.at(name), files.at(name)), "") << name;
    }
}

// A WAV file cut by the file-size limit holds a header for the samples that
// reached it, not the placeholder for none, and the cause counts its bytes.
TEST(OutputFaults, AFileSizeLimitCutsAWavFileToTheFramesItHolds) {
    using fixtures::operator+;
    using fixtures::operator+=;
    Bytes input = fixtures::mpeg2Pack();
    Bytes samples;  // 16-bit stereo DVD LPCM, big-endian
    for (int i = 0; i < 700; ++i) {
        const Bytes payload = fixtures::counting(2048, static_cast<std::uint8_t>(i));
        input +=
            fixtures::Mpeg2Pes{.streamId = 0xBD, .payload = Bytes{0xA0, 1, 0, 4, 0x00, 0x01, 0x80} + payload}
                .build();
        samples += payload;
    }
    constexpr std::size_t kHeader = 80;
    constexpr std::size_t kLimit = kHeader + 600002;  // inside the first 1 MiB write, mid frame
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), input);
    const faults::ProcessResult r =
        fixtures::runCli({"-q", "--wav", dir.file("in.vob"), dir.file("Out")}, {.inChild = [&] {
                             ::signal(SIGXFSZ, SIG_IGN);
                             const rlimit fsize{kLimit, kLimit};
                             if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
                         }});
    EXPECT_EQ(r.signal, 0) << "the tool was killed";
    EXPECT_EQ(r.status, 1);
    const std::string wavName = dir.file("Out_1a0.wav");
    EXPECT_EQ(r.err,
              faults::failureText(dir.file("in.vob"), "writing " + wavName + " failed after " +
                                                          std::to_string(kLimit) + " bytes: File too large"));
    const Outputs files = fixtures::filesIn(dir.path().string(), {"in.vob"});
    ASSERT_EQ(files.size(), 1u);
    const Bytes& wav = files.at("Out_1a0.wav");
    ASSERT_EQ(wav.size(), kLimit);
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16) |
               static_cast<std::uint32_t>(wav[at + 3]) << 24;
    };
    EXPECT_EQ(std::string(wav.begin() + 72, wav.begin() + 76), "data");
    EXPECT_EQ(le32(76), 600000u) << "the whole frames on disk";
    EXPECT_EQ(le32(4), kHeader - 8 + 600000u);
    Bytes little(600000);
    for (std::size_t i = 0; i < little.size(); i += 2) {
        little[i] = samples[i + 1];
        little[i + 1] = samples[i];
    }
    EXPECT_EQ(
        fixtures::describeDifference(little, Bytes(wav.begin() + kHeader, wav.begin() + kHeader + 600000)),
        "")
        << "the samples are the stream's, little-endian";
}

void removeVideoWhenAudioStarts(void* context, const char* fileName) {
    const std::string name(fileName);
    if (name.size() >= 10 && name.compare(name.size() - 10, 10, "Out_c0.m2a") == 0)
        fs::remove(*static_cast<std::string*>(context));
}

// An output removed while it is written (its folder deleted, say) leaves its
// data nowhere: the run fails, and the others are whole.
TEST(OutputFaults, AnOutputRemovedWhileItIsWrittenFailsTheRun) {
    const faults::ThreeStreams streams = faults::threeStreams(3, 300);
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), streams.input);
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    std::string video = dir.file("Out_e0.m2v");
    sinks.outputObserver = removeVideoWhenAudioStarts;
    sinks.outputObserverContext = &video;
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.vob").c_str(), dir.file("Out").c_str()), -1);
    const Outputs files = fixtures::filesIn(dir.path().string(), {"in.vob"});
    EXPECT_EQ(files.count("Out_e0.m2v"), 0u);
    EXPECT_EQ(files.at("Out_c0.m2a"), streams.outputs.at("Out_c0.m2a"));
    EXPECT_EQ(files.at("Out_180.ac3"), streams.outputs.at("Out_180.ac3"));
}

}  // namespace
