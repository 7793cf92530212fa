// Every input the fuzz target once failed on, run again through the same
// checks (fuzz/demux_check.h). One test per file in inputs/; README.md says
// what each one found.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "demux_check.h"
#include "files.h"

namespace {

std::vector<std::string> inputNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TOLLVIK_REGRESSIONS "/inputs"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Regression : public testing::TestWithParam<std::string> {};

TEST_P(Regression, PassesEveryCheckOfTheFuzzTarget) {
    ::signal(SIGPIPE, SIG_IGN);  // a run may stop reading its pipe early
    const fixtures::Bytes input = fixtures::readFile(TOLLVIK_REGRESSIONS "/inputs/" + GetParam());
    fixtures::TempDir dir;
    const tollvik::fuzz::Scratch scratch(dir.path() / "scratch");
    EXPECT_EQ(tollvik::fuzz::checkRun(input.data(), input.size(), scratch), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, Regression, testing::ValuesIn(inputNames()),
                         [](const testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
