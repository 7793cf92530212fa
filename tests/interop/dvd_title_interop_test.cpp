// DVD titles read from their cells (tollvik-demux --title) against libdvdread
// (dvd_oracle), ffmpeg and mkvmerge, on the test disc of make_dvd.sh. For each
// title, libdvdread's block reader writes the title's cells on angle 1 as one
// VOB; ffmpeg's stream copy of that VOB is the truth for our streams, parts
// joined end to end. Chapters, languages, stream numbers, the palette and the
// default title are held to libdvdread's tables; after the feature's VOB id
// join, mkvmerge's muxing of our option file must put every track where the
// source file and the IFO say it plays. The causes a title run fails with, or
// reads past, come last, each on an edited copy of the disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dvd_oracle_reader.h"
#include "json_reader.h"
#include "peer_tools.h"

namespace interop {
namespace {

constexpr std::size_t kSector = 2048;
constexpr int kTitles = 6;

std::string demux() { return shellQuote(TOLLVIK_DEMUX); }
std::string oracle() { return shellQuote(TOLLVIK_DVD_ORACLE); }
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string quoted(const fs::path& path) { return shellQuote(path.string()); }

// The bytes of a WAV file's data chunk; empty when there is none.
Bytes wavData(const Bytes& wav) {
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::size_t size =
            static_cast<std::size_t>(wav[at + 4]) | static_cast<std::size_t>(wav[at + 5]) << 8 |
            static_cast<std::size_t>(wav[at + 6]) << 16 | static_cast<std::size_t>(wav[at + 7]) << 24;
        if (std::string(wav.begin() + static_cast<std::ptrdiff_t>(at),
                        wav.begin() + static_cast<std::ptrdiff_t>(at + 4)) == "data")
            return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         wav.begin() + static_cast<std::ptrdiff_t>(std::min(wav.size(), at + 8 + size)));
        at += 8 + size + (size & 1);
    }
    return {};
}

// A stream of the report, its parts read and joined end to end (a WAV part
// by its samples).
Bytes joinedParts(const Json& stream, const fs::path& dir) {
    Bytes joined;
    for (const Json& part : stream["parts"].items) {
        Bytes bytes = readFile(dir / part["file"].text);
        if (stream["kind"].text == "lpcm") bytes = wavData(bytes);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    return joined;
}

const Json* streamWithKey(const Json& report, const std::string& key) {
    for (const Json& s : report["streams"].items)
        if (s["key"].text == key) return &s;
    return nullptr;
}

// A stream as ffprobe lists it in a program stream: "0x1e0" is stream e0,
// "0x80" private stream 1's substream 80, which the report calls 180.
struct ProbedStream {
    int index = 0;
    std::string key, codec;
};

std::vector<ProbedStream> probeStreams(const fs::path& file, const fs::path& dir) {
    const CommandResult r =
        run("ffprobe -v error -show_entries stream=index,id,codec_name -of csv=p=0 " + quoted(file), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<ProbedStream> streams;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, codec, id;
        if (!std::getline(fields, index, ',') || !std::getline(fields, codec, ',') ||
            !std::getline(fields, id, ','))
            continue;
        // Streams of other containers have no id: no key.
        char key[24] = "";
        if (id.rfind("0x", 0) == 0) {
            const unsigned long value = std::stoul(id, nullptr, 16);
            std::snprintf(key, sizeof key, "%lx", value >= 0x100 ? value - 0x100 : value + 0x100);
        }
        streams.push_back({std::stoi(index), key, codec});
    }
    return streams;
}

// ffmpeg's stream copy of one stream, in the form our file of it has.
std::string ffmpegCopy(const ProbedStream& s) {
    const std::string map = " -map 0:" + std::to_string(s.index);
    if (s.codec == "mpeg2video") return map + " -c copy -f mpeg2video";
    if (s.codec == "ac3") return map + " -c copy -f ac3";
    if (s.codec == "mp2") return map + " -c copy -f mp2";
    if (s.codec == "pcm_dvd") return map + " -f s16le";  // the test disc's LPCM is 16-bit
    return "";
}

// ffprobe's packets of one stream: presentation times in seconds and sizes,
// in file order.
struct Packet {
    double pts = 0;
    std::size_t size = 0;
};

std::vector<Packet> probePackets(const fs::path& file, int stream, const fs::path& dir) {
    const CommandResult r = run("ffprobe -v error -select_streams " + std::to_string(stream) +
                                    " -show_entries packet=pts_time,size -of csv=p=0 " + quoted(file),
                                dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Packet> packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos || line.compare(0, comma, "N/A") == 0) continue;
        packets.push_back({std::stod(line.substr(0, comma)), std::stoul(line.substr(comma + 1))});
    }
    return packets;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

bool isNavPack(const Bytes& b, std::size_t at) {
    return at + kSector <= b.size() && b[at + 0x26] == 0 && b[at + 0x27] == 0 && b[at + 0x28] == 1 &&
           b[at + 0x29] == 0xBF && b[at + 0x2C] == 0x00 && b[at + 0x406] == 0x01;
}

// ---------------------------------------------------------------------------
// The disc, libdvdread's reading of it, and our run of every title, made
// once for the suite (each test reads them and writes only its own files).

struct TitleRun {
    CommandResult result;
    Json report;
    fs::path cells;  // libdvdread's angle 1 cells of the title, as one VOB
};

struct Disc {
    fs::path dir;
    OracleDump dump;
    std::array<TitleRun, kTitles + 1> titles;  // [1..6]
    std::string error;                         // why the disc or a run is missing
};

std::string makeDisc(Disc& d) {
    // ctest runs each test in a process of its own, side by side: a folder
    // for each filter.
    std::string name = ::testing::GTEST_FLAG(filter);
    if (name.rfind("DvdTitle.", 0) != 0) name = "DvdTitle-" + name;
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-'; }, '_');
    d.dir = fs::path(INTEROP_WORK_DIR) / name;
    fs::remove_all(d.dir);
    fs::create_directories(d.dir);
    CommandResult r = run(shellQuote(TOLLVIK_MAKE_DVD) + " disc", d.dir);
    if (r.status != 0) return "make_dvd.sh: " + r.err;
    r = run(oracle() + " disc >oracle.txt 2>oracle.log", d.dir);
    if (r.status != 0) return "dvd_oracle: " + r.err;
    d.dump = parseOracleDump(text(readFile(d.dir / "oracle.txt")));
    if (!d.dump.error.empty()) return d.dump.error;
    for (int n = 1; n <= kTitles; ++n) {
        const std::string t = std::to_string(n);
        TitleRun& title = d.titles[static_cast<std::size_t>(n)];
        title.cells = d.dir / ("cells_" + t + ".vob");
        r = run(oracle() + " --cells " + t + " disc " + quoted(title.cells) + " 2>>oracle.log", d.dir);
        if (r.status != 0) return "dvd_oracle --cells " + t + ": " + r.err;
        fs::create_directories(d.dir / ("t" + t));
        title.result =
            run(demux() + " --title " + t + " --json t" + t + ".json disc t" + t + "/t" + t, d.dir);
        std::string error;
        title.report = parseJson(text(readFile(d.dir / ("t" + t + ".json"))), error);
        if (!error.empty()) return "the report of title " + t + ": " + error;
    }
    return "";
}

class DvdTitle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveTool("ffmpeg") || !haveTool("dvdauthor") || !haveTool("spumux") ||
            std::string(TOLLVIK_DVD_ORACLE).empty())
            return;
        disc_ = std::make_unique<Disc>();
        disc_->error = makeDisc(*disc_);
    }
    static void TearDownTestSuite() { disc_.reset(); }

    void SetUp() override {
        REQUIRE_TOOLS("ffmpeg", "ffprobe", "dvdauthor", "spumux");
        if (std::string(TOLLVIK_DVD_ORACLE).empty())
            GTEST_SKIP()
                << "dvd_oracle was not built: libdvdread-dev is not installed (scripts/test installs it)";
        ASSERT_TRUE(disc_);
        ASSERT_EQ(disc_->error, "");
    }

    static const fs::path& dir() { return disc_->dir; }
    static const OracleDump& dump() { return disc_->dump; }
    static const TitleRun& title(int n) { return disc_->titles[static_cast<std::size_t>(n)]; }

    static const OracleRecord& one(const std::string& kind, const OracleFilter& filter) {
        const std::vector<const OracleRecord*> found = dump().all(kind, filter);
        EXPECT_EQ(found.size(), 1u) << kind << " records matching the filter";
        static const OracleRecord none;
        return found.empty() ? none : *found.front();
    }

    // libdvdread's facts of a title: its title set, title in the set, and the
    // program chain of its first part.
    struct Where {
        std::string vts, ttn, pgc;
    };
    static Where where(int n) {
        const OracleRecord& t = one("title", {{"n", std::to_string(n)}});
        const OracleRecord* ptt = dump().first("ptt", {{"vts", t.text("vts")}, {"ttn", t.text("ttn")}});
        return {t.text("vts"), t.text("ttn"), ptt ? ptt->text("pgcn") : ""};
    }

    static std::vector<const OracleRecord*> cells(const Where& w) {
        return dump().all("cell", {{"vts", w.vts}, {"pgc", w.pgc}});
    }

    // The ticks of a program chain's cells before cell `entry` (1-based).
    static std::int64_t ticksBefore(const Where& w, std::uint32_t entry) {
        std::int64_t ticks = 0;
        for (const OracleRecord* c : cells(w))
            if (c->number("n") < entry) ticks += c->number("ticks");
        return ticks;
    }

    // A copy of the disc's VIDEO_TS folder for one test to edit.
    static fs::path copyOfDisc(const fs::path& to) {
        fs::remove_all(to);
        fs::create_directories(to);
        fs::copy(dir() / "disc" / "VIDEO_TS", to / "VIDEO_TS");
        return to;
    }

    static std::unique_ptr<Disc> disc_;
};

std::unique_ptr<Disc> DvdTitle::disc_;

// Every stream ffmpeg finds in libdvdread's cells of a title (but the DVD
// navigation and the sub-pictures, which ffmpeg does not copy raw) is one of
// ours, and its copy is our file, parts joined end to end; we have no
// stream that ffmpeg does not list.
TEST_F(DvdTitle, EveryTitleIsFfmpegsCopyOfLibdvdreadsCells) {
    for (int n = 1; n <= kTitles; ++n) {
        SCOPED_TRACE("title " + std::to_string(n));
        const TitleRun& t = title(n);
        ASSERT_EQ(t.result.status, 0) << t.result.err;
        int compared = 0;
        std::vector<std::string> keys;
        for (const ProbedStream& s : probeStreams(t.cells, dir())) {
            if (s.codec == "dvd_nav_packet") continue;
            keys.push_back(s.key);
            const Json* ours = streamWithKey(t.report, s.key);
            ASSERT_NE(ours, nullptr) << "we have no stream " << s.key << " (" << s.codec << ")";
            const std::string copy = ffmpegCopy(s);
            if (copy.empty()) continue;
            const fs::path expected = dir() / ("ffmpeg_" + std::to_string(n) + "_" + s.key);
            ASSERT_RUNS(dir(), kFfmpeg + " -i " + quoted(t.cells) + copy + " " + quoted(expected));
            EXPECT_EQ(describeDifference(readFile(expected), joinedParts(*ours, dir())), "")
                << "stream " << s.key << " (" << s.codec << ")";
            ++compared;
        }
        for (const Json& s : t.report["streams"].items)
            EXPECT_NE(std::find(keys.begin(), keys.end(), s["key"].text), keys.end())
                << "ffmpeg lists no stream " << s["key"].text;
        // Title set 3 has no second audio stream; the others have video and two.
        EXPECT_EQ(compared, n == 6 ? 2 : 3);
    }
    // The feature's join: two parts of each stream but the sub-pictures.
    for (const Json& s : title(5).report["streams"].items)
        EXPECT_EQ(s["parts"].items.size(), s["kind"].text == "sub-picture" ? 1u : 2u) << s["key"].text;
}

// Chapter n starts at the playback times of the cells before its program's
// entry cell; the chapters file gives milliseconds.
TEST_F(DvdTitle, ChaptersStartAtTheCellTimesBeforeTheirEntryCells) {
    for (int n = 1; n <= kTitles; ++n) {
        SCOPED_TRACE("title " + std::to_string(n));
        const Where w = where(n);
        const OracleRecord& pgc = one("pgc", {{"vts", w.vts}, {"n", w.pgc}});
        const std::vector<std::uint32_t> entries = pgc.list("entry_cells");
        std::vector<std::int64_t> expected;
        for (const OracleRecord* ptt : dump().all("ptt", {{"vts", w.vts}, {"ttn", w.ttn}})) {
            const auto program = static_cast<std::size_t>(ptt->number("pgn"));
            ASSERT_TRUE(program >= 1 && program <= entries.size());
            expected.push_back(ticksBefore(w, entries[program - 1]));
        }
        std::vector<double> written;  // ms
        std::istringstream lines(
            text(readFile(dir() / ("t" + std::to_string(n)) / ("t" + std::to_string(n) + ".chapters.txt"))));
        for (std::string line; std::getline(lines, line);) {
            int chapter = 0, h = 0, m = 0, s = 0, ms = 0;
            if (std::sscanf(line.c_str(), "CHAPTER%d=%d:%d:%d.%d", &chapter, &h, &m, &s, &ms) == 5) {
                EXPECT_EQ(chapter, static_cast<int>(written.size()) + 1) << line;
                written.push_back(((h * 60 + m) * 60 + s) * 1000.0 + ms);
            }
        }
        ASSERT_EQ(written.size(), expected.size());
        const Json& chapters = title(n).report["dvd"]["chapters"];
        ASSERT_EQ(chapters.items.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(written[i], static_cast<double>(expected[i]) / 90.0, 1.0) << "chapter " << i + 1;
            EXPECT_EQ(chapters.items[i]["start_ticks"].integer(), expected[i]) << "chapter " << i + 1;
        }
    }
}

// Each audio and sub-picture stream of the report carries the number and
// language of the title set's stream whose control word in the program chain
// names its id: an audio word's bits 8-10 give the substream (0x80 + n AC-3,
// 0xA0 + n LPCM, 0xC0 + n MPEG), a sub-picture word's bits 24-28 (4:3) or
// 16-20 (16:9 wide) give 0x20 + n.
TEST_F(DvdTitle, LanguagesAndStreamNumbersFollowTheAttributesAndControlWords) {
    for (int n = 1; n <= kTitles; ++n) {
        SCOPED_TRACE("title " + std::to_string(n));
        const Where w = where(n);
        const OracleRecord& pgc = one("pgc", {{"vts", w.vts}, {"n", w.pgc}});
        const std::vector<std::uint32_t> audioControl = pgc.list("audio_control", 16);
        const std::vector<std::uint32_t> subpControl = pgc.list("subp_control", 16);
        const bool wide = one("vts", {{"n", w.vts}}).text("aspect") == "16:9";
        std::map<std::string, std::pair<int, std::string>> expected;  // key: number, language
        for (const OracleRecord* a : dump().all("audio", {{"vts", w.vts}})) {
            const auto number = static_cast<std::size_t>(a->number("stream"));
            const std::uint32_t word = audioControl.at(number);
            ASSERT_NE(word & 0x8000u, 0u) << "audio " << number << " is not available";
            const std::string format = a->text("format");
            const unsigned base = format == "ac3" ? 0x180 : format == "lpcm" ? 0x1A0 : 0xC0;
            char key[24];
            std::snprintf(key, sizeof key, "%x", base + ((word >> 8) & 7u));
            expected[key] = {static_cast<int>(number), a->text("lang")};
        }
        for (const OracleRecord* sp : dump().all("subpicture", {{"vts", w.vts}})) {
            const auto number = static_cast<std::size_t>(sp->number("stream"));
            const std::uint32_t word = subpControl.at(number);
            char key[24];
            std::snprintf(key, sizeof key, "%x", 0x120 + ((word >> (wide ? 16 : 24)) & 0x1Fu));
            expected[key] = {static_cast<int>(number), sp->text("lang")};
        }
        std::map<std::string, std::pair<int, std::string>> ours;
        for (const Json& s : title(n).report["streams"].items) {
            if (s["kind"].text == "video") {
                EXPECT_TRUE(s["language"].isNull() && s["stream_number"].isNull());
                continue;
            }
            ours[s["key"].text] = {static_cast<int>(s["stream_number"].integer()), s["language"].text};
        }
        EXPECT_EQ(ours, expected);
    }
}

// The .idx palette: libdvdread's palette of the title's program chain, each
// entry 0x00YYCrCb in RGB by BT.601 (studio range), rounded to the nearest.
TEST_F(DvdTitle, IdxPaletteIsTheProgramChainsInRgb) {
    const auto clamp = [](double v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0, 255.0))); };
    int checked = 0;
    for (int n = 1; n <= kTitles; ++n) {
        const Where w = where(n);
        std::string expected = "palette: ";
        for (const std::uint32_t entry : one("pgc", {{"vts", w.vts}, {"n", w.pgc}}).list("palette", 16)) {
            const double y = 1.164 * (static_cast<double>((entry >> 16) & 0xFF) - 16);
            const double cr = static_cast<double>((entry >> 8) & 0xFF) - 128;
            const double cb = static_cast<double>(entry & 0xFF) - 128;
            char rgb[16];
            std::snprintf(rgb, sizeof rgb, "%s%02x%02x%02x", expected.size() > 9 ? ", " : "",
                          clamp(y + 1.596 * cr), clamp(y - 0.813 * cr - 0.391 * cb), clamp(y + 2.018 * cb));
            expected += rgb;
        }
        for (const Json& s : title(n).report["streams"].items) {
            if (s["kind"].text != "sub-picture") continue;
            SCOPED_TRACE("title " + std::to_string(n) + " stream " + s["key"].text);
            std::string file = s["file"].text;
            file.replace(file.size() - 4, 4, ".idx");
            const std::string idx = text(readFile(dir() / file));
            const std::size_t at = idx.find("\npalette: ");
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(idx.substr(at + 1, idx.find('\n', at + 1) - at - 1), expected);
            EXPECT_NE(idx.find("id: " + s["language"].text + ", index: 0"), std::string::npos);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 6);  // one stream in each of titles 1-4, two in title 5
}

// Without --title the longest title by libdvdread's program chain times (the
// lower number on a tie) is read, and said so.
TEST_F(DvdTitle, DefaultTitleIsTheLongest) {
    int longest = 0;
    std::int64_t ticks = -1;
    for (int n = 1; n <= kTitles; ++n) {
        const Where w = where(n);
        const std::int64_t t = one("pgc", {{"vts", w.vts}, {"n", w.pgc}}).number("ticks");
        if (t > ticks) longest = n, ticks = t;
    }
    fs::create_directories(dir() / "default");
    const CommandResult r = run(demux() + " --json default.json disc default/d", dir());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string error;
    const Json report = parseJson(text(readFile(dir() / "default.json")), error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(report["dvd"]["title"].integer(), longest);
    EXPECT_EQ(report["dvd"]["duration_ticks"].integer(), ticks);
    EXPECT_NE(r.err.find("title " + std::to_string(longest) + " of 6: "), std::string::npos) << r.err;
}

// mkvmerge's muxing of title 5 from our option file: after the VOB id join,
// each track's first packet of the second file must play at its title time,
// the join cell's start (the IFO's cell times) plus the packet's time in
// feature_b.mpg less the start of the VOB id's first VOBU (its NAV pack).
TEST_F(DvdTitle, TracksAfterTheJoinPlayAtTheirTitleTimesInMatroska) {
    REQUIRE_TOOL("mkvmerge");
    const Where w = where(5);
    const std::vector<const OracleRecord*> feature = cells(w);
    const auto join = std::find_if(feature.begin(), feature.end(),
                                   [](const OracleRecord* c) { return c->number("vob_id") == 2; });
    ASSERT_NE(join, feature.end());
    const double joinStart =
        static_cast<double>(ticksBefore(w, static_cast<std::uint32_t>((*join)->number("n"))));
    // The join cell's first sector in libdvdread's cells of the title holds a NAV pack.
    std::size_t at = 0;
    for (auto c = feature.begin(); c != join; ++c)
        at += static_cast<std::size_t>((*c)->number("last") - (*c)->number("first") + 1) * kSector;
    const Bytes cellsVob = readFile(title(5).cells);
    ASSERT_TRUE(isNavPack(cellsVob, at));
    const double vobuStart = be32(cellsVob, at + 0x39);

    ASSERT_EQ(title(5).result.status, 0);
    ASSERT_RUNS(dir(), "mkvmerge -q @t5/t5.mkvmerge.json");
    const fs::path mkv = dir() / "t5" / "t5.mkv";
    const fs::path source = dir() / "disc" / "work" / "feature_b.mpg";
    const std::vector<ProbedStream> sourceStreams = probeStreams(source, dir());
    // mkvmerge numbers the tracks in the order the option file names their
    // first files; a sub-picture stream is named by its .idx.
    std::string error;
    const Json options = parseJson(text(readFile(dir() / "t5" / "t5.mkvmerge.json")), error);
    ASSERT_EQ(error, "");
    std::vector<std::string> keys;
    for (const Json& word : options.items)
        for (const Json& s : title(5).report["streams"].items) {
            std::string idx = s["file"].text;
            idx.replace(idx.size() - 4, 4, ".idx");
            if (word.text == s["parts"].items.at(0)["file"].text || word.text == idx)
                keys.push_back(s["key"].text);
        }
    ASSERT_EQ(keys.size(), 5u);
    ASSERT_EQ(probeStreams(mkv, dir()).size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE("track " + keys[i]);
        const auto s = std::find_if(sourceStreams.begin(), sourceStreams.end(),
                                    [&](const ProbedStream& p) { return p.key == keys[i]; });
        ASSERT_NE(s, sourceStreams.end());
        const std::vector<Packet> theirs = probePackets(source, s->index, dir());
        ASSERT_FALSE(theirs.empty());
        double first = theirs.front().pts;
        std::size_t bytes = 0;
        for (const Packet& p : theirs) first = std::min(first, p.pts), bytes += p.size;
        const std::vector<Packet> ours = probePackets(mkv, static_cast<int>(i), dir());
        ASSERT_FALSE(ours.empty());
        // The second file's packets are the track's last ones: as many as the
        // source file has, or for LPCM, which mkvmerge cuts in packets of its
        // own, as many of mkvmerge's size as its samples fill.
        std::size_t count = theirs.size();
        // (ffmpeg's DVD LPCM packets keep 3 bytes of the LPCM header before the samples.)
        if (keys[i] == "1a0") count = (bytes - 3 * theirs.size() + ours.front().size - 1) / ours.front().size;
        ASSERT_LE(count, ours.size());
        double got = ours[ours.size() - count].pts;
        for (std::size_t k = ours.size() - count; k < ours.size(); ++k) got = std::min(got, ours[k].pts);
        const double expected = (joinStart + first * 90000.0 - vobuStart) / 90000.0;
        EXPECT_NEAR(got, expected, 0.001) << "the source's first packet at " << first << " s, the VOBU's at "
                                          << vobuStart / 90000.0 << " s";
    }
}

// The sectors of title set 1's part VTS_01_<part>.VOB.
std::size_t partSectors(const fs::path& videoTs, int part) {
    return static_cast<std::size_t>(fs::file_size(videoTs / ("VTS_01_" + std::to_string(part) + ".VOB"))) /
           kSector;
}

// The offsets in a VOB of its NAV packs, in order.
std::vector<std::size_t> navPacks(const Bytes& vob) {
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at + kSector <= vob.size(); at += kSector)
        if (isNavPack(vob, at)) found.push_back(at);
    return found;
}

// What a run on an edited copy of the disc must give: its exit status, words
// of its standard error, and whether it reads the title: then its streams
// are ffmpeg's copies of libdvdread's cells of the title, edited as the disc
// was (what the edit takes out of the title, or what lies past a fault, cut
// from the cells).
struct Outcome {
    int status = 0;
    std::string cause;
    bool reads = false;  // whether it reads the title (up to the fault, if it has one)
    std::int64_t foreignVobus = 0;
};

TEST_F(DvdTitle, CausesARunFailsWithOrReadsPast) {
    struct Case {
        const char* name;
        int title;
        // Edits the copy's VIDEO_TS folder and says what the run must give.
        std::function<Outcome(const fs::path& videoTs, Bytes& titleVob)> edit;
    };
    const std::vector<Case> cases = {
        {"no such title", 9,
         [](const fs::path&, Bytes&) {
             return Outcome{2, "--title 9: there is no title 9; the disc has titles 1-6", false, 0};
         }},
        {"a part missing", 3,
         [](const fs::path& videoTs, Bytes& titleVob) {
             // Title 3 reads from part 2 into part 3: the first of its cells
             // that ends past part 2 is where the run stops, every stream
             // kept as the cells before it give it.
             const std::size_t present = partSectors(videoTs, 1) + partSectors(videoTs, 2);
             fs::remove(videoTs / "VTS_01_3.VOB");
             const Where w = where(3);
             std::size_t kept = 0;
             std::string cell;
             for (const OracleRecord* c : cells(w)) {
                 if (static_cast<std::size_t>(c->number("last")) >= present) {
                     cell = c->text("n");
                     break;
                 }
                 kept += static_cast<std::size_t>(c->number("last") - c->number("first") + 1) * kSector;
             }
             EXPECT_GT(kept, 0u) << "title 3 should read a cell before the missing part";
             titleVob.resize(kept);
             return Outcome{1, "title 3's cell " + cell + " lies past the end of VTS_01_2.VOB", true, 0};
         }},
        {"a scrambled pack", 2,
         [](const fs::path& videoTs, Bytes&) {
             // A video pack of title 2 in part 1 gets PES_scrambling_control 01.
             Bytes part = readFile(videoTs / "VTS_01_1.VOB");
             const std::size_t first =
                 static_cast<std::size_t>(
                     one("cell", {{"vts", "1"}, {"pgc", where(2).pgc}, {"n", "1"}}).number("first")) *
                 kSector;
             std::size_t at = first + 40 * kSector;
             while (at + kSector <= part.size()) {
                 const std::size_t pes = at + 14 + (part[at + 13] & 7u);
                 if (part[pes] == 0 && part[pes + 1] == 0 && part[pes + 2] == 1 && part[pes + 3] == 0xE0)
                     break;
                 at += kSector;
             }
             EXPECT_LT(at + kSector, part.size());
             part[at + 14 + (part[at + 13] & 7u) + 6] |= 0x10;
             writeFile(videoTs / "VTS_01_1.VOB", part);
             return Outcome{1, "title 2 is CSS-scrambled; Tollvik does not decrypt", false, 0};
         }},
        {"a VOBU of another cell", 1,
         [](const fs::path& videoTs, Bytes& titleVob) {
             // Title 1 lies in part 1 from sector 0: the title's bytes and the
             // part's agree up to its end. Its third VOBU's NAV pack names cell 7.
             EXPECT_EQ(one("cell", {{"vts", "1"}, {"pgc", where(1).pgc}, {"n", "1"}}).number("first"), 0);
             Bytes part = readFile(videoTs / "VTS_01_1.VOB");
             const std::vector<std::size_t> navs = navPacks(titleVob);
             EXPECT_GE(navs.size(), 4u);
             if (navs.size() < 4) return Outcome{};
             part[navs[2] + 0x422] = 7;
             writeFile(videoTs / "VTS_01_1.VOB", part);
             titleVob.erase(titleVob.begin() + static_cast<std::ptrdiff_t>(navs[2]),
                            titleVob.begin() + static_cast<std::ptrdiff_t>(navs[3]));
             return Outcome{0, "", true, 1};
         }},
        {"both IFOs cut, their backups whole", 1,
         [](const fs::path& videoTs, Bytes&) {
             fs::resize_file(videoTs / "VIDEO_TS.IFO", 1000);
             fs::resize_file(videoTs / "VTS_01_0.IFO", 1000);
             return Outcome{0, "", true, 0};
         }},
        {"a cut IFO without its backup", 1,
         [](const fs::path& videoTs, Bytes&) {
             fs::resize_file(videoTs / "VTS_01_0.IFO", 1000);
             fs::remove(videoTs / "VTS_01_0.BUP");
             return Outcome{1, "VTS_01_0.IFO: ", false, 0};
         }},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = copyOfDisc(dir() / ("cause_" + std::to_string(++i)));
        Bytes cells = c.title <= kTitles ? readFile(title(c.title).cells) : Bytes{};
        const Outcome expected = c.edit(copy / "VIDEO_TS", cells);
        const std::string t = std::to_string(c.title);
        fs::create_directories(copy / "out");
        const CommandResult r =
            run(demux() + " --title " + t + " --json run.json VIDEO_TS out/t" + t + " </dev/null", copy);
        EXPECT_EQ(r.status, expected.status) << r.err;
        if (!expected.cause.empty()) {
            EXPECT_NE(r.err.find(expected.cause), std::string::npos) << r.err;
        }
        if (!expected.reads) continue;
        // The streams ffmpeg copies from libdvdread's cells, edited as the disc was.
        writeFile(copy / "cells.vob", cells);
        std::string error;
        const Json report = parseJson(text(readFile(copy / "run.json")), error);
        ASSERT_EQ(error, "");
        int compared = 0;
        for (const ProbedStream& s : probeStreams(copy / "cells.vob", copy)) {
            const Json* ours = streamWithKey(report, s.key);
            if (ffmpegCopy(s).empty()) continue;
            ASSERT_NE(ours, nullptr) << "we have no stream " << s.key;
            ASSERT_RUNS(copy, kFfmpeg + " -i cells.vob" + ffmpegCopy(s) + " copy_" + s.key);
            const Bytes theirs = readFile(copy / ("copy_" + s.key));
            EXPECT_EQ(describeDifference(theirs, joinedParts(*ours, copy)), "") << "stream " << s.key;
            ++compared;
        }
        EXPECT_EQ(compared, 3);
        if (expected.status == 0) {
            EXPECT_EQ(report["dvd"]["foreign_vobus"].integer(), expected.foreignVobus);
        }
    }
}

}  // namespace
}  // namespace interop
