// Outputs that cannot be written: each is a failure of the run (exit status 1),
// and every other stream is still written whole.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
};

TEST(OutputFaults, EachFailsTheRunAndLeavesTheOtherStreamsWhole) {
    const faults::ThreeStreams streams = faults::threeStreams(6, 400);
    const std::vector<std::string> all = {"Out_180.ac3", "Out_c0.m2a", "Out_e0.m2v"};
    const OutputFault cases[] = {
        {"the output folder does not exist",
         [](const fixtures::TempDir& dir) { return dir.file("missing/Out"); }, false, all},
        {"a folder on the way is a regular file",
         [](const fixtures::TempDir& dir) {
             fixtures::writeFile(dir.file("plain"), {1});
             return dir.file("plain/Out");
         },
         false, all},
        // Root passes every permission check, so the tool runs as another user here.
        {"the output folder is read-only",
         [](const fixtures::TempDir& dir) {
             fs::create_directory(dir.file("ro"));
             fs::permissions(dir.file("ro"), fs::perms::owner_read | fs::perms::owner_exec |
                                                 fs::perms::group_read | fs::perms::group_exec |
                                                 fs::perms::others_read | fs::perms::others_exec);
             return dir.file("ro/Out");
         },
         true, all},
        {"an output name is an existing directory",
         [](const fixtures::TempDir& dir) {
             fs::create_directory(dir.file("Out_c0.m2a"));
             return dir.file("Out");
         },
         false,
         {"Out_c0.m2a"}},
        // Small streams reach the disk only when the file is closed.
        {"the disk is full for one output (a link to /dev/full)",
         [](const fixtures::TempDir& dir) {
             fs::create_symlink("/dev/full", dir.file("Out_e0.m2v"));
             return dir.file("Out");
         },
         false,
         {"Out_e0.m2v"}},
    };
    for (const OutputFault& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), streams.input);
        const std::string base = c.prepare(dir);
        const faults::CliResult r = faults::runCli({"-q", dir.file("in.vob"), base}, [&] {
            if (c.unprivileged && !faults::becomeUnprivileged()) ::_exit(126);
        });
        ASSERT_NE(r.status, 126) << "cannot run as an unprivileged user";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, faults::failureText(dir.file("in.vob")));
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
    } limits[] = {
        {"inside the second full-block write", kMiB + kMiB / 2, 1},
        {"inside the last write, when the file is closed", video.size() - 1000, 1},
        {"one byte short of the video", video.size() - 1, 1},
        {"exactly the size of the video: nothing is lost", video.size(), 0},
    };
    for (const Limit& limit : limits) {
        SCOPED_TRACE(limit.name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), streams.input);
        const faults::CliResult r = faults::runCli({"-q", dir.file("in.vob"), dir.file("Out")}, [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit fsize{limit.bytes, limit.bytes};
            if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ::_exit(126);
        });
        EXPECT_EQ(r.signal, 0) << "the tool was killed";
        EXPECT_EQ(r.status, limit.status);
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
