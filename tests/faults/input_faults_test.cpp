// Sources that are not plain readable files, or that fail while they are read.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "byte_difference.h"
#include "fault_helpers.h"
#include "splitmix64.h"

using faults::Bytes;
using faults::Outputs;
using fixtures::operator+;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 0x100000;
// One pass over 64 MiB takes well under a second, under the sanitizers a few.
constexpr std::chrono::seconds kSlowPassLimit{120};

TEST(InputFaults, ASourceThatCannotBeReadFailsBeforeAnyOutput) {
    struct Case {
        const char* name;
        std::function<std::string(const fixtures::TempDir&)> prepare;  // returns the source's path
        bool unprivileged;
        const char* error;  // the system's text in the cause "cannot open SOURCE: ..."
    } cases[] = {
        {"a directory",
         [](const fixtures::TempDir& dir) {
             fs::create_directory(dir.file("folder.vob"));
             return dir.file("folder.vob");
         },
         false, "Is a directory"},
        // Root reads any file whatever its mode, so the tool runs as another user here.
        {"a file without read permission",
         [](const fixtures::TempDir& dir) {
             fixtures::writeFile(dir.file("locked.vob"), faults::threeStreams(2, 100).input);
             fs::permissions(dir.file("locked.vob"), fs::perms::none);
             return dir.file("locked.vob");
         },
         true, "Permission denied"},
        {"a dangling link",
         [](const fixtures::TempDir& dir) {
             fs::create_symlink(dir.file("gone.vob"), dir.file("link.vob"));
             return dir.file("link.vob");
         },
         false, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fs::permissions(dir.path(), fs::perms::all);  // the unprivileged user may write here
        const std::string source = c.prepare(dir);
        if (c.unprivileged && !fixtures::nobodyCanRun(TOLLVIK_DEMUX)) {
            std::fprintf(stderr, "skipped: nobody cannot reach %s\n", TOLLVIK_DEMUX);
            continue;
        }
        const faults::ProcessResult r = fixtures::runCli({"-q", source, dir.file("Out")}, {.inChild = [&] {
                                                             if (c.unprivileged && !fixtures::becomeNobody())
                                                                 ::_exit(126);
                                                         }});
        ASSERT_NE(r.status, 126) << "cannot run as an unprivileged user";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, faults::failureText(source, "cannot open " + source + ": " + c.error));
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("Out", 0), std::string::npos) << entry.path();
    }
}

// A program stream that begins two bytes before the end of the reader's first
// block, behind junk: detection looks over the block end there.
Bytes packAcrossTheFirstBlockEnd(Outputs& outputs) {
    const faults::ThreeStreams streams = faults::threeStreams(200, 2000);
    outputs = streams.outputs;
    return fixtures::repeat(0xFF, kBlock - 2) + streams.input;
}

// A named pipe cannot be read twice or repositioned: every byte must be taken
// once, also where the reader looks ahead over a block end.
TEST(InputFaults, ANamedPipeGivesTheSameOutputsAsAFile) {
    Outputs expected;
    const Bytes input = packAcrossTheFirstBlockEnd(expected);
    fixtures::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe.vob").c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);  // the writer sees EPIPE if the tool stops reading
    std::thread writer([&] {
        const int fd = ::open(dir.file("pipe.vob").c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    const faults::ProcessResult r = fixtures::runCli({"-q", dir.file("pipe.vob"), dir.file("Out")});
    // Unblocks the writer if the tool never opened the pipe.
    const int unblock = ::open(dir.file("pipe.vob").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) ::close(unblock);
    EXPECT_EQ(r.status, 0) << r.err;
    const Outputs files = fixtures::filesIn(dir.path().string(), {"pipe.vob"});
    ASSERT_EQ(files.size(), expected.size());
    for (const auto& [name, bytes] : expected)
        EXPECT_EQ(fixtures::describeDifference(bytes, files.at(name)), "") << name;
}

struct Hook {
    std::function<void(tollvik::BitReader&)> afterFirstBlock;
    tollvik::BitReader* reader = nullptr;
    int calls = 0;
};

void callHook(void* context, std::uint64_t, std::uint64_t) {
    auto* hook = static_cast<Hook*>(context);
    if (++hook->calls == 1) hook->afterFirstBlock(*hook->reader);
}

// Runs the engine on the file, calling `afterFirstBlock` once the first block has been read.
int demuxWithHook(const std::string& input, const std::string& base,
                  const std::function<void(tollvik::BitReader&)>& afterFirstBlock) {
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    Hook hook{afterFirstBlock, &reader};
    reader.observer = callHook;
    reader.observerContext = &hook;
    return tollvik::demuxWith(reader, sinks, input.c_str(), base.c_str());
}

// A source removed after it was opened is still read to its end.
TEST(InputFaults, ASourceRemovedAfterOpeningIsReadWhole) {
    const faults::ThreeStreams streams = faults::threeStreams(700, 2400);
    ASSERT_GT(streams.input.size(), 2 * kBlock);
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), streams.input);
    const std::string source = dir.file("in.vob");
    EXPECT_EQ(demuxWithHook(source, dir.file("Out"), [&](tollvik::BitReader&) { fs::remove(source); }), 0);
    EXPECT_EQ(fixtures::filesIn(dir.path().string()), streams.outputs);
}

ssize_t failRead(void*, char*, size_t) {
    errno = EIO;
    return -1;
}

// A read that fails after the first block (a bad sector, a lost network
// share): the input ends there, what came before is extracted as from a file
// cut at that point, and the run fails.
TEST(InputFaults, AReadErrorMidStreamKeepsWhatCameBeforeAndFailsTheRun) {
    const faults::ThreeStreams streams = faults::threeStreams(700, 2400);
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), streams.input);
    fixtures::writeFile(dir.file("cut.vob"), Bytes(streams.input.begin(), streams.input.begin() + kBlock));
    const int result = demuxWithHook(dir.file("in.vob"), dir.file("Bad"), [](tollvik::BitReader& reader) {
        // From here on the source's reads report an error.
        std::FILE*& source = reader.files[reader.current].file;
        std::fclose(source);
        cookie_io_functions_t failing{failRead, nullptr, nullptr, nullptr};
        source = ::fopencookie(nullptr, "rb", failing);
    });
    EXPECT_EQ(result, -1);
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    ASSERT_EQ(tollvik::demuxWith(reader, sinks, dir.file("cut.vob").c_str(), dir.file("Cut").c_str()), 0);
    for (const char* stream : {"_e0.m2v", "_c0.m2a", "_180.ac3"}) {
        const Bytes cut = fixtures::readFile(dir.file(std::string("Cut") + stream));
        EXPECT_EQ(
            fixtures::describeDifference(cut, fixtures::readFile(dir.file(std::string("Bad") + stream))), "")
            << stream;
    }
}

struct BlocksRead {
    int blocks = 0;
    std::uint64_t bytes = 0;  // the reader's count after the last block
    bool backwards = false;   // a block began before the end of the one before
};

void countBlock(void* context, std::uint64_t bytesRead, std::uint64_t) {
    auto* read = static_cast<BlocksRead*>(context);
    if (bytesRead <= read->bytes) read->backwards = true;
    read->bytes = bytesRead;
    ++read->blocks;
}

// 64 MiB without any signature: detection reads each block once, front to
// back, and the run fails with no output. The tool itself ends well within a
// limit that a slow pass (a rescan per byte, a block read again) would exceed
// many times over.
TEST(InputFaults, SixtyFourMebibytesWithoutASignatureAreReadOnceAndFail) {
    constexpr std::size_t kSize = 64 * kBlock;
    Bytes random(kSize);
    fixtures::SplitMix64{20240601}.fill(random.data(), random.size());
    for (std::uint8_t& byte : random)
        if (byte == 0x47 || byte == 0xBA) byte = 0x11;  // no sync byte, no pack start code
    for (const auto& [name, input] : {std::pair{"zeros", Bytes(kSize, 0x00)}, std::pair{"random", random}}) {
        SCOPED_TRACE(name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.bin"), input);

        tollvik::BitReader reader;
        tollvik::StreamSinkTable sinks;
        BlocksRead read;
        reader.observer = countBlock;
        reader.observerContext = &read;
        EXPECT_EQ(tollvik::demuxWith(reader, sinks, dir.file("in.bin").c_str(), dir.file("Out").c_str()), -1);
        EXPECT_EQ(read.blocks, 64);
        EXPECT_EQ(read.bytes, kSize);
        EXPECT_FALSE(read.backwards);

        const faults::ProcessResult r =
            fixtures::runCli({"-q", dir.file("in.bin"), dir.file("Out")}, {.timeout = kSlowPassLimit});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(fixtures::filesIn(dir.path(), {"in.bin"}).size(), 0u);
    }
}

}  // namespace
