#include "output/stream_sinks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "byte_difference.h"
#include "files.h"
#include "fixtures.h"

using fixtures::Bytes;
using tollvik::StreamKey;
using tollvik::StreamSinkTable;

namespace {

constexpr std::size_t kBlock = 0x100000;

struct Table {
    fixtures::TempDir dir;
    StreamSinkTable sinks;
    Table() {
        sinks.reset();
        EXPECT_EQ(sinks.setBaseName(dir.file("Out").c_str()), 0);
    }
    std::string name(const char* suffix) const { return dir.file(std::string("Out_") + suffix); }
};

}  // namespace

TEST(StreamSinkNames, ExtensionsAtTheRangeEdges) {
    const std::pair<StreamKey, const char*> cases[] = {
        {0x0C0, "m2a"}, {0x0E0, "m2v"}, {0x0C1, "mpg"}, {0x0BD, "mpg"}, {0x0E1, "mpg"}, {0x000, "mpg"},
        {0x180, "ac3"}, {0x187, "ac3"}, {0x188, "dts"}, {0x18F, "dts"}, {0x190, "mpg"}, {0x17F, "mpg"},
        {0x1A0, "pcm"}, {0x1AF, "pcm"}, {0x19F, "mpg"}, {0x1B0, "mpg"}, {0x1C0, "mpg"}, {0x1E0, "mpg"},
    };
    for (const auto& [key, extension] : cases)
        EXPECT_STREQ(StreamSinkTable::extensionFor(key), extension) << std::hex << key;
}

TEST(StreamSinkNames, KeysPrintInLowercaseHexWithAtLeastTwoDigits) {
    StreamSinkTable sinks;
    ASSERT_EQ(sinks.setBaseName("Out"), 0);
    EXPECT_EQ(sinks.fileNameFor(0xE0), "Out_e0.m2v");
    EXPECT_EQ(sinks.fileNameFor(0x1A0), "Out_1a0.pcm");
    EXPECT_EQ(sinks.fileNameFor(0x05), "Out_05.mpg");
}

TEST(StreamSinkNames, BaseNamesAbove255CharactersAreRefused) {
    StreamSinkTable sinks;
    const std::string longest(255, 'a');
    ASSERT_EQ(sinks.setBaseName(longest.c_str()), 0);
    EXPECT_EQ(sinks.fileNameFor(0x1A0), longest + "_1a0.pcm");
    EXPECT_EQ(sinks.setBaseName(std::string(256, 'b').c_str()), -1);
    EXPECT_EQ(std::string(sinks.baseName), longest);
}

TEST(StreamSinkDrops, VideoOffDropsOnlyKeyE0AndSubstreamKeysBelow180AreRefused) {
    Table t;
    t.sinks.setVideoDisabled(1);
    EXPECT_EQ(t.sinks.putByte(0xE0, 1), 0);
    EXPECT_EQ(t.sinks.putByte(0xE1, 2), 0);
    EXPECT_EQ(t.sinks.putByte(0x120, 3), -1);
    EXPECT_EQ(t.sinks.putByte(0x17F, 3), -1);
    EXPECT_EQ(t.sinks.putByte(0x100, 3), -1);
    const Bytes bytes = {4, 5};
    EXPECT_EQ(t.sinks.putBytes(0xE0, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(t.sinks.putBytes(0x13F, bytes.data(), bytes.size()), -1);
    t.sinks.closeAll();
    EXPECT_EQ(t.dir.list(), std::vector<std::string>{"Out_e1.mpg"});
    EXPECT_FALSE(t.sinks.outputFailed) << "dropped keys are not failures";

    t.sinks.reset();
    t.sinks.setVideoDisabled(0);
    EXPECT_EQ(t.sinks.putByte(0xE0, 9), 0);
    t.sinks.closeAll();
    EXPECT_EQ(fixtures::readFile(t.name("e0.m2v")), Bytes{9});
}

// Whole 1 MiB blocks are written as they fill; the rest when the slot closes.
class StreamSinkSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StreamSinkSizes, EveryByteReachesTheFileThroughBothPaths) {
    const std::size_t n = GetParam();
    const Bytes bytes = fixtures::counting(n);
    Table t;
    for (std::uint8_t byte : bytes) ASSERT_EQ(t.sinks.putByte(0xC0, byte), 0);
    // The run path: the same bytes in uneven runs, and zeros.
    std::size_t at = 0;
    for (std::size_t run = 1; at < n; run = run * 3 + 1) {
        const std::size_t take = std::min(run, n - at);
        ASSERT_EQ(t.sinks.putBytes(0x180, bytes.data() + at, take), 0);
        at += take;
    }
    ASSERT_EQ(t.sinks.putZeros(0x188, n), 0);
    if (n % kBlock == 0) {
        EXPECT_EQ(t.sinks.sinks[0xC0].fillIndex, -1) << "a full buffer is written at once";
        EXPECT_EQ(std::filesystem::file_size(t.name("c0.m2a")), n);
    }
    t.sinks.closeAll();
    EXPECT_EQ(fixtures::describeDifference(bytes, fixtures::readFile(t.name("c0.m2a"))), "");
    EXPECT_EQ(fixtures::describeDifference(bytes, fixtures::readFile(t.name("180.ac3"))), "");
    EXPECT_EQ(fixtures::readFile(t.name("188.dts")), Bytes(n, 0));
    EXPECT_EQ(t.sinks.sinks[0xC0].outFile, nullptr);
    EXPECT_FALSE(t.sinks.sinks[0xC0].buffer);
}

INSTANTIATE_TEST_SUITE_P(BufferEdges, StreamSinkSizes,
                         ::testing::Values(1, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 7));

TEST(StreamSinkFiles, NoFileForAKeyWithoutAcceptedBytesAndCloseAllOnAnEmptyTable) {
    Table t;
    t.sinks.closeAll();
    EXPECT_TRUE(t.dir.list().empty());
    EXPECT_EQ(t.sinks.putBytes(0xC0, nullptr, 0), 0);
    t.sinks.closeAll();
    EXPECT_TRUE(t.dir.list().empty());
}

TEST(StreamSinkFiles, ClosedInAscendingKeyOrder) {
    Table t;
    std::vector<std::string> opened;
    t.sinks.outputObserverContext = &opened;
    t.sinks.outputObserver = [](void* context, const char* name) {
        static_cast<std::vector<std::string>*>(context)->push_back(name);
    };
    for (StreamKey key : {0x1A0u, 0xE0u, 0x180u, 0xC0u}) t.sinks.putByte(key, 1);
    EXPECT_EQ(opened.size(), 4u);
    // Each close leaves the slot empty: ascending order means a slot below an
    // open one is never still open once a higher one has closed.
    std::vector<StreamKey> closedOrder;
    for (StreamKey key = 0; key < 512; ++key) {
        if (t.sinks.sinks[key].outFile == nullptr) continue;
        t.sinks.closeStream(key);
        closedOrder.push_back(key);
    }
    EXPECT_EQ(closedOrder, (std::vector<StreamKey>{0xC0, 0xE0, 0x180, 0x1A0}));
}

TEST(StreamSinkFailures, AKeyWhoseFileCannotBeCreatedFailsWhileOthersAreWritten) {
    Table t;
    // A directory stands where the file for 0xC0 would be created.
    std::filesystem::create_directory(t.name("c0.m2a"));
    EXPECT_EQ(t.sinks.putByte(0xC0, 1), -1);
    EXPECT_EQ(t.sinks.putByte(0xC0, 2), -1);
    EXPECT_EQ(t.sinks.putByte(0xE0, 3), 0);
    EXPECT_TRUE(t.sinks.outputFailed);
    t.sinks.closeAll();
    EXPECT_EQ(fixtures::readFile(t.name("e0.m2v")), Bytes{3});
    EXPECT_TRUE(std::filesystem::is_directory(t.name("c0.m2a")));
}

TEST(StreamSinkFailures, ResetReleasesSlotsLeftOpenWithoutWritingThem) {
    Table t;
    t.sinks.putByte(0xC0, 1);
    ASSERT_NE(t.sinks.sinks[0xC0].outFile, nullptr);
    t.sinks.outputFailed = true;
    t.sinks.reset();
    EXPECT_EQ(t.sinks.sinks[0xC0].outFile, nullptr);
    EXPECT_FALSE(t.sinks.sinks[0xC0].buffer);
    EXPECT_EQ(t.sinks.sinks[0xC0].fillIndex, -1);
    EXPECT_FALSE(t.sinks.outputFailed);
    EXPECT_EQ(std::filesystem::file_size(t.name("c0.m2a")), 0u);
}

TEST(StreamSinkFailures, AFileRemovedBeforeItIsClosedIsAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses to remove a file that is open, so an output cannot lose its name";
#endif
    Table t;
    t.sinks.putByte(0xC0, 1);
    t.sinks.putByte(0xE0, 1);
    std::filesystem::remove(t.name("c0.m2a"));
    t.sinks.closeAll();
    EXPECT_TRUE(t.sinks.outputFailed);
    EXPECT_EQ(fixtures::readFile(t.name("e0.m2v")), Bytes{1});
}
