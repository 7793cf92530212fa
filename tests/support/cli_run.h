// tollvik-demux run as a user runs it, for the GoogleTest programs whose
// target defines TOLLVIK_DEMUX (the tool's path).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

#ifndef TOLLVIK_DEMUX
#error "the test target defines TOLLVIK_DEMUX, the path of tollvik-demux"
#endif

namespace fixtures {

// Far more than any run of the tests takes on a loaded machine, and less
// than the time limits of the tests.
constexpr std::chrono::seconds kCliTimeout{100};

// Runs tollvik-demux with the arguments (a timeout of 0 is kCliTimeout); a
// run that cannot be started or is still running when the time is up is a
// failure of the test.
inline ProcessResult runCli(const std::vector<std::string>& arguments, RunOptions options = {}) {
    if (options.timeout.count() == 0) options.timeout = kCliTimeout;
    ProcessResult result = runProgram(TOLLVIK_DEMUX, arguments, options);
    EXPECT_EQ(result.failure, "") << "cannot run " << TOLLVIK_DEMUX;
    EXPECT_FALSE(result.timedOut) << TOLLVIK_DEMUX << " was still running after " << options.timeout.count()
                                  << " ms";
    return result;
}

}  // namespace fixtures
