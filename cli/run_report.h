// What tollvik-demux says on standard error about a run: progress while it
// reads, then the files written, the cause of a failure, and warnings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "job/demux_job.h"
#include "output/sink_file.h"

namespace tollvik::cli {

// A progress line redrawn in place, for a terminal.
class ProgressLine {
public:
    static void observe(void* context, std::uint64_t bytesRead, std::uint64_t totalBytes);
    // Ends the line when one was drawn.
    void finish();

private:
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

// "Unable to process file", the source and the cause, one line each.
std::string failureText(const std::string& source, const DemuxFailure& failure);

// One line per file written: its size in bytes and its name.
std::string fileListText(const std::vector<OutputFile>& outputs);
// One line of that list: the size right-aligned in 12 columns, then the name.
std::string fileLine(std::uint64_t bytes, const std::string& fileName);

// For a run that ended well and wrote no file: what the source held.
std::string nothingExtractedText(const std::string& source, const DemuxOutcome& outcome, bool videoDisabled,
                                 bool programTables);

// The damage the table-driven transport walk met, one line per PID, or nothing.
std::string tsDamageText(const DemuxOutcome& outcome);

// With --program N: that the tables have no program N, and which they have.
std::string programMissingText(const DemuxOutcome& outcome, int program);

// The stream report under its heading, or nothing when it is empty.
std::string streamReportText(const std::string& report);

// For the fixed-PID walk on 192-byte packets: the packets a 0x47 in a prefix cost.
std::string prefixLossText(const DemuxOutcome& outcome);

// The --json FILE of a run. Reserved before the walk with the checks every
// output passes (not a directory, FIFO or device, not a file of the source),
// so that a bad name fails before anything is read; written after the run
// unless one of the run's own files took the name. "-" is standard output.
class ReportFile {
public:
    // Nothing to do for an empty path; the failure when it is refused or cannot be created.
    DemuxFailure reserve(const std::string& path, const std::vector<std::string>& inputs,
                         CreateMode mode = CreateMode::Replace);
    // Writes the JSON (and a line break); runFiles are the files the run
    // wrote, none of which may be the report's file.
    DemuxFailure write(const std::string& json, const std::vector<std::string>& runFiles);

private:
    std::string path_;
    SinkFile file_;
};

// The files an output may not be: the inputs but standard input.
SourceFiles sourceFilesOf(const std::vector<std::string>& inputs);

// The names of the files written.
std::vector<std::string> fileNames(const std::vector<OutputFile>& outputs);

// That the source was longer at the end than at the start, or nothing.
std::string sourceGrewText(const std::string& source, const DemuxOutcome& outcome);

// One line about the damage the walk passed over, or nothing.
std::string damageText(const DamageCounts& damage);

// The parts read after first with --title-set, or the hint that they exist.
std::string titleSetText(const std::string& first, const std::vector<std::string>& parts);
std::string titleSetHintText(const std::vector<std::string>& parts);

// Writes text to standard error; a stream that cannot take it loses it.
// The packets met with their scrambling bits set, and a DVD title's VOBUs
// that name another VOB or cell id; empty when there are none.
std::string scrambledText(const DemuxOutcome& outcome);

void say(const std::string& text);

}  // namespace tollvik::cli
