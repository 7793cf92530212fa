// What Windows makes easy to get wrong, run on every platform: sources and
// outputs opened in binary mode, UTF-8 names outside the ANSI code page, and
// sources past 4 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demux_run.h"
#include "files.h"
#include "run_helpers.h"

using fixtures::Bytes;
using fixtures::counting;
using fixtures::operator+;

namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Files named through std::filesystem::path, which takes wide names on Windows.
void writeAt(const std::filesystem::path& path, const Bytes& bytes, std::ios::openmode mode = {}) {
    std::ofstream out(path, std::ios::binary | mode);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out) << utf8(path);
}

Bytes readAt(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << utf8(path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Text mode would end the source at 0x1A (Ctrl-Z), turn \r\n into \n on reading
// and \n into \r\n on writing.
TEST(WindowsFiles, ControlZAndLineEndsAreReadAndWrittenExactly) {
    const Bytes first = Bytes{'\r', '\n', 0x1A, 'a', '\n', '\r', 0x1A, 0x1A, '\r', '\n'} + counting(300);
    const Bytes second = Bytes{'\n', '\n', 0x1A} + counting(200, 7) + Bytes{'\r'};
    const Bytes junk = {0x1A, '\r', '\n', 0x1A};
    const Bytes input =
        junk + fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = first}.build() +
        fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = second}.build();

    const fixtures::DemuxResult run = fixtures::demuxBytes(input);
    fixtures::expectOutputs(run, 0, {{"Out_c0.m2a", first + second}});
}

TEST(WindowsFiles, NonAsciiSourceFolderAndBaseNamesRoundTrip) {
    fixtures::TempDir dir;
    const std::filesystem::path folder = dir.path() / u8"Mappe_Ж";
    std::filesystem::create_directory(folder);
    const std::filesystem::path source = folder / u8"Prøve_ДВД.vob";
    const Bytes payload = counting(1000);
    writeAt(source, fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = payload}.build());

    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    std::vector<std::string> created;
    sinks.outputObserver = [](void* context, const char* name) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
    };
    sinks.outputObserverContext = &created;
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, utf8(source).c_str(), utf8(folder / u8"Ut_ø").c_str()), 0);

    const std::filesystem::path output = folder / u8"Ut_ø_c0.m2a";
    EXPECT_EQ(created, std::vector<std::string>{utf8(output)});
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{reinterpret_cast<const char*>(u8"Prøve_ДВД.vob"),
                                               reinterpret_cast<const char*>(u8"Ut_ø_c0.m2a")}));
    EXPECT_EQ(fixtures::describeDifference(payload, readAt(output)), "");
}

// On Windows a name that is not UTF-8 cannot become a wide path: the run must
// fail, not end the program with an exception. (POSIX names are bytes: there
// only the missing source fails.)
TEST(WindowsFiles, ANameThatIsNotUtf8FailsTheRunInsteadOfThrowing) {
    fixtures::TempDir dir;
    fixtures::writeFile(
        dir.file("in.vob"),
        fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = counting(10)}.build());
    // Joined by hand: std::filesystem would re-encode the stray bytes.
    const std::string folder = utf8(dir.path()) + "/";
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, (folder + "in\xff.vob").c_str(), (folder + "Out").c_str()),
              -1);
#ifdef _WIN32
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, (folder + "in.vob").c_str(), (folder + "Out\xff").c_str()),
              -1)
        << "the output cannot be created";
#endif
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.vob"});
}

// A sparse source of 4 GiB + 1 MiB: an MPEG-1 pack at byte 0, zeros that the
// walk drops four bytes at a time, and two packets after the 4 GiB mark. The
// audio packet's stuffing runs up to the last byte of a full block, so the
// look-ahead there reads on and seeks back at a position past 4 GiB; a seek that
// failed would end the stuffing early and fail the walk or shift the payload.
// The walk over 4 GiB takes about 17 s in an optimised build (minutes under the
// sanitizers), so it runs when TOLLVIK_LARGE_TESTS is set: the default test
// preset (ctest --preset default, and so scripts/test) sets it, and
// scripts/windows --test sets it under wine.
TEST(LargeFile, ASourcePastFourGibIsReadToItsEnd) {
    const char* enabled = std::getenv("TOLLVIK_LARGE_TESTS");
    if (enabled == nullptr || std::string(enabled) != "1") GTEST_SKIP() << "set TOLLVIK_LARGE_TESTS=1 to run";
    constexpr std::uint64_t kBlock = tollvik::BitReader::kBlockSize;
    constexpr std::uint64_t kTail =
        (std::uint64_t{1} << 32) + kBlock - 16;  // stuffing ends at 4 GiB + 1 MiB - 1
    const fixtures::Mpeg1Pes audio{.streamId = 0xC0, .stuffing = 10, .payload = counting(2000)};
    const fixtures::Mpeg1Pes video{
        .streamId = 0xE0, .timestamps = fixtures::Mpeg1Pes::PtsDts, .payload = counting(1000, 9)};
    const Bytes tail = audio.build() + video.build();

    fixtures::TempDir dir;
    const std::filesystem::path source = dir.path() / "large.mpg";
    // A pack and a padding packet after it (a pack is a signature only where
    // a start code follows it), 24 bytes as the walk's junk steps are 4, then
    // a hole, no disk space.
    const Bytes padding = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    writeAt(source, fixtures::mpeg1Pack() + padding);
    std::filesystem::resize_file(source, kTail);
    writeAt(source, tail, std::ios::app);
    const std::uint64_t size = kTail + tail.size();
    ASSERT_EQ(std::filesystem::file_size(source), size);

    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    struct Seen {
        std::uint64_t bytesRead = 0;
        std::uint64_t totalBytes = 0;
    } seen;
    reader.observer = [](void* context, std::uint64_t bytesRead, std::uint64_t totalBytes) {
        *static_cast<Seen*>(context) = {bytesRead, totalBytes};
    };
    reader.observerContext = &seen;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tollvik::demuxWith(reader, sinks, utf8(source).c_str(), dir.file("Out").c_str()), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(seconds));
    std::printf("demuxed %llu bytes in %.1f s\n", static_cast<unsigned long long>(size), seconds);

    EXPECT_EQ(reader.position(), size);
    EXPECT_EQ(seen.bytesRead, size) << "the last block ends at the file's end";
    EXPECT_EQ(seen.totalBytes, size);
    EXPECT_EQ(fixtures::describeDifference(audio.payload, fixtures::readFile(dir.file("Out_c0.m2a"))), "");
    EXPECT_EQ(fixtures::describeDifference(video.payload, fixtures::readFile(dir.file("Out_e0.m2v"))), "");
}
