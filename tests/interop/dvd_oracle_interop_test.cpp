// The DVD test disc (make_dvd.sh) as libdvdread reads it (dvd_oracle): the
// facts the disc was built with must be there, so that the oracle's output
// (oracle.txt in each test's folder) can serve as the truth for our IFO
// reader. The titles, chapters, streams and languages come from the script's
// dvdauthor XML; the sectors and the part boundaries from the files it writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "dvd/ifo.h"
#include "dvd_oracle_reader.h"
#include "peer_tools.h"

namespace interop {
namespace {

// Bytes in a DVD sector. The oracle gives positions as sector numbers, so multiplying by this
// yields byte offsets into a VOB, and dividing a part's file size by it yields the part's length
// in sectors. The 64-bit type keeps those products from being computed in 32 bits.
constexpr std::uint64_t kSector = 2048;

// Builds the disc and parses the oracle's dump afresh for each test, since gtest makes a new
// fixture object and runs SetUp every time. The tests then look records up by kind and key through
// one(), cells() and titleCells(), and compare them with tables of expected values or with our
// reader's structures.
class DvdOracle : public ::testing::Test {
protected:
    // The steps depend on each other: the oracle needs the disc, and the parser needs the oracle's
    // output. A fatal failure here makes gtest skip the test body, so no test runs on a missing or
    // half-read dump.
    void SetUp() override {
        REQUIRE_TOOLS("ffmpeg", "dvdauthor", "spumux");
        // Checked before any command is run, because oracle() would otherwise put an empty program
        // name on the command line.
        if (std::string(TOLLVIK_DVD_ORACLE).empty())
            GTEST_SKIP()
                << "dvd_oracle was not built: libdvdread-dev is not installed (scripts/test installs it)";
        dir_ = freshWorkDir();
        ASSERT_RUNS(dir_, shellQuote(TOLLVIK_MAKE_DVD) + " disc");
        // Standard output holds only records and goes to oracle.txt. libdvdread's own messages are
        // kept apart in oracle.log, where they cannot be mistaken for record lines.
        ASSERT_RUNS(dir_, oracle() + " disc >oracle.txt 2>oracle.log");
        const Bytes text = readFile(dir_ / "oracle.txt");
        dump_ = parseOracleDump(std::string(text.begin(), text.end()));
        ASSERT_EQ(dump_.error, "");
    }

    static std::string oracle() { return shellQuote(TOLLVIK_DVD_ORACLE); }
    fs::path videoTs() const { return dir_ / "disc" / "VIDEO_TS"; }

    // Records a non-fatal failure unless exactly one record matches, yet still returns a usable
    // reference, so callers can chain number() or text() without a null check. When nothing
    // matches, that is an empty record, static because a reference to a local would dangle. Expect
    // follow-on failures from the caller's comparisons after the count has failed.
    const OracleRecord& one(const std::string& kind, const OracleFilter& filter) {
        const std::vector<const OracleRecord*> found = dump_.all(kind, filter);
        EXPECT_EQ(found.size(), 1u) << kind << " records matching the filter";
        static const OracleRecord none;
        return found.empty() ? none : *found.front();
    }

    // The cells of the program chain a title's first chapter is in.
    std::vector<const OracleRecord*> titleCells(const std::string& title) {
        // The title record turns the disc-wide number into a title set and a number within it, and
        // that pair selects the part whose program chain is wanted. Title 5, for instance, is
        // vts=2 ttn=1, so the search goes on among title set 2's ptt records.
        const OracleRecord& t = one("title", {{"n", title}});
        const OracleRecord* ptt = dump_.first("ptt", {{"vts", t.text("vts")}, {"ttn", t.text("ttn")}});
        // An empty result means the title has no parts in the dump; check for it before calling
        // front() or back().
        if (!ptt) return {};
        return cells(static_cast<int>(t.number("vts")), static_cast<int>(ptt->number("pgcn")));
    }

    // The cells of a title set's program chain, in playback order.
    std::vector<const OracleRecord*> cells(int vts, int pgc) const {
        // Playback order rests on all() keeping the oracle's line order, in which a chain's cells
        // are printed from 1 upwards.
        return dump_.all("cell", {{"vts", std::to_string(vts)}, {"pgc", std::to_string(pgc)}});
    }

    // Working folder of the commands: it receives the disc, oracle.txt, oracle.log and the files
    // written by --cells, which is why the commands use relative names.
    fs::path dir_;
    // Filled once in SetUp and only read by the tests.
    OracleDump dump_;
};

TEST_F(DvdOracle, TitlesAndTheirChapters) {
    EXPECT_EQ(one("disc", {}).number("titles"), 6);
    EXPECT_EQ(one("disc", {}).number("title_sets"), 3);
    struct Expected {
        int title, vts, ttn, chapters;
    };
    // Title numbers run over the whole disc, while ttn starts again in each title set: {5, 2, 1,
    // 3} is disc title 5, the first title of set 2, with three chapters.
    for (const Expected& e : {Expected{1, 1, 1, 3}, Expected{2, 1, 2, 3}, Expected{3, 1, 3, 3},
                              Expected{4, 1, 4, 1}, Expected{5, 2, 1, 3}, Expected{6, 3, 1, 2}}) {
        SCOPED_TRACE("title " + std::to_string(e.title));
        const OracleRecord& title = one("title", {{"n", std::to_string(e.title)}});
        EXPECT_EQ(title.number("vts"), e.vts);
        EXPECT_EQ(title.number("ttn"), e.ttn);
        EXPECT_EQ(title.number("angles"), 1);
        EXPECT_EQ(title.number("ptts"), e.chapters);
        // dvdauthor gives each title its own program chain, one program a
        // chapter, in order.
        const auto ptts = dump_.all("ptt", {{"vts", std::to_string(e.vts)}, {"ttn", std::to_string(e.ttn)}});
        // Fatal, because the lines below index ptts by chapter, starting with ptts[0].
        ASSERT_EQ(ptts.size(), static_cast<std::size_t>(e.chapters));
        // The chain number is taken from the first part instead of being written in the table:
        // what matters is that the title's other parts name the same chain, and that this chain
        // has as many programs as the title has chapters.
        const std::int64_t pgcn = ptts[0]->number("pgcn");
        for (int i = 0; i < e.chapters; ++i) {
            EXPECT_EQ(ptts[static_cast<std::size_t>(i)]->number("pgcn"), pgcn);
            EXPECT_EQ(ptts[static_cast<std::size_t>(i)]->number("pgn"), i + 1);
        }
        EXPECT_EQ(
            one("pgc", {{"vts", std::to_string(e.vts)}, {"n", std::to_string(pgcn)}}).number("programs"),
            e.chapters);
    }
}

TEST_F(DvdOracle, StreamAttributesAndLanguages) {
    struct Expected {
        int vts;
        const char *aspect, *standard;
        std::vector<std::string> audio;        // "format/lang/channels/quantization"
        std::vector<std::string> subPictures;  // languages
    };
    // The audio strings follow the oracle's conventions: quantization is 0 for anything but LPCM,
    // so "ac3/en/2/0" and "lpcm/fr/2/16" are both complete entries. The position in a list is the
    // stream number.
    const std::vector<Expected> table = {
        {1, "4:3", "pal", {"ac3/en/2/0", "mpeg1/de/2/0"}, {"en"}},
        {2, "16:9", "pal", {"ac3/en/2/0", "lpcm/fr/2/16"}, {"en", "de"}},
        {3, "4:3", "ntsc", {"ac3/en/2/0"}, {}},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE("title set " + std::to_string(e.vts));
        const std::string vts = std::to_string(e.vts);
        const OracleRecord& set = one("vts", {{"n", vts}});
        EXPECT_EQ(set.text("aspect"), e.aspect);
        EXPECT_EQ(set.text("standard"), e.standard);
        std::vector<std::string> audio, subPictures;
        for (const OracleRecord* a : dump_.all("audio", {{"vts", vts}})) {
            // Joining the fields lets one vector comparison catch a wrong value, a wrong order and
            // a missing or extra stream together.
            audio.push_back(a->text("format") + "/" + a->text("lang") + "/" + a->text("channels") + "/" +
                            a->text("quantization"));
            EXPECT_EQ(a->number("rate"), 48000);
        }
        for (const OracleRecord* s : dump_.all("subpicture", {{"vts", vts}}))
            subPictures.push_back(s->text("lang"));
        EXPECT_EQ(audio, e.audio);
        EXPECT_EQ(subPictures, e.subPictures);
        EXPECT_EQ(set.number("audio_streams"), static_cast<std::int64_t>(e.audio.size()));
        EXPECT_EQ(set.number("subpicture_streams"), static_cast<std::int64_t>(e.subPictures.size()));
        // Every stream the title set lists is available in its program chain
        // (bit 15 of an audio word, bit 31 of a sub-picture word), and no other.
        const OracleRecord& pgc = one("pgc", {{"vts", vts}, {"n", "1"}});
        // The oracle prints control words in hex, hence base 16 here; entry_cells is printed in
        // decimal and is read without a base.
        const std::vector<std::uint32_t> audioControl = pgc.list("audio_control", 16);
        const std::vector<std::uint32_t> subpControl = pgc.list("subp_control", 16);
        // With the sizes fixed at 8 and 32, the loops below cover the unused slots too. A shorter
        // list could otherwise hide a stream marked available beyond those the title set lists.
        ASSERT_EQ(audioControl.size(), 8u);
        ASSERT_EQ(subpControl.size(), 32u);
        // With two audio streams, words 0 and 1 must have the bit set and words 2 to 7 must have
        // it clear.
        for (std::size_t i = 0; i < audioControl.size(); ++i)
            EXPECT_EQ((audioControl[i] & 0x8000u) != 0, i < e.audio.size()) << "audio " << i;
        for (std::size_t i = 0; i < subpControl.size(); ++i)
            EXPECT_EQ((subpControl[i] & 0x80000000u) != 0, i < e.subPictures.size()) << "sub-picture " << i;
    }
    // Title set 2 is 16:9 without pan-scan: its second sub-picture stream is
    // stream 1 in the wide and the letterbox modes.
    const std::uint32_t second = one("pgc", {{"vts", "2"}, {"n", "1"}}).list("subp_control", 16).at(1);
    // Bits 16-20 hold the stream number for wide display and bits 8-12 the one for letterbox. A
    // word such as 80010100 gives 1 for both.
    EXPECT_EQ((second >> 16) & 0x1fu, 1u);
    EXPECT_EQ((second >> 8) & 0x1fu, 1u);
}

TEST_F(DvdOracle, PlaybackTimesInBothRates) {
    struct Expected {
        int vts, pgc, rate;
        // At 90000 ticks a second, 5 s is 450000 and the feature's 3 + 3 s is 540000. The NTSC
        // chain's 270000 means its time is stored as 3 seconds and no frames; the same length
        // counted as 90 frames of 3003 would be 270270.
        std::int64_t ticks;
    };
    // The sources' lengths: 5 s episodes, a 2 s bumper, the feature's two 3 s
    // files, the 3 s NTSC title.
    for (const Expected& e :
         {Expected{1, 1, 25, 450000}, Expected{1, 3, 25, 450000}, Expected{1, 4, 25, 180000},
          Expected{2, 1, 25, 540000}, Expected{3, 1, 30, 270000}}) {
        SCOPED_TRACE("title set " + std::to_string(e.vts) + " program chain " + std::to_string(e.pgc));
        const OracleRecord& pgc = one("pgc", {{"vts", std::to_string(e.vts)}, {"n", std::to_string(e.pgc)}});
        EXPECT_EQ(pgc.number("rate"), e.rate);
        EXPECT_EQ(pgc.number("ticks"), e.ticks);
        // In whole 25 fps frames the cells add up to their chain exactly; at
        // 30000/1001 a frame count of 30 is not a second, so only near it.
        std::int64_t sum = 0;
        for (const OracleRecord* cell : cells(e.vts, e.pgc)) {
            EXPECT_EQ(cell->number("rate"), e.rate);
            sum += cell->number("ticks");
        }
        if (e.rate == 25) {
            EXPECT_EQ(sum, e.ticks);
        } else {
            // One frame of tolerance. Cells of 1 s 16 frames and 1 s 14 frames, for example, give
            // 138048 + 132042 = 270090, which is 90 over the chain's 270000 although the frames
            // add up to 3 s.
            EXPECT_NEAR(static_cast<double>(sum), static_cast<double>(e.ticks), 3003.0);
        }
    }
    // NTSC frames count at 3003 ticks: a cell of 1 s and 16 frames is 138048.
    for (const OracleRecord* cell : cells(3, 1)) {
        const std::string time = cell->text("time");
        // Guards the substr below, which relies on the fixed HHMMSSFF layout.
        ASSERT_EQ(time.size(), 8u);
        // Characters 4 and 5 are the seconds. They are BCD printed in hex, so the text already
        // reads as a decimal number. Hours and minutes are left out, which suits a title only 3 s
        // long.
        const std::int64_t seconds = std::stoll(time.substr(4, 2));
        EXPECT_EQ(cell->number("ticks"), seconds * 90000 + cell->number("frames") * 3003) << time;
    }
}

TEST_F(DvdOracle, TwoSourceFilesMakeTwoVobIdsWithADiscontinuity) {
    const std::vector<const OracleRecord*> feature = cells(2, 1);
    // Fatal, since the checks below index the three cells directly.
    ASSERT_EQ(feature.size(), 3u);
    EXPECT_EQ(feature[0]->number("vob_id"), 1);
    EXPECT_EQ(feature[1]->number("vob_id"), 1);
    EXPECT_EQ(feature[2]->number("vob_id"), 2);
    // Cell ids start again with each VOB id: the chain's third cell is cell 1 of VOB 2.
    EXPECT_EQ(feature[2]->number("cell_id"), 1);
    EXPECT_EQ(feature[1]->number("stc_discontinuity"), 0);
    // The flag sits on the cell that begins after the clock jump, here the first one from the
    // second source file. The cell before it, still in VOB 1, continues its predecessor's clock.
    EXPECT_EQ(feature[2]->number("stc_discontinuity"), 1);
    // The third chapter is the second file: program 3 enters at cell 3.
    EXPECT_EQ(one("pgc", {{"vts", "2"}, {"n", "1"}}).list("entry_cells"),
              (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(one("ptt", {{"vts", "2"}, {"ttn", "1"}, {"n", "3"}}).number("pgn"), 3);
    // The palette is the feature's palette file, as written.
    const Bytes written = readFile(dir_ / "disc" / "work" / "feature.yuv");
    // The file is read as hex words separated by white space, so line breaks and a trailing
    // newline add no entries.
    std::vector<std::uint32_t> palette;
    std::istringstream entries(std::string(written.begin(), written.end()));
    for (std::string entry; entries >> entry;)
        palette.push_back(static_cast<std::uint32_t>(std::stoul(entry, nullptr, 16)));
    ASSERT_EQ(palette.size(), 16u);
    EXPECT_EQ(one("pgc", {{"vts", "2"}, {"n", "1"}}).list("palette", 16), palette);
}

TEST_F(DvdOracle, CellsRunAcrossThePartsAndReadAsTheWholeVob) {
    struct Expected {
        int vts, title;  // a title whose cells hold the first part boundary
    };
    for (const Expected& e : {Expected{1, 2}, Expected{2, 5}}) {
        // A single leading zero makes the two-digit number used in the VOB names, which holds for
        // title sets 1 to 9.
        const std::string nn = "0" + std::to_string(e.vts);
        SCOPED_TRACE("title set " + nn);
        // The cells of all the set's program chains tile its VOB, part
        // boundaries falling inside cells.
        std::vector<const OracleRecord*> all = dump_.all("cell", {{"vts", std::to_string(e.vts)}});
        // Sectors are numbered through the parts as if they were one file, so part1 is also the
        // number of the second part's first sector, and part2 below that of the third part's.
        const std::uint64_t part1 = fs::file_size(videoTs() / ("VTS_" + nn + "_1.VOB")) / kSector;
        const std::uint64_t part2 = part1 + fs::file_size(videoTs() / ("VTS_" + nn + "_2.VOB")) / kSector;
        const Bytes whole = readFile(dir_ / "disc" / "work" / ("whole_" + nn + ".vob"));
        // The sector the next cell must start at. Beginning at 0 and moving to last + 1, it
        // exposes gaps and overlaps alike. It runs on from one program chain to the next, so the
        // chains must also lie in the VOB in the order of their numbers.
        std::uint64_t next = 0;
        int crossings = 0;
        for (const OracleRecord* cell : all) {
            const auto first = static_cast<std::uint64_t>(cell->number("first"));
            const auto last = static_cast<std::uint64_t>(cell->number("last"));
            EXPECT_EQ(first, next) << "cell " << cell->text("n") << " of program chain " << cell->text("pgc");
            next = last + 1;
            // A boundary counts only when the cell has sectors on both sides of it. With a
            // boundary at 100, a cell 90-110 counts, while 90-99 and 100-110 do not.
            for (const std::uint64_t boundary : {part1, part2})
                crossings += first < boundary && boundary <= last;
        }
        EXPECT_EQ(next * kSector, whole.size());
        // Cells that tile the VOB can hold a given boundary at most once, so a total of 2 means
        // that both boundaries fall inside a cell.
        EXPECT_EQ(crossings, 2);

        // The title's cells through libdvdread's block reader are the bytes of
        // dvdauthor's VOB in one piece, over the part boundary.
        const std::string title = std::to_string(e.title);
        // Appends to oracle.log, which keeps the messages from the run in SetUp.
        ASSERT_RUNS(dir_, oracle() + " --cells " + title + " disc cells_" + title + ".vob 2>>oracle.log");
        const std::vector<const OracleRecord*> own = titleCells(title);
        ASSERT_FALSE(own.empty());
        // One byte range can stand for the whole title because its cells follow each other without
        // gaps, as checked above. The last sector is inclusive, hence the + 1 below: cells
        // covering sectors 10 to 19 span bytes 20480 up to, but not including, 40960.
        const std::uint64_t from = static_cast<std::uint64_t>(own.front()->number("first")) * kSector;
        const std::uint64_t to = static_cast<std::uint64_t>(own.back()->number("last") + 1) * kSector;
        // These guards make sure that the title really reaches over the first part boundary,
        // without which the comparison would not test the crossing, and that both ends lie within
        // the whole VOB before iterators are formed from them.
        ASSERT_LT(from, part1 * kSector);
        ASSERT_GT(to, part1 * kSector);
        ASSERT_LE(to, whole.size());
        const Bytes dumped = readFile(dir_ / ("cells_" + title + ".vob"));
        const Bytes expected(whole.begin() + static_cast<std::ptrdiff_t>(from),
                             whole.begin() + static_cast<std::ptrdiff_t>(to));
        // Comparing a description with "" keeps a mismatch readable; gtest would otherwise try to
        // print the byte vectors themselves.
        EXPECT_EQ(describeDifference(expected, dumped), "");
    }
}

TEST_F(DvdOracle, FailsOnWhatItCannotRead) {
    // A VIDEO_TS folder without IFOs and a title number beyond the disc's six both give status 1,
    // while a call without arguments is a usage error and gives 2.
    fs::create_directories(dir_ / "empty" / "VIDEO_TS");
    EXPECT_EQ(run(oracle() + " empty", dir_).status, 1);
    EXPECT_EQ(run(oracle() + " --cells 7 disc out.vob", dir_).status, 1) << "there is no title 7";
    EXPECT_EQ(run(oracle(), dir_).status, 2);
}

// Our own IFO reader against libdvdread, table by table, on the whole disc:
// the title table, then every title set's attributes, program chains, cells
// and parts of titles.
const char* formatName(tollvik::dvd::AudioFormat format) {
    // The strings must match those of the oracle's audioFormat(), as they are compared as text.
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new format.
    switch (format) {
        case tollvik::dvd::AudioFormat::Ac3:
            return "ac3";
        case tollvik::dvd::AudioFormat::Mpeg1:
            return "mpeg1";
        case tollvik::dvd::AudioFormat::Mpeg2Ext:
            return "mpeg2ext";
        case tollvik::dvd::AudioFormat::Lpcm:
            return "lpcm";
        case tollvik::dvd::AudioFormat::Dts:
            return "dts";
        case tollvik::dvd::AudioFormat::Other:
            break;
    }
    return "other";
}

// Copies a container of words into the vector type that list() returns, so that EXPECT_EQ can
// compare size and contents at once, whatever container or integer width our reader uses.
template <typename Words>
std::vector<std::uint32_t> asWords(const Words& words) {
    return std::vector<std::uint32_t>(words.begin(), words.end());
}

TEST_F(DvdOracle, OurIfoReaderReadsTheTitleTableAsLibdvdreadDoes) {
    tollvik::dvd::ManagerIfo vmg;
    ASSERT_EQ(tollvik::dvd::readManagerIfo(videoTs().string(), vmg).what, "");
    const OracleRecord& disc = one("disc", {});
    // Fatal, so that the loop compares tables of equal length. Our vectors count from 0 and the
    // oracle's titles from 1, hence n = i + 1 in the lookups.
    ASSERT_EQ(static_cast<std::int64_t>(vmg.titles.size()), disc.number("titles"));
    EXPECT_EQ(vmg.titleSets, disc.number("title_sets"));
    for (std::size_t i = 0; i < vmg.titles.size(); ++i) {
        SCOPED_TRACE("title " + std::to_string(i + 1));
        const tollvik::dvd::TitleEntry& ours = vmg.titles[i];
        const OracleRecord& theirs = one("title", {{"n", std::to_string(i + 1)}});
        EXPECT_EQ(ours.titleSet, theirs.number("vts"));
        EXPECT_EQ(ours.titleInSet, theirs.number("ttn"));
        EXPECT_EQ(ours.angles, theirs.number("angles"));
        EXPECT_EQ(ours.parts, theirs.number("ptts"));
        EXPECT_EQ(ours.titleSetStartSector, theirs.number("vts_sector"));
    }
}

TEST_F(DvdOracle, OurIfoReaderReadsEveryTitleSetAsLibdvdreadDoes) {
    const std::vector<const OracleRecord*> sets = dump_.all("vts");
    // Without this count, a dump with no vts records would skip the loop and pass with nothing
    // compared.
    ASSERT_EQ(sets.size(), 3u);
    for (const OracleRecord* set : sets) {
        const int n = static_cast<int>(set->number("n"));
        const std::string vts = std::to_string(n);
        SCOPED_TRACE("title set " + vts);
        tollvik::dvd::TitleSetIfo ours;
        ASSERT_EQ(tollvik::dvd::readTitleSetIfo(videoTs().string(), n, ours).what, "");
        // Our reader's result is reduced to two aspects and two standards here, so a title set
        // that the oracle reports as "other" fails the comparison.
        EXPECT_EQ(ours.aspect == tollvik::dvd::AspectRatio::Wide ? "16:9" : "4:3", set->text("aspect"));
        EXPECT_EQ(ours.ntsc ? "ntsc" : "pal", set->text("standard"));

        ASSERT_EQ(static_cast<std::int64_t>(ours.audio.size()), set->number("audio_streams"));
        for (std::size_t i = 0; i < ours.audio.size(); ++i) {
            // Stream numbers count from 0 in the dump, so the index is used unchanged, unlike the
            // program chains, cells and parts further down.
            const OracleRecord& a = one("audio", {{"vts", vts}, {"stream", std::to_string(i)}});
            EXPECT_EQ(formatName(ours.audio[i].format), a.text("format")) << "audio " << i;
            EXPECT_EQ(ours.audio[i].language, a.text("lang")) << "audio " << i;
            EXPECT_EQ(ours.audio[i].channels, a.number("channels")) << "audio " << i;
            EXPECT_EQ(ours.audio[i].sampleRate, a.number("rate")) << "audio " << i;
            EXPECT_EQ(ours.audio[i].quantization, a.number("quantization")) << "audio " << i;
        }
        ASSERT_EQ(static_cast<std::int64_t>(ours.subPictures.size()), set->number("subpicture_streams"));
        for (std::size_t i = 0; i < ours.subPictures.size(); ++i)
            EXPECT_EQ(ours.subPictures[i].language,
                      one("subpicture", {{"vts", vts}, {"stream", std::to_string(i)}}).text("lang"))
                << "sub-picture " << i;

        // The oracle's pgcs counts table entries, including one whose chain libdvdread did not
        // load and for which no pgc record is printed. Such an entry would show up below as a
        // failed lookup in one().
        ASSERT_EQ(static_cast<std::int64_t>(ours.programChains.size()), set->number("pgcs"));
        for (std::size_t p = 0; p < ours.programChains.size(); ++p) {
            const tollvik::dvd::ProgramChain& pgc = ours.programChains[p];
            const std::string pgcn = std::to_string(p + 1);
            SCOPED_TRACE("program chain " + pgcn);
            const OracleRecord& o = one("pgc", {{"vts", vts}, {"n", pgcn}});
            EXPECT_EQ(static_cast<std::int64_t>(pgc.playbackTime.ticks()), o.number("ticks"));
            EXPECT_EQ(pgc.playbackTime.frameRate, o.number("rate"));
            EXPECT_EQ(asWords(pgc.audioControl), o.list("audio_control", 16));
            EXPECT_EQ(asWords(pgc.subPictureControl), o.list("subp_control", 16));
            EXPECT_EQ(asWords(pgc.palette), o.list("palette", 16));
            EXPECT_EQ(asWords(pgc.programEntryCells), o.list("entry_cells"));
            ASSERT_EQ(static_cast<std::int64_t>(pgc.cells.size()), o.number("cells"));
            for (std::size_t c = 0; c < pgc.cells.size(); ++c) {
                const tollvik::dvd::Cell& cell = pgc.cells[c];
                const OracleRecord& oc =
                    one("cell", {{"vts", vts}, {"pgc", pgcn}, {"n", std::to_string(c + 1)}});
                SCOPED_TRACE("cell " + std::to_string(c + 1));
                EXPECT_EQ(cell.firstSector, oc.number("first"));
                EXPECT_EQ(cell.lastSector, oc.number("last"));
                EXPECT_EQ(cell.vobId, oc.number("vob_id"));
                EXPECT_EQ(cell.cellId, oc.number("cell_id"));
                EXPECT_EQ(static_cast<std::int64_t>(cell.playbackTime.ticks()), oc.number("ticks"));
                EXPECT_EQ(cell.blockMode, oc.number("block_mode"));
                EXPECT_EQ(cell.blockType, oc.number("block_type"));
                // The oracle prints these one-bit fields as numbers, so our flags are turned into
                // 0 or 1 to match.
                EXPECT_EQ(cell.seamless ? 1 : 0, oc.number("seamless"));
                EXPECT_EQ(cell.interleaved ? 1 : 0, oc.number("interleaved"));
                EXPECT_EQ(cell.stcDiscontinuity ? 1 : 0, oc.number("stc_discontinuity"));
            }
        }

        // Here titles is the number of titles in this set's own part table, not the disc-wide
        // count of the disc record.
        ASSERT_EQ(static_cast<std::int64_t>(ours.titleParts.size()), set->number("titles"));
        for (std::size_t t = 0; t < ours.titleParts.size(); ++t) {
            const std::string ttn = std::to_string(t + 1);
            // Fatal, as a differing number of parts would make the part-by-part comparison below
            // miss some or look up records that do not exist.
            ASSERT_EQ(ours.titleParts[t].size(), dump_.all("ptt", {{"vts", vts}, {"ttn", ttn}}).size())
                << "parts of title " << ttn;
            for (std::size_t k = 0; k < ours.titleParts[t].size(); ++k) {
                const OracleRecord& o =
                    one("ptt", {{"vts", vts}, {"ttn", ttn}, {"n", std::to_string(k + 1)}});
                EXPECT_EQ(ours.titleParts[t][k].programChain, o.number("pgcn"))
                    << "title " << ttn << " part " << k + 1;
                EXPECT_EQ(ours.titleParts[t][k].program, o.number("pgn"))
                    << "title " << ttn << " part " << k + 1;
            }
        }
    }
}

}  // namespace
}  // namespace interop
