// Running the engine on bytes built by a test or on a job, with its own
// reader and table, and checking its outputs (GoogleTest programs only).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "byte_difference.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"

namespace fixtures {

struct DemuxResult {
    int result;
    Outputs outputs;
};

inline DemuxResult demuxBytes(const Bytes& input, bool videoOff = false,
                              const std::string& inputName = "in.vob") {
    TempDir dir;
    writeFile(dir.file(inputName), input);
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    sinks.setVideoDisabled(videoOff ? 1 : 0);
    DemuxResult run;
    run.result = tollvik::demuxWith(reader, sinks, dir.file(inputName).c_str(), dir.file("Out").c_str());
    EXPECT_FALSE(reader.isOpen()) << "the source is closed after every run";
    for (const std::string& name : dir.list())
        if (name != inputName) run.outputs[name] = readFile(dir.file(name));
    return run;
}

struct JobRun {
    int result = 0;
    tollvik::DemuxOutcome outcome;
};

// Runs the job with a reader and a table of its own; `afterBlock`, when
// given, is called with the bytes read after each block.
inline JobRun runJob(tollvik::DemuxJob job, const std::function<void(std::uint64_t)>& afterBlock = {}) {
    tollvik::BitReader reader;
    tollvik::StreamSinkTable sinks;
    if (afterBlock) {
        job.progress = [](void* context, std::uint64_t bytesRead, std::uint64_t) {
            (*static_cast<const std::function<void(std::uint64_t)>*>(context))(bytesRead);
        };
        job.progressContext = const_cast<std::function<void(std::uint64_t)>*>(&afterBlock);
    }
    JobRun run;
    run.result = tollvik::demuxWith(reader, sinks, job, run.outcome);
    EXPECT_EQ(run.result, run.outcome.result);
    EXPECT_FALSE(reader.isOpen()) << "the source is closed after every run";
    return run;
}

inline std::string show(const Outputs& outputs) {
    std::string text;
    for (const auto& [name, bytes] : outputs) text += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return text.empty() ? "no files" : text;
}

inline void expectOutputs(const DemuxResult& run, int result, const Outputs& expected) {
    EXPECT_EQ(run.result, result);
    ASSERT_EQ(show(run.outputs), show(expected));
    for (const auto& [name, bytes] : expected)
        EXPECT_EQ(describeDifference(bytes, run.outputs.at(name)), "") << name;
}

}  // namespace fixtures
