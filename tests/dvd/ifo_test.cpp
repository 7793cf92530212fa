// The IFO reader on information files written field by field from the
// format's layout (tests/support/dvd_fixtures.h): titles, parts, cells,
// attributes, playback times, stream ids from the control words, damaged
// images with their causes, and the .BUP fallback from a folder.
#include "dvd/ifo.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dvd_fixtures.h"
#include "files.h"

namespace {

// The cause holds the phrase (gmock's HasSubstr is not in every GoogleTest build here).
::testing::AssertionResult holds(const std::string& cause, const std::string& phrase) {
    // Both texts go into the failure message, because a bare EXPECT_TRUE on a search would show no
    // more than "false".
    if (cause.find(phrase) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << cause << "\" does not say \"" << phrase << "\"";
}

using fixtures::Bytes;
using fixtures::dvd::CellRecord;
using fixtures::dvd::chainOffset;
using fixtures::dvd::ChainRecord;
using fixtures::dvd::kChainTableSector;
using fixtures::dvd::kSector;
using fixtures::dvd::kTableSector;
using fixtures::dvd::playbackTime;
using fixtures::dvd::putBe16;
using fixtures::dvd::putBe32;
using fixtures::dvd::VmgImage;
using fixtures::dvd::VtsImage;
using tollvik::dvd::AspectRatio;
using tollvik::dvd::AudioFormat;
using tollvik::dvd::ManagerIfo;
using tollvik::dvd::TitleSetIfo;

// Two chains: the first with two programs over three cells, the second one
// program over one cell; title 1 has three parts, title 2 one.
VtsImage twoTitles() {
    ChainRecord first;
    // The chain's time is the sum of its cells' times: 40 s, 30 s and 20 s with 12 frames give 1
    // min 30 s and 12 frames. Keep the two in step when a cell changes.
    first.time = playbackTime(0, 1, 30, 12);
    // Each entry is the 1-based cell its program starts at, so program 1 covers cells 1 and 2, and
    // program 2 covers cell 3. The damage cases below rely on these entries rising and staying
    // within the three cells.
    first.programs = {1, 3};
    // Sector ranges include both ends, and each cell starts right after the one before it. The
    // last one stops at 349, which is why the second chain starts at 350.
    first.cells = {
        {.firstSector = 0, .lastSector = 99, .vobId = 1, .cellId = 1, .time = playbackTime(0, 0, 40, 0)},
        {.firstSector = 100,
         .lastSector = 199,
         .vobId = 1,
         .cellId = 2,
         .time = playbackTime(0, 0, 30, 0),
         .flags = 0x0A},  // seamless, STC discontinuity
        {.firstSector = 200,
         .lastSector = 349,
         .vobId = 2,
         .cellId = 1,
         .time = playbackTime(0, 0, 20, 12),
         .flags = 0x5C},  // the first cell of an angle block, seamless, interleaved
    };
    // The top bit of a control word marks the stream as present and bits 8-10 hold its number, so
    // these two words name audio streams 0 and 1.
    first.audioControl[0] = 0x8000;
    first.audioControl[1] = 0x8100;
    first.subPictureControl[0] = 0x80000100;
    // Each entry gets its own value, so a palette read in the wrong order or from the wrong place
    // shows. Entry 0 is 0x00108080 and entry 15 is 0x001F8080; adding up to 15 to 0x10 does not
    // carry into the next byte.
    for (std::uint32_t i = 0; i < 16; ++i) first.palette[i] = 0x00108080 + (i << 16);
    // Time and programs are left at the record's defaults here.
    ChainRecord second;
    second.cells = {{.firstSector = 350, .lastSector = 400, .vobId = 3, .cellId = 1}};
    // Each pair in the titles is a program chain and a program in it, both counted from 1. Program
    // 1 of chain 2 is used twice, as part 3 of title 1 and as the single part of title 2, so a
    // reader must allow titles to share a chain.
    return VtsImage{
        .aspectField = 3,
        .audio =
            {{.coding = 0, .language = "en", .channelsField = 5},
             {.coding = 4, .language = "", .channelsField = 1, .quantizationField = 2, .frequencyField = 1}},
        .subPictureLanguages = {"de", ""},
        .chains = {first, second},
        .titles = {{{1, 1}, {1, 2}, {2, 1}}, {{2, 1}}},
    };
}

TEST(ManagerIfo, TitleTableEntries) {
    // Titles 1 and 3 lie in the same title set, so they share its start sector and differ in their
    // number within the set. Sector 120000 does not fit in 16 bits, so a reader that takes half
    // the field fails here.
    const Bytes image =
        VmgImage{
            .titleSets = 2,
            .titles =
                {{.angles = 1, .parts = 12, .titleSet = 1, .titleInSet = 1, .titleSetStartSector = 290},
                 {.angles = 3, .parts = 1, .titleSet = 2, .titleInSet = 1, .titleSetStartSector = 120000},
                 {.angles = 1, .parts = 4, .titleSet = 1, .titleInSet = 2, .titleSetStartSector = 290}}}
            .build();
    ManagerIfo manager;
    // Comparing the cause with an empty text, rather than asking for success, makes a failure
    // print the reason the parser gave.
    ASSERT_EQ(tollvik::dvd::parseManagerIfo(image, manager).what, "");
    EXPECT_EQ(manager.titleSets, 2);
    ASSERT_EQ(manager.titles.size(), 3U);
    const struct {
        int angles, parts, titleSet, titleInSet;
        std::uint32_t sector;
    } expected[] = {{1, 12, 1, 1, 290}, {3, 1, 2, 1, 120000}, {1, 4, 1, 2, 290}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(manager.titles[i].angles, expected[i].angles);
        EXPECT_EQ(manager.titles[i].parts, expected[i].parts);
        EXPECT_EQ(manager.titles[i].titleSet, expected[i].titleSet);
        EXPECT_EQ(manager.titles[i].titleInSet, expected[i].titleInSet);
        EXPECT_EQ(manager.titles[i].titleSetStartSector, expected[i].sector);
    }
}

// Reads the image of twoTitles() back and checks it against the values it was built from. The size
// checks are ASSERTs because the lines after them index into those vectors.
TEST(TitleSetIfo, ChainsCellsAndParts) {
    TitleSetIfo vts;
    ASSERT_EQ(tollvik::dvd::parseTitleSetIfo(twoTitles().build(), vts).what, "");
    ASSERT_EQ(vts.programChains.size(), 2U);
    const tollvik::dvd::ProgramChain& chain = vts.programChains[0];
    // Ticks run at 90000 a second, so a frame at 25 a second is 3600 of them: 90 s and 12 frames
    // make 8100000 + 43200 = 8143200.
    EXPECT_EQ(chain.playbackTime.ticks(), 90 * 90000 + 12 * 3600);
    EXPECT_EQ(chain.programEntryCells, (std::vector<std::uint8_t>{1, 3}));
    ASSERT_EQ(chain.cells.size(), 3U);
    // The block and flag columns come from the flags byte of each cell. 0x0A is 0x08 (seamless)
    // and 0x02 (STC discontinuity). 0x5C is 0x40 (block mode 1), 0x10 (block type 1), 0x08
    // (seamless) and 0x04 (interleaved).
    const struct {
        std::uint32_t first, last;
        int vob, cell, blockMode, blockType;
        bool seamless, interleaved, stc;
        std::uint64_t ticks;
    } cells[] = {{0, 99, 1, 1, 0, 0, false, false, false, 40 * 90000},
                 {100, 199, 1, 2, 0, 0, true, false, true, 30 * 90000},
                 {200, 349, 2, 1, 1, 1, true, true, false, 20 * 90000 + 12 * 3600}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const tollvik::dvd::Cell& cell = chain.cells[i];
        EXPECT_EQ(cell.firstSector, cells[i].first);
        EXPECT_EQ(cell.lastSector, cells[i].last);
        EXPECT_EQ(cell.vobId, cells[i].vob);
        EXPECT_EQ(cell.cellId, cells[i].cell);
        EXPECT_EQ(cell.blockMode, cells[i].blockMode);
        EXPECT_EQ(cell.blockType, cells[i].blockType);
        EXPECT_EQ(cell.seamless, cells[i].seamless);
        EXPECT_EQ(cell.interleaved, cells[i].interleaved);
        EXPECT_EQ(cell.stcDiscontinuity, cells[i].stc);
        EXPECT_EQ(cell.playbackTime.ticks(), cells[i].ticks);
    }
    EXPECT_EQ(chain.audioControl[1], 0x8100);
    // A control word that the image did not set must come out as 0, which has the present bit
    // clear.
    EXPECT_EQ(chain.audioControl[2], 0);
    EXPECT_EQ(chain.subPictureControl[0], 0x80000100u);
    EXPECT_EQ(chain.palette[0], 0x00108080u);
    EXPECT_EQ(chain.palette[15], 0x001F8080u);
    ASSERT_EQ(vts.programChains[1].cells.size(), 1U);
    EXPECT_EQ(vts.programChains[1].cells[0].firstSector, 350U);

    // The vectors are indexed from 0 but hold numbers counted from 1: titleParts[0][1] is part 2
    // of title 1, and it names program 2 of chain 1.
    ASSERT_EQ(vts.titleParts.size(), 2U);
    ASSERT_EQ(vts.titleParts[0].size(), 3U);
    EXPECT_EQ(vts.titleParts[0][1].programChain, 1);
    EXPECT_EQ(vts.titleParts[0][1].program, 2);
    EXPECT_EQ(vts.titleParts[0][2].programChain, 2);
    ASSERT_EQ(vts.titleParts[1].size(), 1U);
    EXPECT_EQ(vts.titleParts[1][0].programChain, 2);
}

TEST(TitleSetIfo, VideoAudioAndSubPictureAttributes) {
    TitleSetIfo vts;
    ASSERT_EQ(tollvik::dvd::parseTitleSetIfo(twoTitles().build(), vts).what, "");
    EXPECT_EQ(vts.aspect, AspectRatio::Wide);
    EXPECT_FALSE(vts.ntsc);
    ASSERT_EQ(vts.audio.size(), 2U);
    EXPECT_EQ(vts.audio[0].format, AudioFormat::Ac3);
    EXPECT_EQ(vts.audio[0].language, "en");
    // The channels field holds the count less one, so 5 means six channels, and 1 in the LPCM
    // stream below means two.
    EXPECT_EQ(vts.audio[0].channels, 6);
    EXPECT_EQ(vts.audio[0].quantization, 0);
    EXPECT_EQ(vts.audio[1].format, AudioFormat::Lpcm);
    EXPECT_EQ(vts.audio[1].language, "");
    EXPECT_EQ(vts.audio[1].channels, 2);
    // For LPCM, quantization field 2 stands for 24 bits and frequency field 1 for 96000 Hz.
    EXPECT_EQ(vts.audio[1].quantization, 24);
    EXPECT_EQ(vts.audio[1].sampleRate, 96000);
    ASSERT_EQ(vts.subPictures.size(), 2U);
    EXPECT_EQ(vts.subPictures[0].language, "de");
    EXPECT_EQ(vts.subPictures[1].language, "");

    // The second image is parsed into the same vts, so this also shows that a new read replaces
    // the old one: four audio streams must come out, not two and four more.
    VtsImage ntsc = twoTitles();
    ntsc.videoFormat = 0;
    ntsc.aspectField = 0;
    // Codings 6, 2 and 3 have formats of their own. Coding 5 has none, and the stream is kept as
    // Other rather than making the parse fail, so the streams after such a one would keep their
    // positions.
    ntsc.audio = {{.coding = 6}, {.coding = 2}, {.coding = 3}, {.coding = 5}};
    ASSERT_EQ(tollvik::dvd::parseTitleSetIfo(ntsc.build(), vts).what, "");
    EXPECT_TRUE(vts.ntsc);
    EXPECT_EQ(vts.aspect, AspectRatio::FourThree);
    ASSERT_EQ(vts.audio.size(), 4U);
    EXPECT_EQ(vts.audio[0].format, AudioFormat::Dts);
    EXPECT_EQ(vts.audio[1].format, AudioFormat::Mpeg1);
    EXPECT_EQ(vts.audio[2].format, AudioFormat::Mpeg2Ext);
    EXPECT_EQ(vts.audio[3].format, AudioFormat::Other);
}

TEST(PlaybackTime, BcdDigitsAndRateBits) {
    // The bytes are hours, minutes, seconds and frames in binary-coded decimal, with the frame
    // rate in the top two bits of the last. 0x52 is rate bits 01 (25 a second) and digits 12; 0xE9
    // is rate bits 11 and digits 29. Rate 30 is counted as 30000/1001 frames a second, hence 3003
    // ticks each: 9 s and 29 frames make 810000 + 87087 = 897087. The invalid rows each put a
    // digit above 9 in a different byte.
    const struct {
        std::uint8_t bytes[4];
        bool valid;
        int hours, minutes, seconds, frames, rate;
        std::uint64_t ticks;
    } cases[] = {
        {{0x01, 0x23, 0x45, 0x52}, true, 1, 23, 45, 12, 25, (3600 + 23 * 60 + 45) * 90000ULL + 12 * 3600},
        {{0x00, 0x00, 0x09, 0xE9}, true, 0, 0, 9, 29, 30, 9 * 90000ULL + 29 * 3003},
        {{0x99, 0x59, 0x59, 0x40}, true, 99, 59, 59, 0, 25, (99 * 3600 + 59 * 60 + 59) * 90000ULL},
        {{0x00, 0x00, 0x02, 0x15}, true, 0, 0, 2, 15, 0, 2 * 90000ULL},  // rate bits 00: frames add nothing
        {{0x00, 0x00, 0x02, 0x95}, true, 0, 0, 2, 15, 0, 2 * 90000ULL},  // rate bits 10
        {{0x0A, 0x00, 0x00, 0x40}, false, 0, 0, 0, 0, 0, 0},
        {{0x00, 0xA0, 0x00, 0x40}, false, 0, 0, 0, 0, 0, 0},
        {{0x00, 0x00, 0x1F, 0x40}, false, 0, 0, 0, 0, 0, 0},
        {{0x00, 0x00, 0x00, 0x4B}, false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The bytes are widened to int so that the trace shows them as numbers and not as
        // characters.
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>(c.bytes, c.bytes + 4)));
        const std::optional<tollvik::dvd::PlaybackTime> time = tollvik::dvd::decodePlaybackTime(c.bytes);
        ASSERT_EQ(time.has_value(), c.valid);
        // An invalid row is done once the decoder has returned no value; its remaining columns are
        // just filler.
        if (!time) continue;
        EXPECT_EQ(time->hours, c.hours);
        EXPECT_EQ(time->minutes, c.minutes);
        EXPECT_EQ(time->seconds, c.seconds);
        EXPECT_EQ(time->frames, c.frames);
        EXPECT_EQ(time->frameRate, c.rate);
        EXPECT_EQ(time->ticks(), c.ticks);
    }
}

TEST(StreamIds, FromTheControlWords) {
    // An id is the base of its format plus the number in bits 8-10, provided the top bit is set.
    // The bases are 0x80 for AC-3, 0x88 for DTS, 0xA0 for LPCM and 0xC0 for both MPEG formats, so
    // DTS with 0x8100 gives 0x88 + 1 = 0x89. Without the top bit, or with format Other, there is
    // no id.
    const struct {
        AudioFormat format;
        std::uint16_t control;
        std::optional<std::uint32_t> id;
    } audio[] = {
        {AudioFormat::Ac3, 0x8000, 0x80},           {AudioFormat::Ac3, 0x8300, 0x83},
        {AudioFormat::Ac3, 0x0300, std::nullopt},   {AudioFormat::Dts, 0x8100, 0x89},
        {AudioFormat::Lpcm, 0x8200, 0xA2},          {AudioFormat::Mpeg1, 0x8700, 0xC7},
        {AudioFormat::Mpeg2Ext, 0x8F00, 0xC7},  // only bits 8-10 count
        {AudioFormat::Other, 0x8000, std::nullopt},
    };
    for (const auto& c : audio) {
        // The trace prints the word in decimal, so 0x8300 appears as 33536.
        SCOPED_TRACE(c.control);
        tollvik::dvd::AudioAttributes attributes;
        attributes.format = c.format;
        EXPECT_EQ(tollvik::dvd::audioStreamId(attributes, c.control), c.id);
    }
    // One control word carries a stream number for each way of showing the picture: bits 24-28 for
    // 4:3 and bits 16-20 for wide, each added to 0x20. So 0x83010203 gives 0x23 on a 4:3 title and
    // 0x21 on a wide one. The largest number, 31, gives 0x3F. Bit 31 must be set or there is no
    // id.
    const struct {
        std::uint32_t control;
        AspectRatio aspect;
        std::optional<std::uint32_t> id;
    } subPictures[] = {
        {0x80000000, AspectRatio::FourThree, 0x20}, {0x83010203, AspectRatio::FourThree, 0x23},
        {0x83010203, AspectRatio::Wide, 0x21},      {0x9F1E0000, AspectRatio::FourThree, 0x3F},
        {0x9F1E0000, AspectRatio::Wide, 0x3E},      {0x03010203, AspectRatio::FourThree, std::nullopt},
        {0xE5000000, AspectRatio::FourThree, 0x25},  // bits 29-30 are not the stream's
    };
    for (const auto& c : subPictures) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(tollvik::dvd::subPictureStreamId(c.control, c.aspect), c.id);
    }
}

// A VTS image changed by `damage`, and the phrase its error must hold.
struct Damage {
    const char* name;
    // Works on the bytes in place and may also shorten them.
    std::function<void(Bytes&)> damage;
    // A part of the message is enough, so the wording around it can change without touching the
    // case.
    const char* cause;
};

// Each case spoils one thing in an otherwise good image, so the cause can come from that change
// alone. The offsets are worked out from the good image and captured by value in the lambdas.
TEST(TitleSetIfo, DamagedImagesWithTheirCauses) {
    const Bytes good = twoTitles().build();
    // The part table starts with a title count at 0 and the offset of its own last byte at 4. From
    // 8 on there is a 4-byte offset for each title. With two titles the parts therefore begin at
    // 16, four bytes each: chain number, then program number. So parts + 16 + 6 is the program of
    // part 2, and parts + 16 + 8 the chain of part 3.
    const std::size_t parts = kTableSector * kSector;
    // The chain table has the same 8-byte head, followed by 8-byte entries whose second half is
    // the chain's offset from the table's start. Thus chains + 8 + 4 is the offset of chain 1, and
    // chains + 8 + 12 that of chain 2.
    const std::size_t chains = kChainTableSector * kSector;
    // Within a chain, byte 2 is the program count, byte 3 the cell count and bytes 4-7 the
    // playback time. The 16-bit offsets at 230, 232 and 234 lead to the program map, the cell
    // table and the cell position table, all counted from the chain's start. The cases take the
    // program map of chain 1 to begin at 236, one byte for each program.
    const std::size_t chain1 = chainOffset(good, 1);
    const std::size_t chain2 = chainOffset(good, 2);
    // Cell records are 24 bytes long, with the playback time at 4 and the last sector at 20. So
    // cells1 + 24 + 20 is the last sector of cell 2; setting it to 50 puts it before that cell's
    // first sector, 100.
    const std::size_t cells1 = chain1 + fixtures::dvd::getBe16(good, chain1 + 232);
    // A title's parts end where those of the next title begin. Pointing title 2 at offset 16,
    // where title 1 starts, therefore leaves title 1 without parts. A last byte of 3 makes a table
    // of four bytes, half its 8-byte head.
    const Damage cases[] = {
        {"not a VTS", [](Bytes& b) { b[11] = 'G'; }, "no DVDVIDEO-VTS"},
        {"cut in the header", [](Bytes& b) { b.resize(600); }, "ends inside its header"},
        {"cut in the identifier", [](Bytes& b) { b.resize(5); }, "no DVDVIDEO-VTS"},
        {"cut before the chain table", [](Bytes& b) { b.resize(kChainTableSector * kSector + 3); },
         "program chain table starts past the end of the file"},
        {"cut in the chain table", [=](Bytes& b) { b.resize(chain2 + 10); },
         "program chain table runs past the end of the file"},
        {"no chain table", [](Bytes& b) { putBe32(b, 0xCC, 0); }, "has no program chain table"},
        {"chain table sector far away", [](Bytes& b) { putBe32(b, 0xCC, 0xFFFFFFFF); },
         "program chain table starts past the end of the file"},
        {"chain table's last byte wild", [=](Bytes& b) { putBe32(b, chains + 4, 0xFFFFFFF0); },
         "program chain table runs past the end of the file"},
        {"chain count beyond the table", [=](Bytes& b) { putBe16(b, chains, 0xFFFF); },
         "65535 entries run past its end"},
        {"no chains", [=](Bytes& b) { putBe16(b, chains, 0); }, "program chain table is empty"},
        {"chain offset wild", [=](Bytes& b) { putBe32(b, chains + 8 + 12, 0x7FFFFFFF); },
         "program chain 2 runs past the end of the program chain table"},
        {"chain inside the entries", [=](Bytes& b) { putBe32(b, chains + 8 + 4, 4); },
         "program chain 1 starts inside the program chain table's entries"},
        {"more programs than cells", [=](Bytes& b) { b[chain1 + 2] = 4; }, "has 4 programs but 3 cells"},
        {"cell count beyond the table", [=](Bytes& b) { b[chain2 + 3] = 200; },
         "cell table of program chain 2 runs past the end of the program chain table"},
        {"cell table offset wild", [=](Bytes& b) { putBe16(b, chain1 + 232, 0xFFF0); },
         "cell table of program chain 1 runs past the end"},
        {"cell table looping into its chain", [=](Bytes& b) { putBe16(b, chain1 + 232, 0); },
         "cell table of program chain 1 lies inside the chain's own fields"},
        {"cell position table offset wild", [=](Bytes& b) { putBe16(b, chain1 + 234, 0xFFFF); },
         "cell position table of program chain 1 runs past the end"},
        {"program map in the chain's fields", [=](Bytes& b) { putBe16(b, chain1 + 230, 12); },
         "program map of program chain 1 lies inside"},
        {"program at cell 0", [=](Bytes& b) { b[chain1 + 236] = 0; },
         "program 1 of program chain 1 starts at cell 0"},
        {"program past the cells", [=](Bytes& b) { b[chain1 + 237] = 4; }, "starts at cell 4, of 3"},
        {"programs going back", [=](Bytes& b) { b[chain1 + 237] = 1; }, "not after the program before it"},
        {"cell ends before it starts", [=](Bytes& b) { putBe32(b, cells1 + 24 + 20, 50); },
         "cell 2 of program chain 1 ends at sector 50, before its first sector 100"},
        {"cell time not decimal", [=](Bytes& b) { b[cells1 + 24 + 5] = 0x6A; },
         "playback time of cell 2 of program chain 1 is not decimal"},
        {"chain time not decimal", [=](Bytes& b) { b[chain2 + 6] = 0xF0; },
         "playback time of program chain 2 is not decimal"},
        {"part in a chain that does not exist", [=](Bytes& b) { putBe16(b, parts + 16 + 8, 3); },
         "part 3 of title 1 of the part table is in program chain 3, of 2"},
        {"part in chain 0", [=](Bytes& b) { putBe16(b, parts + 16, 0); }, "is in program chain 0, of 2"},
        {"part at a program that does not exist", [=](Bytes& b) { putBe16(b, parts + 16 + 6, 3); },
         "part 2 of title 1 of the part table starts at program 3 of program chain 1, which has 2"},
        {"no part table", [](Bytes& b) { putBe32(b, 0xC8, 0); }, "has no part table"},
        {"part table's last byte wild", [=](Bytes& b) { putBe32(b, parts + 4, 0x10000); },
         "part table runs past the end of the file"},
        {"part table too small for its head", [=](Bytes& b) { putBe32(b, parts + 4, 3); },
         "ends inside its own head"},
        {"part table with no titles", [=](Bytes& b) { putBe16(b, parts, 0); }, "has 0 titles"},
        {"part table with 1000 titles", [=](Bytes& b) { putBe16(b, parts, 1000); }, "has 1000 titles"},
        {"title offsets beyond the table", [=](Bytes& b) { putBe16(b, parts, 90); },
         "90 titles run past its end"},
        {"title parts start wild", [=](Bytes& b) { putBe32(b, parts + 8, 0xFFFF0000); },
         "the parts of title 1 of the part table do not start within the table"},
        {"title with no parts", [=](Bytes& b) { putBe32(b, parts + 12, 16); },
         "title 1 of the part table has no parts"},
        {"too many audio streams", [](Bytes& b) { b[0x203] = 9; }, "9 audio streams (at most 8)"},
        {"too many sub-picture streams", [](Bytes& b) { b[0x255] = 33; },
         "33 sub-picture streams (at most 32)"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh copy, so damage does not add up from one to the next.
        Bytes image = good;
        c.damage(image);
        TitleSetIfo vts;
        // Five chains are put in beforehand, so the check for emptiness below proves that a failed
        // parse clears old content as well.
        vts.programChains.resize(5);
        const tollvik::dvd::IfoError error = tollvik::dvd::parseTitleSetIfo(image, vts);
        EXPECT_TRUE(holds(error.what, c.cause));
        EXPECT_TRUE(vts.programChains.empty() && vts.titleParts.empty());  // nothing half read is left
    }
}

TEST(ManagerIfo, DamagedImagesWithTheirCauses) {
    // Two title sets with a title in the second, so that set number 2 is the highest one allowed
    // and 3 is the first to be refused.
    const Bytes good = VmgImage{.titleSets = 2, .titles = {{}, {.titleSet = 2}}}.build();
    const std::size_t table = kTableSector * kSector;
    // Title entries are 12 bytes long after an 8-byte head, with the angles at 1, the parts at 2,
    // the title set at 6 and the number within the set at 7. So table + 8 + 12 + 6 is the title
    // set of title 2. A cut at table + 20 leaves the head and the first entry whole and removes
    // the second.
    const Damage cases[] = {
        {"a VTS file", [](Bytes& b) { b[11] = 'S'; }, "no DVDVIDEO-VMG"},
        {"cut in the header", [](Bytes& b) { b.resize(100); }, "ends inside its header"},
        {"cut in the title table", [=](Bytes& b) { b.resize(table + 20); },
         "title table runs past the end of the file"},
        {"no title table", [](Bytes& b) { putBe32(b, 0xC4, 0); }, "has no title table"},
        {"title table sector wild", [](Bytes& b) { putBe32(b, 0xC4, 0x00FFFFFF); },
         "title table starts past the end"},
        {"no title sets", [](Bytes& b) { putBe16(b, 0x3E, 0); }, "has 0 title sets"},
        {"100 title sets", [](Bytes& b) { putBe16(b, 0x3E, 100); }, "has 100 title sets"},
        {"no titles", [=](Bytes& b) { putBe16(b, table, 0); }, "title table has 0 titles"},
        {"titles beyond the table", [=](Bytes& b) { putBe16(b, table, 3); },
         "title table's 3 titles run past its end"},
        {"title in a set that does not exist", [=](Bytes& b) { b[table + 8 + 12 + 6] = 3; },
         "title 2 is in title set 3, of 2"},
        {"title in set 0", [=](Bytes& b) { b[table + 8 + 6] = 0; }, "title 1 is in title set 0"},
        {"title 0 of its set", [=](Bytes& b) { b[table + 8 + 7] = 0; },
         "title 1 is title 0 of its title set"},
        {"no angles", [=](Bytes& b) { b[table + 8 + 1] = 0; }, "title 1 has 0 angles"},
        {"ten angles", [=](Bytes& b) { b[table + 8 + 1] = 10; }, "title 1 has 10 angles"},
        {"no parts", [=](Bytes& b) { putBe16(b, table + 8 + 2, 0); }, "title 1 has 0 parts"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = good;
        c.damage(image);
        ManagerIfo manager;
        // Old titles are put in first, since a failed parse has to remove them too.
        manager.titles.resize(3);
        EXPECT_TRUE(holds(tollvik::dvd::parseManagerIfo(image, manager).what, c.cause));
        EXPECT_TRUE(manager.titles.empty());
    }
}

// Every cut of a good image before the end of its last table fails with a
// cause, reading nothing beyond the cut (the sanitizer builds catch a read
// outside); a cut in the padding after it does not matter.
TEST(TitleSetIfo, EveryCutBeforeTheLastTableFails) {
    const Bytes good = twoTitles().build();
    const std::size_t chains = kChainTableSector * kSector;
    // The field at 4 is the offset of the table's last byte, not its length, so one more is needed
    // to get the smallest size that holds the whole table.
    const std::size_t needed = chains + fixtures::dvd::getBe32(good, chains + 4) + 1;
    // Without padding after the table there would be no cut that is meant to succeed apart from
    // the full image, and half of the comparison below would go untested.
    ASSERT_LT(needed, good.size());
    // The sizes start with an empty image. A step of five shares no factor with 2 or 4, so the
    // cuts land at every position within a 2- or 4-byte field, not just between fields.
    for (std::size_t size = 0; size <= good.size(); size += 5) {
        // The cut image is a vector of its own rather than a view into the good one, so that
        // reading past the cut leaves its memory instead of finding the missing bytes there.
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        TitleSetIfo vts;
        EXPECT_EQ(tollvik::dvd::parseTitleSetIfo(cut, vts).ok(), size >= needed) << size;
    }
}

TEST(IfoFolder, NamesInAnyCaseAndTheBackupCopy) {
    const fixtures::TempDir dir;
    const std::filesystem::path folder = dir.path() / "video_ts";
    std::filesystem::create_directory(folder);
    const Bytes manager = VmgImage{.titleSets = 3, .titles = {{.parts = 7}}}.build();
    const Bytes titleSet = twoTitles().build();
    Bytes damaged = titleSet;
    // A chain count of 0 leaves the identifier and the header intact, so this copy fails with the
    // cause "the program chain table is empty", which the last checks look for.
    putBe16(damaged, kChainTableSector * kSector, 0);
    fixtures::writeFile(folder / "video_ts.ifo", manager);
    fixtures::writeFile(folder / "VTS_01_0.IFO", damaged);  // the .BUP is read instead
    fixtures::writeFile(folder / "VTS_01_0.BUP", titleSet);
    fixtures::writeFile(folder / "Vts_02_0.Bup", titleSet);  // no .IFO at all
    fixtures::writeFile(folder / "vts_03_0.ifo", damaged);   // both damaged
    // A hundred zero bytes fail for a different reason than the .IFO does, which lets the test
    // tell whose cause is reported when both copies are bad.
    fixtures::writeFile(folder / "vts_03_0.bup", Bytes(100, 0));

    ManagerIfo vmg;
    ASSERT_EQ(tollvik::dvd::readManagerIfo(folder.string(), vmg).what, "");
    EXPECT_EQ(vmg.titleSets, 3);
    ASSERT_EQ(vmg.titles.size(), 1U);
    EXPECT_EQ(vmg.titles[0].parts, 7);

    // Set 1 has a damaged .IFO and set 2 has none; both must end up with the two chains and two
    // titles of the good backup.
    for (const int set : {1, 2}) {
        SCOPED_TRACE(set);
        TitleSetIfo vts;
        ASSERT_EQ(tollvik::dvd::readTitleSetIfo(folder.string(), set, vts).what, "");
        EXPECT_EQ(vts.programChains.size(), 2U);
        EXPECT_EQ(vts.titleParts.size(), 2U);
    }
    TitleSetIfo vts;
    // Named as found; a file system that ignores case finds it under the name asked for.
    std::string cause = tollvik::dvd::readTitleSetIfo(folder.string(), 3, vts).what;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : cause) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When neither copy can be read, the cause is the one from the .IFO and not from the backup.
    EXPECT_EQ(cause, "vts_03_0.ifo: the program chain table is empty");
    EXPECT_TRUE(vts.programChains.empty());
    // The added slash checks that a folder path ending in one is accepted. A missing file is named
    // in upper case, with the set number padded to two digits.
    EXPECT_EQ(tollvik::dvd::readTitleSetIfo(folder.string() + "/", 4, vts).what,
              "VTS_04_0.IFO: the file is missing");
    // Sets are counted from 1, so 0 gets a cause of its own instead of being reported as a missing
    // file.
    EXPECT_TRUE(holds(tollvik::dvd::readTitleSetIfo(folder.string(), 0, vts).what, "no title set 0"));
    // A folder that does not exist gives the same cause as a folder without the file.
    EXPECT_EQ(tollvik::dvd::readManagerIfo((dir.path() / "nothing").string(), vmg).what,
              "VIDEO_TS.IFO: the file is missing");
}

}  // namespace
