// A disc's titles as the IFOs' tables give them: cells on angle 1, chapters
// from the parts of title (not the programs), stream ids from the control
// words, the longest title.
#include "dvd/disc.h"

#include <gtest/gtest.h>

#include "report/mkvmerge_options.h"

namespace tollvik::dvd {
namespace {

// Frames count at the given rate: at 25 per second one frame is 90000 / 25 = 3600 ticks of the 90
// kHz clock the durations are kept in.
PlaybackTime seconds(int s, int frames = 0, int rate = 25) {
    PlaybackTime t;
    t.seconds = s;
    t.frames = frames;
    t.frameRate = rate;
    return t;
}

Cell cell(std::uint32_t first, std::uint32_t last, std::uint16_t vob, std::uint8_t id, PlaybackTime time) {
    Cell c;
    c.firstSector = first;
    c.lastSector = last;
    c.vobId = vob;
    c.cellId = id;
    c.playbackTime = time;
    return c;
}

// Title set 1: one program chain of four cells in four programs, the title
// of three chapters (programs 1, 2 and 4), English AC-3 as audio 0 whose
// control word names stream 1 (0x81), German MPEG audio switched off in the
// chain, and a wide sub-picture whose 16:9 field names stream 2.
struct OneTitleSet : ::testing::Test {
    ManagerIfo manager;
    // One title set. Title set numbers count from 1, so titleSet 1 in the manager's entry means
    // sets[0].
    std::vector<TitleSetIfo> sets{1};

    void SetUp() override {
        TitleSetIfo& set = sets[0];
        set.aspect = AspectRatio::Wide;
        AudioAttributes ac3;
        ac3.format = AudioFormat::Ac3;
        ac3.language = "en";
        AudioAttributes mpeg;
        mpeg.format = AudioFormat::Mpeg1;
        mpeg.language = "de";
        set.audio = {ac3, mpeg};
        set.subPictures = {{"fr"}};
        ProgramChain chain;
        // The top bit of the word says the stream is present, and the low bits of its high byte
        // give the stream number: 0x8100 means number 1, so 0x80 + 1 = 0x81. The zero word below
        // has the top bit clear, which switches audio 1 off.
        chain.audioControl[0] = 0x8100;
        chain.audioControl[1] = 0x0000;
        chain.subPictureControl[0] = 0x80020300;  // 4:3 field 0, wide 2, letterbox 3
        chain.palette[0] = 0x00108080;
        chain.programEntryCells = {1, 2, 3, 4};
        chain.cells = {cell(0, 9, 1, 1, seconds(2)), cell(10, 19, 1, 2, seconds(1, 10)),
                       cell(20, 29, 2, 1, seconds(3)), cell(30, 39, 2, 2, seconds(4))};
        set.programChains = {chain};
        // Each pair is a program chain and a program, both counted from 1. Program 3 is passed
        // over, so taking chapters from the programs would give four where three are right.
        set.titleParts = {{{1, 1}, {1, 2}, {1, 4}}};
        manager.titleSets = 1;
        TitleEntry entry;
        entry.titleSet = 1;
        entry.titleInSet = 1;
        entry.parts = 3;
        manager.titles = {entry};
    }
};

// A chapter starts at the sum of the cells before the entry cell of its program. Part 3 names
// program 4, which enters at cell 4, so it starts after 2 s, 1 s + 10 frames and 3 s: 540000 +
// 36000 = 576000 ticks.
TEST_F(OneTitleSet, ChaptersComeFromThePartsOfTitleAndTheCellsBeforeTheirEntryCell) {
    std::vector<DiscTitle> titles;
    ASSERT_TRUE(describeTitles(manager, sets, titles).ok());
    ASSERT_EQ(titles.size(), 1U);
    const DiscTitle& title = titles[0];
    // 2 s, 1 s + 10 frames at 25 fps, 3 s, 4 s.
    EXPECT_EQ(title.durationTicks, 90000U * 10 + 10 * 3600);
    ASSERT_EQ(title.chapterStarts.size(), 3U);  // three parts, where the chain has four programs
    EXPECT_EQ(title.chapterStarts[0], 0U);
    EXPECT_EQ(title.chapterStarts[1], 180000U);
    EXPECT_EQ(title.chapterStarts[2], 90000U * 6 + 36000);
    ASSERT_EQ(title.cells.size(), 4U);
    EXPECT_EQ(title.cells[2].startTicks, 90000U * 3 + 36000);
    EXPECT_EQ(title.palette[0], 0x00108080U);
}

TEST_F(OneTitleSet, StreamIdsComeFromTheControlWordsAndASwitchedOffStreamIsNotListed) {
    std::vector<DiscTitle> titles;
    ASSERT_TRUE(describeTitles(manager, sets, titles).ok());
    const DiscTitle& title = titles[0];
    ASSERT_EQ(title.audio.size(), 1U);
    // The key puts 0x100 in front of the substream id, so 0x81 within private stream 1 cannot be
    // confused with a plain stream id such as the 0xC0 below.
    EXPECT_EQ(title.audio[0].key, 0x181U);
    EXPECT_EQ(title.audio[0].number, 0);
    ASSERT_EQ(title.subPictures.size(), 1U);
    // The set is wide, so the 16:9 field is used: 0x20 + 2 gives 0x122. The 4:3 field also holds 0
    // but is not what the key comes from.
    EXPECT_EQ(title.subPictures[0].key, 0x122U);
    // Letterbox 3 and pan-scan 0: both may be in the VOBs for this stream.
    EXPECT_EQ(title.subPictures[0].alternates, (std::vector<std::uint32_t>{0x123U, 0x120U}));

    StreamIdentity identity;
    identity.key = 0x181;
    addDiscFacts(title, identity);
    EXPECT_TRUE(identity.disc.listed);
    EXPECT_EQ(identity.disc.language, "en");
    StreamIdentity mpeg;
    mpeg.key = 0xC0;  // in the VOBs, but switched off in the chain
    // The disc's facts are looked up by key. One that the title does not list must leave the
    // identity marked as not listed, not borrow the facts of another stream.
    addDiscFacts(title, mpeg);
    EXPECT_FALSE(mpeg.disc.listed);
}

// Cells 2 and 3 become the first and last cell of one angle block. Cell 3 must then vanish from
// the list and from the sum: 2 s, 1 s + 10 frames and 4 s make 7 s and 10 frames.
TEST_F(OneTitleSet, AnAngleBlockCountsItsFirstAngleOnly) {
    ProgramChain& chain = sets[0].programChains[0];
    chain.cells[1].blockType = 1;
    chain.cells[1].blockMode = 1;
    chain.cells[2].blockType = 1;
    chain.cells[2].blockMode = 3;  // angle 2 of the block, 3 s
    std::vector<DiscTitle> titles;
    ASSERT_TRUE(describeTitles(manager, sets, titles).ok());
    ASSERT_EQ(titles[0].cells.size(), 3U);
    EXPECT_EQ(titles[0].cells[2].cell.firstSector, 30U);
    EXPECT_EQ(titles[0].durationTicks, 90000U * 7 + 36000);
}

TEST_F(OneTitleSet, WildNumbersAreCauses) {
    struct Case {
        const char* name;
        void (*spoil)(ManagerIfo&, TitleSetIfo&);
    };
    // Each row breaks one link on the way from title to cell. The numbers lie outside what the
    // fixture holds: one title set, one title, one chain, four programs and four cells. They must
    // be reported as failures and not used as indexes.
    const Case cases[] = {
        {"title set", [](ManagerIfo& m, TitleSetIfo&) { m.titles[0].titleSet = 2; }},
        {"no title set", [](ManagerIfo& m, TitleSetIfo&) { m.titles[0].titleSet = 0; }},
        {"title in set", [](ManagerIfo& m, TitleSetIfo&) { m.titles[0].titleInSet = 5; }},
        {"program chain", [](ManagerIfo&, TitleSetIfo& s) { s.titleParts[0][1].programChain = 9; }},
        {"program", [](ManagerIfo&, TitleSetIfo& s) { s.titleParts[0][1].program = 9; }},
        {"entry cell", [](ManagerIfo&, TitleSetIfo& s) { s.programChains[0].programEntryCells[1] = 77; }},
    };
    for (const Case& c : cases) {
        // Fresh copies for each row, so that one row's damage cannot be the reason the next one
        // fails.
        ManagerIfo m = manager;
        std::vector<TitleSetIfo> s = sets;
        c.spoil(m, s[0]);
        std::vector<DiscTitle> titles;
        EXPECT_FALSE(describeTitles(m, s, titles).ok()) << c.name;
    }
}

TEST(DiscTitles, TheLongestTitleIsTakenTheLowerNumberOnATie) {
    std::vector<DiscTitle> titles(4);
    const std::uint64_t lengths[] = {5, 9, 9, 2};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        titles[i].number = static_cast<int>(i + 1);
        titles[i].durationTicks = lengths[i] * 90000;
    }
    // Titles 2 and 3 both last 9 s, and the lower number wins. Titles count from 1, which leaves 0
    // free to say that there are none.
    EXPECT_EQ(longestTitle(titles), 2);
    EXPECT_EQ(longestTitle({}), 0);
}

TEST(DiscTitles, SummaryAndClock) {
    DiscTitle title;
    title.number = 5;
    title.titleSet = 2;
    title.durationTicks = 19 * 90000;
    title.chapterStarts = {0, 1, 2};
    EXPECT_EQ(titleSummary(title, 5), "title 5 of 5: 0:00:19.000, title set 2, 3 chapters");
    title.angles = 2;
    // A single chapter takes the singular, and the angles are named here because there are two of
    // them; the first summary does not mention any.
    title.chapterStarts = {0};
    EXPECT_EQ(titleSummary(title, 7), "title 5 of 7: 0:00:19.000, title set 2, 1 chapter, 2 angles");
    // 3725 s is 1:02:05, and the 45 ticks left are half a millisecond (90 ticks make one), which
    // is rounded up to .001.
    EXPECT_EQ(clockText(90000ULL * 3725 + 45), "1:02:05.001");
}

}  // namespace
}  // namespace tollvik::dvd

namespace tollvik {
namespace {

TEST(ChaptersText, OgmLinesMkvmergeReads) {
    // 122400 ticks / 90000 = 1.36 s, and 3671 s is 1 h 1 min 11 s. Hours have two digits here,
    // unlike in clockText.
    EXPECT_EQ(chaptersText({0, 122400, 90000ULL * 3671}),
              "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Chapter 1\n"
              "CHAPTER02=00:00:01.360\nCHAPTER02NAME=Chapter 2\n"
              "CHAPTER03=01:01:11.000\nCHAPTER03NAME=Chapter 3\n");
}

// The record's file is that of its first part, or empty without parts. It has to be read before
// parts is moved from in the line below.
StreamRecord record(std::uint32_t key, StreamKind kind, std::vector<StreamPart> parts) {
    StreamRecord r;
    r.key = key;
    r.kind = kind;
    r.file = parts.empty() ? std::string() : parts.front().file;
    r.parts = std::move(parts);
    return r;
}

TEST(MkvmergeOptions, TracksInOrderPartsAppendedAndUnreadableFilesLeftOut) {
    // The last number of each part is its delay, which comes out as the --sync value, -5 and -8
    // here. A delay of 0, as in the video and sub-picture parts, gives no --sync at all.
    StreamRecord ac3 =
        record(0x180, StreamKind::Ac3, {{"O_180.ac3", 1, 0, true, -5}, {"O_180-2.ac3", 1, 9, true, -8}});
    ac3.disc = {true, 0, "en"};
    ac3.format.codec = Codec::Ac3;
    ac3.format.channels = 6;
    ac3.format.lfe = true;
    StreamRecord sub = record(0x120, StreamKind::SubPicture, {{"O_120.sub", 1, 0, true, 0}});
    sub.disc = {true, 1, "de"};
    const StreamRecord video = record(0xE0, StreamKind::Video, {{"O_e0.m2v", 1, 0, true, 0}});
    const StreamRecord whole = record(0xBD, StreamKind::PrivateStream1, {{"O_bd.mpg", 1, 0, true, 0}});
    // Ascending keys, as the report gives them.
    const MkvmergeOptions options = mkvmergeOptions({sub, whole, ac3, video}, "O", "O.chapters.txt");
    // The second AC-3 part follows a "+" and has its own --sync, but language and name are given
    // once for the track. The sub-picture is handed over by its .idx file although the record
    // names the .sub.
    EXPECT_EQ(
        options.json,
        "[\n\"--output\",\n\"O.mkv\",\n\"--chapters\",\n\"O.chapters.txt\",\n\"O_e0.m2v\",\n"
        "\"--language\",\n\"0:en\",\n\"--track-name\",\n\"0:English (AC-3 5.1)\",\n\"--sync\",\n\"0:-5\",\n"
        "\"O_180.ac3\",\n\"+\",\n\"--sync\",\n\"0:-8\",\n\"O_180-2.ac3\",\n"
        "\"--language\",\n\"0:de\",\n\"--track-name\",\n\"0:German (stream 1)\",\n\"O_120.idx\"\n]\n");
    EXPECT_EQ(options.leftOut, std::vector<std::string>{"O_bd.mpg"});
}

}  // namespace
}  // namespace tollvik
