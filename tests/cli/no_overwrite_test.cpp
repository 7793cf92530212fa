// --no-overwrite: a name that exists is left alone and fails the run before
// it is written, and of two runs that race for a name exactly one gets it.
#include <gtest/gtest.h>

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

std::string lastLine(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);  // npos + 1 is 0
}

}  // namespace

TEST(NoOverwrite, ATakenNameIsLeftAloneAndFailsTheRunBeforeItIsWritten) {
    // Video, then a sub-picture packet, then MPEG audio.
    const Bytes video = fixtures::counting(100);
    const Bytes audio = fixtures::counting(50, 9);
    const Bytes input =
        fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.ptsValue = 90000, .payload = video}.build() +
        fixtures::Mpeg2Pes{
            .streamId = 0xBD, .ptsValue = 99000, .payload = Bytes{0x20} + fixtures::counting(20)}
            .build() +
        fixtures::Mpeg2Pes{.streamId = 0xC0, .ptsValue = 90000, .payload = audio}.build();
    const Bytes taken = fixtures::repeat(0x5A, 7);
    struct Case {
        std::vector<std::string> options;
        std::string name;  // the file that exists
        Outputs written;   // what the run leaves beside it
    };
    const Case cases[] = {
        // The streams before it are kept, the ones after it finished as on any output failure.
        {{}, "Out_c0.m2a", {{"Out_e0.m2v", video}}},
        // The .idx is taken with its .sub, which is then never created.
        {{"--subs"}, "Out_120.idx", {{"Out_e0.m2v", video}, {"Out_c0.m2a", audio}}},
        // Files written at the end are taken before the walk: no stream is written.
        {{"--mkvmerge"}, "Out.mkvmerge.json", {}},
        {{"--json", "@Out.json"}, "Out.json", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), input);
        fixtures::writeFile(dir.file(c.name), taken);
        std::vector<std::string> args = {"-n"};
        for (const std::string& option : c.options)
            args.push_back(option.front() == '@' ? dir.file(option.substr(1)) : option);
        args.push_back(dir.file("in.vob"));
        args.push_back(dir.file("Out"));
        const ProcessResult r = runCli(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(lastLine(r.err), dir.file(c.name) + " exists (--no-overwrite)") << r.err;
        Outputs outputs = fixtures::filesIn(dir.path(), {"in.vob"});
        EXPECT_EQ(outputs[c.name], taken);
        outputs.erase(c.name);
        EXPECT_EQ(outputs, c.written);
    }
}

TEST(NoOverwrite, OfTwoRunsRacingForOneBaseNameEachNameGoesToExactlyOne) {
    // Two sources with different bytes in the same streams, big enough that
    // the runs overlap.
    fixtures::TempDir inputs;
    Outputs expected[2];
    for (int n = 0; n < 2; ++n) {
        Bytes input;
        for (int i = 0; i < 48; ++i) {
            const Bytes video = fixtures::counting(32000, static_cast<std::uint8_t>(3 * i + n));
            const Bytes audio = fixtures::counting(16000, static_cast<std::uint8_t>(5 * i + 2 * n + 1));
            input = input + fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.payload = video}.build() +
                    fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = audio}.build();
            expected[n]["Out_e0.m2v"] = expected[n]["Out_e0.m2v"] + video;
            expected[n]["Out_c0.m2a"] = expected[n]["Out_c0.m2a"] + audio;
        }
        fixtures::writeFile(inputs.file("in" + std::to_string(n) + ".vob"), input);
    }
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fixtures::TempDir dir;
        const std::string base = dir.file("Out");
        fixtures::ChildProcess first(TOLLVIK_DEMUX, {"-q", "-n", inputs.file("in0.vob"), base});
        fixtures::ChildProcess second(TOLLVIK_DEMUX, {"-q", "-n", inputs.file("in1.vob"), base});
        const ProcessResult runs[2] = {first.wait(), second.wait()};
        EXPECT_FALSE(runs[0].status == 0 && runs[1].status == 0);
        const Outputs outputs = fixtures::filesIn(dir.path());
        ASSERT_EQ(outputs.size(), 2U);
        for (const auto& [name, bytes] : outputs) {
            const int winner = bytes == expected[0].at(name) ? 0 : bytes == expected[1].at(name) ? 1 : -1;
            ASSERT_NE(winner, -1) << name << " holds bytes of both runs";
        }
        for (int n = 0; n < 2; ++n) {
            const ProcessResult& r = runs[n];
            if (r.status == 0) {
                for (const auto& [name, bytes] : outputs) EXPECT_EQ(bytes, expected[n].at(name)) << name;
                continue;
            }
            ASSERT_EQ(r.status, 1) << r.err;
            // The cause names a file the other run holds.
            const std::string cause = lastLine(r.err);
            const std::string suffix = " exists (--no-overwrite)";
            ASSERT_GT(cause.size(), suffix.size()) << r.err;
            const std::string name = cause.substr(0, cause.size() - suffix.size());
            ASSERT_EQ(cause.substr(name.size()), suffix) << r.err;
            ASSERT_EQ(name.rfind(dir.file(""), 0), 0U) << cause;
            const std::string file = name.substr(dir.file("").size());
            ASSERT_EQ(outputs.count(file), 1U) << cause;
            EXPECT_EQ(outputs.at(file), expected[1 - n].at(file)) << cause;
        }
    }
}
