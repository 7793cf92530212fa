#include "output/stream_sinks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "byte_difference.h"
#include "files.h"
#include "fixtures.h"
#include "splitmix64.h"

using fixtures::Bytes;
using tollvik::SinkSlot;
using tollvik::StreamSinkTable;

namespace {

constexpr std::size_t kBlock = 0x100000;

// A sink table whose slots are the program-stream keys' (e0, c0, 180, ...),
// each given its identity the first time a test names it, as the walks do.
struct Table {
    fixtures::TempDir dir;
    StreamSinkTable sinks;
    tollvik::KeyRules rules;
    std::map<std::uint32_t, SinkSlot> slots;
    Table() {
        sinks.reset();
        EXPECT_EQ(sinks.setBaseName(dir.file("Out").c_str()), 0);
        rules.baseName = sinks.baseName;
    }
    SinkSlot at(std::uint32_t key) {
        const auto it = slots.find(key);
        if (it != slots.end()) return it->second;
        return slots[key] = sinks.addStream(tollvik::identifyKey(key, rules));
    }
    void reset() {
        sinks.reset();
        slots.clear();
    }
    std::string name(const char* suffix) const { return dir.file(std::string("Out_") + suffix); }
};

}  // namespace

TEST(StreamSinkNames, BaseNamesAbove255CharactersAreRefused) {
    StreamSinkTable sinks;
    const std::string longest(255, 'a');
    ASSERT_EQ(sinks.setBaseName(longest.c_str()), 0);
    EXPECT_EQ(sinks.setBaseName(std::string(256, 'b').c_str()), -1);
    EXPECT_EQ(std::string(sinks.baseName), longest);
}

TEST(StreamSinkDrops, SwitchedOffVideoIsDroppedQuietlyAndUnwrittenStreamsAreRefused) {
    Table t;
    t.rules.videoDisabled = true;
    EXPECT_EQ(t.sinks.putByte(t.at(0xE0), 1), 0);
    EXPECT_EQ(t.sinks.putByte(t.at(0xBD), 2), 0);
    EXPECT_EQ(t.sinks.putByte(t.at(0x120), 3), -1);
    EXPECT_EQ(t.sinks.putByte(t.at(0x17F), 3), -1);
    EXPECT_EQ(t.sinks.putByte(t.at(0x100), 3), -1);
    EXPECT_EQ(t.sinks.putByte(t.at(0xE1), 3), -1);
    const Bytes bytes = {4, 5};
    EXPECT_EQ(t.sinks.putBytes(t.at(0xE0), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(t.sinks.putBytes(t.at(0x13F), bytes.data(), bytes.size()), -1);
    EXPECT_EQ(t.sinks.putZeros(t.at(0x13F), 2), -1);
    t.sinks.closeAll();
    EXPECT_EQ(t.dir.list(), std::vector<std::string>{"Out_bd.mpg"});
    EXPECT_FALSE(t.sinks.outputFailed) << "dropped streams are not failures";

    t.reset();
    t.rules.videoDisabled = false;
    EXPECT_EQ(t.sinks.putByte(t.at(0xE0), 9), 0);
    t.sinks.closeAll();
    EXPECT_EQ(fixtures::readFile(t.name("e0.m2v")), Bytes{9});
}

TEST(StreamSinkSlots, AreNotBoundedByTheKeys) {
    // More streams than there are program-stream keys, each to a file of its own.
    Table t;
    std::vector<SinkSlot> slots;
    for (std::uint32_t i = 0; i < 600; ++i) {
        tollvik::StreamIdentity identity;
        identity.key = 0x1000 + i;
        identity.writer = tollvik::StreamWriter::Raw;
        identity.fileName = t.dir.file("s" + std::to_string(i));
        slots.push_back(t.sinks.addStream(identity));
    }
    // Each closed before the next opens: a C runtime may cap the files open at
    // once (512 on Windows), and each open slot holds a buffer.
    for (std::uint32_t i = 0; i < 600; ++i) {
        ASSERT_EQ(t.sinks.putByte(slots[i], static_cast<std::uint8_t>(i)), 0);
        t.sinks.closeStream(slots[i]);
    }
    t.sinks.closeAll();
    EXPECT_FALSE(t.sinks.outputFailed);
    ASSERT_EQ(t.sinks.created.size(), 600u);
    EXPECT_EQ(t.sinks.created[599].key, 0x1000u + 599);
    EXPECT_EQ(fixtures::readFile(t.dir.file("s599")), Bytes{599 & 0xFF});
}

// Whole 1 MiB blocks are written as they fill; the rest when the slot closes.
class StreamSinkSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StreamSinkSizes, EveryByteReachesTheFileThroughBothPaths) {
    const std::size_t n = GetParam();
    const Bytes bytes = fixtures::counting(n);
    Table t;
    for (std::uint8_t byte : bytes) ASSERT_EQ(t.sinks.putByte(t.at(0xC0), byte), 0);
    // The run path: the same bytes in uneven runs, and zeros.
    std::size_t at = 0;
    for (std::size_t run = 1; at < n; run = run * 3 + 1) {
        const std::size_t take = std::min(run, n - at);
        ASSERT_EQ(t.sinks.putBytes(t.at(0x180), bytes.data() + at, take), 0);
        at += take;
    }
    ASSERT_EQ(t.sinks.putZeros(t.at(0x188), n), 0);
    if (n % kBlock == 0) {
        EXPECT_EQ(t.sinks.sink(t.at(0xC0)).fillIndex, -1) << "a full buffer is written at once";
        EXPECT_EQ(std::filesystem::file_size(t.name("c0.m2a")), n);
    }
    t.sinks.closeAll();
    EXPECT_EQ(fixtures::describeDifference(bytes, fixtures::readFile(t.name("c0.m2a"))), "");
    EXPECT_EQ(fixtures::describeDifference(bytes, fixtures::readFile(t.name("180.ac3"))), "");
    EXPECT_EQ(fixtures::readFile(t.name("188.dts")), Bytes(n, 0));
    EXPECT_FALSE(t.sinks.sink(t.at(0xC0)).isOpen());
    EXPECT_FALSE(t.sinks.sink(t.at(0xC0)).buffer);
}

INSTANTIATE_TEST_SUITE_P(BufferEdges, StreamSinkSizes,
                         ::testing::Values(1, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 7));

TEST(StreamSinkFiles, NoFileForAKeyWithoutAcceptedBytesAndCloseAllOnAnEmptyTable) {
    Table t;
    t.sinks.closeAll();
    EXPECT_TRUE(t.dir.list().empty());
    EXPECT_EQ(t.sinks.putBytes(t.at(0xC0), nullptr, 0), 0);
    t.sinks.closeAll();
    EXPECT_TRUE(t.dir.list().empty());
}

TEST(StreamSinkFiles, CreatedInTheOrderTheirFirstBytesCameAndEachCloseEmptiesItsSlot) {
    Table t;
    std::vector<std::string> opened;
    t.sinks.outputObserverContext = &opened;
    t.sinks.outputObserver = [](void* context, const char* name) {
        static_cast<std::vector<std::string>*>(context)->push_back(name);
    };
    for (std::uint32_t key : {0x1A0u, 0xE0u, 0x180u, 0xC0u}) t.sinks.putByte(t.at(key), 1);
    EXPECT_EQ(opened, (std::vector<std::string>{t.name("1a0.pcm"), t.name("e0.m2v"), t.name("180.ac3"),
                                                t.name("c0.m2a")}));
    for (std::uint32_t key : {0xC0u, 0xE0u}) {
        t.sinks.closeStream(t.at(key));
        EXPECT_FALSE(t.sinks.sink(t.at(key)).isOpen());
    }
    EXPECT_TRUE(t.sinks.sink(t.at(0x180)).isOpen());
    t.sinks.closeAll();
    for (std::uint32_t key : {0x1A0u, 0x180u}) EXPECT_FALSE(t.sinks.sink(t.at(key)).isOpen());
    EXPECT_EQ(fixtures::readFile(t.name("1a0.pcm")), Bytes{1});
}

TEST(StreamSinkFailures, AKeyWhoseFileCannotBeCreatedFailsWhileOthersAreWritten) {
    Table t;
    // A directory stands where the file for 0xC0 would be created.
    std::filesystem::create_directory(t.name("c0.m2a"));
    EXPECT_EQ(t.sinks.putByte(t.at(0xC0), 1), -1);
    EXPECT_EQ(t.sinks.putByte(t.at(0xC0), 2), -1);
    EXPECT_EQ(t.sinks.putByte(t.at(0xE0), 3), 0);
    EXPECT_TRUE(t.sinks.outputFailed);
    t.sinks.closeAll();
    EXPECT_EQ(fixtures::readFile(t.name("e0.m2v")), Bytes{3});
    EXPECT_TRUE(std::filesystem::is_directory(t.name("c0.m2a")));
}

TEST(StreamSinkFailures, ResetReleasesSlotsLeftOpenWithoutWritingThem) {
    Table t;
    t.sinks.putByte(t.at(0xC0), 1);
    ASSERT_TRUE(t.sinks.sink(t.at(0xC0)).isOpen());
    t.sinks.outputFailed = true;
    t.reset();
    EXPECT_EQ(t.sinks.streamCount(), 0u) << "a run's slots go with it";
    EXPECT_FALSE(t.sinks.outputFailed);
    EXPECT_TRUE(t.sinks.created.empty());
    EXPECT_EQ(std::filesystem::file_size(t.name("c0.m2a")), 0u);
}

TEST(StreamSinkFailures, AFileRemovedBeforeItIsClosedIsAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses to remove a file that is open, so an output cannot lose its name";
#endif
    Table t;
    t.sinks.putByte(t.at(0xC0), 1);
    t.sinks.putByte(t.at(0xE0), 1);
    std::filesystem::remove(t.name("c0.m2a"));
    t.sinks.closeAll();
    EXPECT_TRUE(t.sinks.outputFailed);
    EXPECT_EQ(fixtures::readFile(t.name("e0.m2v")), Bytes{1});
}

TEST(StreamSinkNoOverwrite, ANameThatExistsInAnyFormIsNeitherOpenedNorFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need rights the tests do not have on Windows";
#endif
    // What stands at the name: a file, a link to a file, a link to nothing
    // (a name taken by looking first would create the link's target).
    enum class Form { File, Link, DanglingLink };
    for (const Form form : {Form::File, Form::Link, Form::DanglingLink}) {
        SCOPED_TRACE(static_cast<int>(form));
        Table t;
        t.sinks.noOverwrite = true;
        const std::string target = t.dir.file("target");
        if (form != Form::DanglingLink) fixtures::writeFile(target, Bytes{7, 7});
        if (form == Form::File)
            fixtures::writeFile(t.name("c0.m2a"), Bytes{7, 7});
        else
            std::filesystem::create_symlink(target, t.name("c0.m2a"));
        EXPECT_EQ(t.sinks.putByte(t.at(0xC0), 1), -1);
        EXPECT_EQ(t.sinks.putByte(t.at(0xE0), 2), 0);
        t.sinks.closeAll();
        EXPECT_EQ(t.sinks.failure.status, tollvik::DemuxStatus::OutputExists);
        EXPECT_EQ(t.sinks.failure.file, t.name("c0.m2a"));
        EXPECT_EQ(fixtures::readFile(t.name("e0.m2v")), Bytes{2});
        if (form == Form::DanglingLink)
            EXPECT_FALSE(fixtures::exists(target));
        else
            EXPECT_EQ(fixtures::readFile(t.name("c0.m2a")), (Bytes{7, 7}));
    }
}

TEST(StreamSinkNoOverwrite, ASubPictureStreamTakesItsIdxBeforeItsSub) {
    const std::string content = "# VobSub index file, v7\n";
    {  // An .idx that exists: the .sub is never created.
        Table t;
        t.rules.subPictures = true;
        t.sinks.noOverwrite = true;
        fixtures::writeFile(t.name("120.idx"), Bytes{7});
        EXPECT_EQ(t.sinks.putByte(t.at(0x120), 1), -1);
        EXPECT_EQ(t.sinks.failure.status, tollvik::DemuxStatus::OutputExists);
        EXPECT_EQ(t.sinks.failure.file, t.name("120.idx"));
        EXPECT_FALSE(fixtures::exists(t.name("120.sub")));
        EXPECT_EQ(fixtures::readFile(t.name("120.idx")), Bytes{7});
    }
    {  // A free one is held empty from the first byte, then gets its content.
        Table t;
        t.rules.subPictures = true;
        t.sinks.noOverwrite = true;
        ASSERT_EQ(t.sinks.putByte(t.at(0x120), 1), 0);
        EXPECT_EQ(fixtures::readFile(t.name("120.idx")), Bytes{});
        EXPECT_EQ(t.sinks.writeWholeFile(t.at(0x120), t.name("120.idx"), content), 0);
        t.sinks.closeAll();
        EXPECT_FALSE(t.sinks.outputFailed);
        EXPECT_EQ(fixtures::readFile(t.name("120.idx")), Bytes(content.begin(), content.end()));
        ASSERT_EQ(t.sinks.created.size(), 2U);
        EXPECT_EQ(t.sinks.created[1].fileName, t.name("120.idx"));
        EXPECT_EQ(t.sinks.created[1].bytes, content.size());
    }
    {  // One never written is removed with the run; the .sub stays.
        Table t;
        t.rules.subPictures = true;
        t.sinks.noOverwrite = true;
        ASSERT_EQ(t.sinks.putByte(t.at(0x120), 1), 0);
        t.sinks.closeAll();
        t.reset();
        EXPECT_FALSE(fixtures::exists(t.name("120.idx")));
        EXPECT_EQ(fixtures::readFile(t.name("120.sub")), Bytes{1});
    }
}

// Slots opened one after another while the earlier ones hold bytes: the first
// ones get 1 MiB buffers, and past the budget every buffer, the earlier ones
// cut down with the bytes they hold, keeps the sum within it; every byte still
// reaches its file in order.
TEST(StreamSinkBudget, TheBuffersStayWithinTheBudgetAndEveryByteReachesItsFile) {
    constexpr std::size_t kSlots = 300;
    const std::size_t wholeBuffers = StreamSinkTable::kBufferBudget / StreamSinkTable::kBufferSize;
    Table t;
    fixtures::SplitMix64 random{42};
    std::vector<SinkSlot> slots;
    std::vector<Bytes> expected(kSlots);
    const auto put = [&](std::size_t i, std::size_t n) {
        Bytes bytes(n);
        random.fill(bytes.data(), n);
        ASSERT_EQ(t.sinks.putBytes(slots[i], bytes.data(), n), 0);
        expected[i].insert(expected[i].end(), bytes.begin(), bytes.end());
    };
    for (std::size_t i = 0; i < kSlots; ++i) {
        tollvik::StreamIdentity identity;
        identity.key = static_cast<std::uint32_t>(0x1000 + i);
        identity.writer = tollvik::StreamWriter::Raw;
        identity.fileName = t.dir.file("s" + std::to_string(i));
        slots.push_back(t.sinks.addStream(identity));
        // The first slot holds more than the buffers it is later cut down to.
        put(i, i == 0 ? 700 * 1024 : 1 + random.next() % 5000);
        if (i > 0) put(random.next() % i, 1 + random.next() % 40000);
        const std::size_t open = i + 1;
        if (open <= wholeBuffers) {
            EXPECT_EQ(t.sinks.sink(slots[i]).lastIndex + 1, StreamSinkTable::kBufferSize) << open;
        }
        EXPECT_EQ(t.sinks.buffersOpen(), open);
        EXPECT_LE(t.sinks.bufferBytes(), StreamSinkTable::kBufferBudget) << open << " buffers";
    }
    EXPECT_GE(t.sinks.sink(slots[kSlots - 1]).lastIndex + 1, StreamSinkTable::kSmallestBuffer);
    t.sinks.closeAll();
    EXPECT_FALSE(t.sinks.outputFailed);
    EXPECT_EQ(t.sinks.buffersOpen(), 0u);
    EXPECT_EQ(t.sinks.bufferBytes(), 0u);
    for (std::size_t i = 0; i < kSlots; ++i)
        EXPECT_EQ(fixtures::describeDifference(expected[i],
                                               fixtures::readFile(t.dir.file("s" + std::to_string(i)))),
                  "")
            << "slot " << i;
}

// A stream's joins (startPart) make at most 256 files: the next part cuts
// it off, counting the bytes it drops from then on, while the other streams
// are written on; the failure counts the stream cut off first.
TEST(StreamSinkBounds, JoinsEndAtThe256thPartAndTheFirstStreamCutOffIsTheFailure) {
    Table t;
    const SinkSlot video = t.at(0xE0), audio = t.at(0xC0);
    std::vector<Bytes> parts;
    Bytes audioBytes;
    for (std::uint64_t part = 1; part <= 260; ++part) {
        if (part > 1) t.sinks.startPart(video, 1000 * part);
        parts.push_back(fixtures::counting(3 + part % 5, static_cast<std::uint8_t>(part)));
        t.sinks.putBytes(video, parts.back().data(), parts.back().size());
        if (part == 258) t.sinks.putZeros(video, 7);
        audioBytes.push_back(static_cast<std::uint8_t>(part));
        t.sinks.putByte(audio, audioBytes.back());
    }
    // A second stream cut off later leaves the failure as it is.
    t.sinks.cutOff(audio, tollvik::DemuxStatus::SubPicturesTooLarge, 5);
    t.sinks.putByte(audio, 0);
    t.sinks.closeAll();

    std::uint64_t dropped = 7;
    for (std::size_t i = 256; i < parts.size(); ++i) dropped += parts[i].size();
    EXPECT_EQ(t.sinks.failure.status, tollvik::DemuxStatus::TooManyParts);
    EXPECT_EQ(t.sinks.failure.file, t.name("e0.m2v"));
    EXPECT_EQ(t.sinks.failure.offset, 257000u);
    EXPECT_EQ(t.sinks.failure.expected, dropped);
    EXPECT_EQ(t.sinks.sink(video).cutOff.bytes, dropped);
    EXPECT_EQ(t.sinks.sink(audio).cutOff.bytes, 1u);
    EXPECT_EQ(t.sinks.created.size(), 257u);  // 256 parts and the audio
    for (std::size_t i = 0; i < 256; ++i) {
        const std::string name =
            i == 0 ? t.name("e0.m2v") : t.name(("e0-" + std::to_string(i + 1) + ".m2v").c_str());
        EXPECT_EQ(fixtures::describeDifference(parts[i], fixtures::readFile(name)), "") << name;
    }
    EXPECT_FALSE(std::filesystem::exists(t.name("e0-257.m2v")));
    EXPECT_EQ(fixtures::readFile(t.name("c0.m2a")), audioBytes);
}
