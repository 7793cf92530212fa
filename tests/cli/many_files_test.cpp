// The README's "Many files" recipe, run as it stands there (read from between
// its two marker comments) on a folder of the cases it is made for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "files.h"
#include "fixtures.h"

using fixtures::Bytes;
using fixtures::operator+;
using fixtures::Outputs;
using fixtures::ProcessResult;
using fixtures::runCli;

namespace {

namespace fs = std::filesystem;

std::string textOf(const char* path) {
    const Bytes bytes = fixtures::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The text between the two markers; empty when they are not there in order.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const std::size_t start = text.find(open);
    const std::size_t end = start == std::string::npos ? start : text.find(close, start + open.size());
    if (end == std::string::npos) return {};
    return text.substr(start + open.size(), end - start - open.size());
}

std::string recipeFromReadme() {
    return between(textOf(TOLLVIK_README), "<!-- many-files recipe -->\n```sh\n",
                   "```\n<!-- end of many-files recipe -->");
}

// The manual page's example, with the escapes its source needs undone.
std::string recipeFromManualPage() {
    std::string text = between(textOf(TOLLVIK_MANUAL_PAGE), ".EX\nfind in", ".EE\n");
    if (text.empty()) return text;
    text = "find in" + text;
    const std::pair<std::string, std::string> escapes[] = {{"\\-", "-"}, {"\\(aq", "'"}, {"\\e", "\\"}};
    for (const auto& [escaped, plain] : escapes)
        for (std::size_t at = text.find(escaped); at != std::string::npos;
             at = text.find(escaped, at + plain.size()))
            text.replace(at, escaped.size(), plain);
    return text;
}

// Every file under the folder by its path below it.
Outputs tree(const fs::path& folder) {
    Outputs files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = fixtures::readFile(entry.path());
    return files;
}

Bytes programStream(const Bytes& video, const Bytes& audio) {
    return fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.payload = video}.build() +
           fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = audio}.build();
}

bool haveDiscTools() {
    return fixtures::runProgram("/bin/sh",
                                {"-c", "command -v ffmpeg && command -v spumux && command -v dvdauthor"})
               .status == 0;
}

}  // namespace

TEST(ManyFiles, TheReadmeRecipeGivesEveryFileItsOwnRunAndKeepsEveryLogThatSaysSomething) {
    if (!haveDiscTools())
        GTEST_SKIP() << "ffmpeg, spumux or dvdauthor not found: the test disc cannot be made";
    const std::string recipe = recipeFromReadme();
    ASSERT_NE(recipe, "") << "no recipe between the markers in " << TOLLVIK_README;
    EXPECT_EQ(recipeFromManualPage(), recipe) << "the manual page's example is not the README's recipe";

    fixtures::TempDir work;
    const fs::path in = work.path() / "in";
    const Bytes videoA = fixtures::counting(300, 1);
    const Bytes videoB = fixtures::counting(200, 2);
    const Bytes videoC = fixtures::counting(150, 3);
    fs::create_directories(in / "a");
    fs::create_directories(in / "b");
    fs::create_directories(in / "junk");
    fs::create_directories(in / "damaged");
    fs::create_directories(in / "discs/film");
    // One name in two folders, and an upper-case one beside it.
    fixtures::writeFile(in / "a/movie.vob", programStream(videoA, fixtures::counting(40, 4)));
    fixtures::writeFile(in / "b/movie.vob", programStream(videoB, fixtures::counting(30, 5)));
    fixtures::writeFile(in / "b/CAPS.VOB", programStream(videoC, fixtures::counting(20, 6)));
    // No MPEG at all: a failure; and a file whose run warns of damage and succeeds.
    fixtures::writeFile(in / "junk/notes.mpg", fixtures::repeat(0x41, 3000));
    fixtures::writeFile(in / "damaged/cut.vob",
                        fixtures::repeat(0x11, 5) + programStream(fixtures::counting(90, 7), {}));
    // A disc's VIDEO_TS (the tool's own work folder, with its VOBs, left outside in/).
    const ProcessResult made = fixtures::runProgram("/bin/bash", {TOLLVIK_MAKE_DVD, work.file("made")});
    ASSERT_EQ(made.status, 0) << made.err;
    fs::rename(work.path() / "made/VIDEO_TS", in / "discs/film/VIDEO_TS");

    const std::string path = "PATH=" + fs::path(TOLLVIK_DEMUX).parent_path().string() + ":$PATH\n";
    const ProcessResult run =
        fixtures::runProgram("/bin/bash", {"-c", path + recipe}, {.workDir = work.path().string()});
    EXPECT_EQ(run.status, 123) << run.err;  // some run failed
    EXPECT_EQ(run.out,
              "failed: in/junk/notes.mpg: no MPEG program stream or transport stream signature in "
              "in/junk/notes.mpg\n");
    EXPECT_EQ(run.err, "");

    // Each run on its own, from a folder that sees the same in/ by the same names.
    fixtures::TempDir solo;
    fs::create_directory_symlink(in, solo.path() / "in");
    struct Single {
        std::string input;
        std::string base;
        int status;
    };
    const Single singles[] = {
        {"in/a/movie.vob", "out/a/movie", 0},
        {"in/b/movie.vob", "out/b/movie", 0},
        {"in/b/CAPS.VOB", "out/b/CAPS", 0},
        {"in/junk/notes.mpg", "out/junk/notes", 1},
        {"in/damaged/cut.vob", "out/damaged/cut", 0},
        {"in/discs/film/VIDEO_TS", "out/discs/film/VIDEO_TS", 0},
    };
    Outputs expected;
    for (const Single& single : singles) {
        fs::create_directories((solo.path() / single.base).parent_path());
        const ProcessResult r = runCli({"-q", single.input, single.base}, {.workDir = solo.path().string()});
        EXPECT_EQ(r.status, single.status) << single.input << ": " << r.err;
        if (!r.err.empty()) expected[single.base.substr(4) + ".log"] = Bytes(r.err.begin(), r.err.end());
    }
    for (const auto& [name, bytes] : tree(solo.path() / "out")) expected[name] = bytes;
    const Outputs outputs = tree(work.path() / "out");
    EXPECT_EQ(outputs, expected);
    // The logs kept: the failure's, and the damage warning of a run that succeeded.
    EXPECT_EQ(outputs.count("junk/notes.log"), 1U);
    EXPECT_EQ(outputs.count("damaged/cut.log"), 1U);
    EXPECT_EQ(outputs.count("a/movie.log"), 0U);
    // The same names below two folders, and the upper-case one, each hold their own source's stream.
    EXPECT_EQ(outputs.count("a/movie_e0.m2v") ? outputs.at("a/movie_e0.m2v") : Bytes{}, videoA);
    EXPECT_EQ(outputs.count("b/movie_e0.m2v") ? outputs.at("b/movie_e0.m2v") : Bytes{}, videoB);
    EXPECT_EQ(outputs.count("b/CAPS_e0.m2v") ? outputs.at("b/CAPS_e0.m2v") : Bytes{}, videoC);
    // The disc is one title run (its chapters beside it), none of its VOBs one of their own.
    EXPECT_EQ(outputs.count("discs/film/VIDEO_TS.chapters.txt"), 1U);
    for (const auto& [name, bytes] : outputs) EXPECT_EQ(name.find("VTS_"), std::string::npos) << name;

    // A second pass over out/ writes over nothing: every run fails, every file
    // is as it was, and the runs that had no log have one with their cause.
    const ProcessResult again =
        fixtures::runProgram("/bin/bash", {"-c", path + recipe}, {.workDir = work.path().string()});
    EXPECT_EQ(again.status, 123);
    Outputs after = tree(work.path() / "out");
    for (const auto& [name, bytes] : outputs) {
        EXPECT_EQ(after[name], bytes) << name;
        after.erase(name);
    }
    for (const auto& [name, bytes] : after) {
        const std::string log(bytes.begin(), bytes.end());
        EXPECT_TRUE(name.ends_with(".log") && log.ends_with(" exists (--no-overwrite)\n"))
            << name << ": " << log;
    }
    std::size_t failed = 0;
    for (std::size_t at = again.out.find("failed: "); at != std::string::npos;
         at = again.out.find("failed: ", at + 1))
        ++failed;
    EXPECT_EQ(failed, std::size(singles)) << again.out;
}
