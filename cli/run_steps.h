// The steps of one run of tollvik-demux, shared by the run of a source and
// the run of a DVD's titles.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "engine.h"
#include "exit_status.h"

namespace tollvik::cli {

// How a run ended, for its exit status and what is said about it.
enum class RunEnd {
    Failed,    // the source or an output failed
    Stopped,   // a stop was asked for, before the end of the source or after it
    Finished,  // read to the end
};

DemuxJob jobFrom(const CommandLine& line);
bool wantsReport(const CommandLine& line);
// Runs the job with the progress line, the stream report and the stop
// signals; writes the JSON report where --json names.
DemuxOutcome runJob(const CommandLine& line, DemuxJob& job, RunReport& report);
RunEnd endOf(const DemuxOutcome& outcome, ExitStatus stopped);
ExitStatus statusFrom(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end, ExitStatus stopped);
std::string endText(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end);
std::string afterText(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end,
                      const RunReport& report, const std::vector<std::string>& continuation);

// Writes BASENAME.mkvmerge.json for the streams of the report (and the
// chapters file when given); returns what is said of it: the file written,
// the files left out of it, or the failure.
std::string writeMkvmergeFile(const std::string& baseName, const RunReport& report,
                              const std::string& chaptersFile, bool quiet);

// The VIDEO_TS folder a lone INPUT names; empty when INPUT is no disc.
std::string discFolderOf(const CommandLine& line);

// The run of a DVD's titles: the folder's IFOs, the titles asked for (the
// longest without --title), each title's streams, chapters and option file.
ExitStatus runDiscCommand(const CommandLine& line, const std::string& folder);

}  // namespace tollvik::cli
