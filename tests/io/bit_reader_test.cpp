/*
 * Checks BitReader against files whose bytes the tests know, comparing reads, skips and peeks with
 * the same bytes kept in memory. Most cases sit on or near the edge of a block of kBlock bytes,
 * where the reader has to fetch more of the file without losing or repeating a byte. Reads past
 * the end give zeros, whereas a peek that cannot be met in full gives 0 as a whole. The later
 * tests cover the progress callback and, outside Windows, a stop flag raised while a pipe is
 * silent.
 */
#include "io/bit_reader.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include "files.h"
#include "fixtures.h"

using fixtures::Bytes;
using tollvik::BitReader;

namespace {

// The tests count on this being the amount the reader loads at a time. With another size the edge
// cases would miss the edges, and the progress test, which expects reports at kBlock and 2 *
// kBlock, would fail.
constexpr std::size_t kBlock = 0x100000;

// A file of n bytes whose byte i is a function of i, different across blocks.
Bytes patterned(std::size_t n) {
    Bytes bytes(n);
    // The block term makes a repeated or swapped block visible: byte 0 is 3, while byte kBlock is
    // 0 + 13 + 3 = 16. As 7 is odd, 256 consecutive bytes within a block are all different.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / kBlock * 13 + 3) & 0xFF);
    return bytes;
}

// dir must stay declared before path: members are initialized in declaration order, and path is
// built from dir.
struct ReaderFile {
    fixtures::TempDir dir;
    std::string path;
    explicit ReaderFile(const Bytes& bytes) : path(dir.file("source.bin")) {
        fixtures::writeFile(path, bytes);
    }
};

}  // namespace

TEST(BitReaderOpen, FailsForMissingAndEmptyFilesAndStaysClosed) {
    fixtures::TempDir dir;
    BitReader reader;
    EXPECT_EQ(reader.open(dir.file("missing").c_str()), -1);
    EXPECT_FALSE(reader.isOpen());
    fixtures::writeFile(dir.file("empty"), {});
    EXPECT_EQ(reader.open(dir.file("empty").c_str()), -1);
    EXPECT_FALSE(reader.isOpen());
    // A reader without a source counts as at its end, so a loop that runs until atEnd stops at
    // once after a failed open.
    EXPECT_EQ(reader.atEnd(), 1);
}

TEST(BitReaderOpen, ReopeningClosesThePreviousSourceAndStartsOver) {
    ReaderFile a(Bytes{0x11, 0x22});
    ReaderFile b(Bytes{0x33});
    BitReader reader;
    ASSERT_EQ(reader.open(a.path.c_str()), 0);
    // Leaves the reader in the middle of a byte. If that offset outlived the second open, the 8
    // bits read next would begin at the low nibble of 0x33 and not give 0x33.
    EXPECT_EQ(reader.readBits(4), 0x1u);
    ASSERT_EQ(reader.open(b.path.c_str()), 0);
    EXPECT_EQ(reader.readBits(8), 0x33u);
    EXPECT_EQ(reader.atEnd(), 1);
    reader.close();
    reader.close();  // harmless
    EXPECT_FALSE(reader.isOpen());
}

// Every byte is delivered once, in order, and atEnd turns on with the last one,
// whatever the file's length relative to the block size.
class BitReaderLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BitReaderLength, BytePathDeliversEveryByteOnceThenZeros) {
    const Bytes bytes = patterned(GetParam());
    ReaderFile file(bytes);
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(reader.atEnd(), 0) << "ended early at byte " << i;
        ASSERT_EQ(reader.readBits(8), bytes[i]) << "byte " << i;
    }
    EXPECT_EQ(reader.atEnd(), 1);
    EXPECT_EQ(reader.position(), bytes.size());
    // Reading on past the end is allowed at these widths and yields zeros; the position is checked
    // before this, at exactly the file's size.
    EXPECT_EQ(reader.readBits(32), 0u);
    EXPECT_EQ(reader.readBits(12), 0u);
    EXPECT_EQ(reader.readBit(), 0);
    EXPECT_EQ(reader.peekBits(8), 0u);
}

TEST_P(BitReaderLength, SkipsCrossBlocksAndEndExactlyOnTheLastByte) {
    const Bytes bytes = patterned(GetParam());
    ReaderFile file(bytes);
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    // Skip to the last byte in uneven strides, then read it.
    std::size_t at = 0;
    // Needs a file of at least one byte. For length 1 this is 0, so the loop below does not run
    // and the first byte is also the last.
    const std::size_t last = bytes.size() - 1;
    while (at < last) {
        // 65537 does not divide the block size, so a long skip starts inside one block and ends in
        // the next: in the two-block file the 16th goes from 983055 to 1048592, 16 bytes past the
        // edge.
        const std::size_t stride = std::min<std::size_t>(last - at, 65537);
        reader.skipBytes(static_cast<int>(stride));
        at += stride;
    }
    ASSERT_EQ(reader.atEnd(), 0);
    EXPECT_EQ(reader.readBits(8), bytes[last]);
    EXPECT_EQ(reader.atEnd(), 1);
}

TEST_P(BitReaderLength, ThirtyTwoBitReadsAcrossTheEndFillWithZeros) {
    const Bytes bytes = patterned(GetParam());
    ReaderFile file(bytes);
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    // Between 1 and 4 bytes are left for the 32-bit read. A length of kBlock + 3 leaves 3, which
    // land in the high bytes with a zero below them; a multiple of 4 leaves 4, and nothing is
    // filled in.
    const std::size_t tail = bytes.size() % 4 == 0 ? 4 : bytes.size() % 4;
    reader.skipBytes(static_cast<int>(bytes.size() - tail));
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < 4; ++i)
        expected = expected << 8 | (i < tail ? bytes[bytes.size() - tail + i] : 0u);
    EXPECT_EQ(reader.readBits(32), expected);
    EXPECT_EQ(reader.atEnd(), 1);
}

// Lengths must be at least 1, since open refuses an empty file. The others end just before, on and
// just after a block edge.
INSTANTIATE_TEST_SUITE_P(BlockEdges, BitReaderLength,
                         ::testing::Values(1, 2, kBlock - 1, kBlock, kBlock + 1, kBlock + 3, 2 * kBlock));

// With a length of exactly one block no short block follows to reveal the end, so atEnd has to
// turn on with the last byte itself.
TEST(BitReaderBlockEnd, FullLastBlockEndsWhenItsLastByteIsConsumed) {
    ReaderFile file(patterned(kBlock));
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    reader.skipBytes(static_cast<int>(kBlock - 1));
    EXPECT_EQ(reader.atEnd(), 0);
    reader.readBits(8);
    EXPECT_EQ(reader.atEnd(), 1);
}

// One reader takes each value whole, the other bit by bit from the same place. The start leaves 6
// bytes (48 bits) in the first block, so five items of 12 bits or more cross the edge. The longest
// run, 7 + 5 * 32 = 167 bits, still fits in the 176 bits left in the file, so no zero filling
// hides a difference.
TEST(BitReaderPaths, BitAndBytePathsAgreeAtEveryAlignment) {
    // Across a block boundary too: start a few bytes before it.
    const Bytes bytes = patterned(kBlock + 16);
    ReaderFile file(bytes);
    for (int width : {8, 12, 16, 24, 32}) {
        for (int offsetBits = 0; offsetBits < 8; ++offsetBits) {
            BitReader whole;
            BitReader single;
            ASSERT_EQ(whole.open(file.path.c_str()), 0);
            ASSERT_EQ(single.open(file.path.c_str()), 0);
            whole.skipBytes(static_cast<int>(kBlock - 6));
            single.skipBytes(static_cast<int>(kBlock - 6));
            whole.readBits(offsetBits);
            single.readBits(offsetBits);
            for (int item = 0; item < 5; ++item) {
                std::uint32_t bitByBit = 0;
                for (int i = 0; i < width; ++i)
                    bitByBit = bitByBit << 1 | static_cast<std::uint32_t>(single.readBit());
                ASSERT_EQ(whole.readBits(width), bitByBit) << "width " << width << " offset " << offsetBits;
            }
            // Equal values are not enough: both ways of reading must also leave the same cursor,
            // or a later read would drift.
            EXPECT_EQ(whole.bytePos, single.bytePos);
            EXPECT_EQ(whole.bitIndex, single.bitIndex);
        }
    }
}

TEST(BitReaderPaths, NonPositiveCountsReadAndSkipNothing) {
    ReaderFile file(Bytes{0xAB, 0xCD});
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    EXPECT_EQ(reader.readBits(0), 0u);
    EXPECT_EQ(reader.readBits(-3), 0u);
    EXPECT_EQ(reader.peekBits(0), 0u);
    reader.skipBytes(0);
    reader.skipBytes(-5);
    EXPECT_EQ(reader.readBits(16), 0xABCDu);
}

TEST(BitReaderPaths, UnalignedSkipKeepsTheBitOffset) {
    ReaderFile file(Bytes{0xF0, 0x12, 0x34, 0x56});
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    EXPECT_EQ(reader.readBits(4), 0xFu);
    reader.skipBytes(2);  // 0x0 1 2 3 skipped: next is the low nibble of 0x34
    EXPECT_EQ(reader.readBits(12), 0x456u);
    EXPECT_EQ(reader.atEnd(), 1);
}

TEST(BitReaderPeek, PeekConsumesNothingAndMatchesTheFollowingRead) {
    ReaderFile file(Bytes{0x00, 0x00, 0x01, 0xBA, 0x44});
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    EXPECT_EQ(reader.peekBits(32), 0x000001BAu);
    EXPECT_EQ(reader.peekBits(2), 0u);
    reader.readBits(3);
    EXPECT_EQ(reader.peekBits(7), 0u);  // bits 3..9
    // After 3 bits, 29 remain of the first four bytes. The mask keeps those 29; the three bits
    // dropped were zeros, so the value is still 0x1BA.
    EXPECT_EQ(reader.peekBits(29), 0x000001BAu & 0x1FFFFFFFu);
    EXPECT_EQ(reader.readBits(29), 0x000001BAu & 0x1FFFFFFFu);
}

TEST(BitReaderPeek, LastBitsOfTheInputAndOneBitMore) {
    ReaderFile file(Bytes{0x9C});
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    EXPECT_EQ(reader.peekBits(8), 0x9Cu);
    EXPECT_EQ(reader.peekBits(9), 0u);  // the whole peek is 0, not the bits gathered
    // The peek that failed must not have consumed the 8 bits it could see.
    EXPECT_EQ(reader.readBits(8), 0x9Cu);
}

// Peeks that straddle the end of a full block look at the file's next bytes
// and leave the file where it was: every byte is still read exactly once.
class BitReaderPeekAcrossBlock : public ::testing::TestWithParam<int> {};

TEST_P(BitReaderPeekAcrossBlock, PeekThenReadGiveTheSameValueAndLoseNoByte) {
    const Bytes bytes = patterned(kBlock + 64);
    ReaderFile file(bytes);
    // With 1, three of the four bytes come from the next block; with 4, the peek ends exactly on
    // the block's last byte.
    const int before = GetParam();  // bytes of the peek that lie in the first block
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    reader.skipBytes(static_cast<int>(kBlock) - before);
    std::uint32_t expected = 0;
    for (int i = 0; i < 4; ++i)
        expected =
            expected << 8 | bytes[kBlock - static_cast<std::size_t>(before) + static_cast<std::size_t>(i)];
    EXPECT_EQ(reader.peekBits(32), expected);
    // Repeated because the first peek may have had to look ahead in the file; a second one must
    // find the same bytes.
    EXPECT_EQ(reader.peekBits(32), expected);
    EXPECT_EQ(reader.readBits(32), expected);
    for (std::size_t i = kBlock - static_cast<std::size_t>(before) + 4; i < bytes.size(); ++i)
        ASSERT_EQ(reader.readBits(8), bytes[i]) << "byte " << i;
    EXPECT_EQ(reader.atEnd(), 1);
}

INSTANTIATE_TEST_SUITE_P(Straddles, BitReaderPeekAcrossBlock, ::testing::Values(1, 2, 3, 4));

TEST(BitReaderPeek, FewerThanFourBytesAfterAFullBlock) {
    const Bytes bytes = patterned(kBlock + 3);
    ReaderFile file(bytes);
    BitReader reader;
    ASSERT_EQ(reader.open(file.path.c_str()), 0);
    reader.skipBytes(static_cast<int>(kBlock - 1));
    EXPECT_EQ(reader.peekBits(8), bytes[kBlock - 1]);  // ends on the block's last bit
    // A 0 here does not mean zeros in the data: the two bytes are 0xFC and 0x10, and the loop
    // below still reads them.
    EXPECT_EQ(reader.peekBits(16), 0u);                // needs a byte beyond: the window cannot be filled
    for (std::size_t i = kBlock - 1; i < bytes.size(); ++i) ASSERT_EQ(reader.readBits(8), bytes[i]);
    EXPECT_EQ(reader.atEnd(), 1);
}

TEST(BitReaderProgress, ObserverHearsOncePerBlock) {
    ReaderFile file(patterned(2 * kBlock + 5));
    BitReader reader;
    std::vector<std::uint64_t> seen;
    tollvik::ReadWatch watch;
    watch.observerContext = &seen;
    // The lambda captures nothing, so the vector reaches it through observerContext.
    watch.observer = [](void* context, std::uint64_t bytesRead, std::uint64_t total) {
        EXPECT_EQ(total, 2 * kBlock + 5);
        static_cast<std::vector<std::uint64_t>*>(context)->push_back(bytesRead);
    };
    ASSERT_EQ(reader.open(file.path.c_str(), watch), 0);
    reader.skipBytes(static_cast<int>(2 * kBlock + 5));
    // The reports are running totals, not block sizes, and the short last block of 5 bytes gets
    // its own.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{kBlock, 2 * kBlock, 2 * kBlock + 5}));
}

#ifndef _WIN32  // no FIFOs on Windows
// No signal here: the flag is set by another thread while the reader waits in
// the pipe for bytes that never come, so only the wait's own timeout sees it.
TEST(BitReaderStop, AFlagSetWhileAPipeWaitsEndsTheSourceWithTheBytesRead) {
    fixtures::TempDir dir;
    const std::string fifo = dir.file("pipe.bin");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fixtures::writeFile(dir.file("next.bin"), patterned(100));  // must not be read
    const Bytes sent = patterned(1000);
    volatile std::sig_atomic_t stop = 0;
    std::atomic<bool> done{false};
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::rep> stopAt{0};
    // The writer needs its own thread: opening a FIFO for writing blocks until the other end is
    // opened for reading.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (::write(fd, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size())) {
            // Gives the reader time to take the 1000 bytes and settle into waiting for more.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Stored before the flag is raised, so that an open which ends because of the flag
            // finds the time already set.
            stopAt = Clock::now().time_since_epoch().count();
            stop = 1;
        }
        // Open and sending nothing, for 5 s at most: a reader that does not
        // see the flag then meets the end of the pipe instead of hanging.
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    });
    BitReader reader;
    tollvik::ReadWatch watch;
    watch.stopRequested = &stop;
    // The wait happens inside open, since 1000 bytes do not fill a block. It returns 0 even when
    // stopped, and the interruption shows in the reader's fields.
    const int opened = reader.open({fifo, dir.file("next.bin")}, watch);
    const Clock::duration took = Clock::now().time_since_epoch() - Clock::duration(stopAt.load());
    // Releases the writer from its 5 s loop. The join must come before the first ASSERT, which
    // returns from the test on failure: destroying a thread still joinable ends the program.
    done = true;
    writer.join();
    ASSERT_EQ(opened, 0);
    // Well under the writer's 5 s, so a reader that only stopped at the end of the pipe would fail
    // here.
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(reader.interrupted);
    EXPECT_FALSE(reader.readFailed);
    EXPECT_FALSE(reader.reachedEnd);
    EXPECT_EQ(reader.files[0].bytesRead, sent.size());
    EXPECT_EQ(reader.files[1].bytesRead, 0u);
    // One byte more than was sent, so that the returned count shows where the data stops; the
    // spare byte is dropped before comparing.
    Bytes got(sent.size() + 1);
    EXPECT_EQ(reader.readBytes(got.data(), got.size()), sent.size());
    got.pop_back();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(reader.atEnd(), 1);
    EXPECT_EQ(reader.position(), sent.size());
}
#endif
