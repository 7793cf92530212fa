// The steps of one run of tollvik-demux, shared by the run of a source and
// the run of a DVD's titles.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "engine.h"
#include "exit_status.h"
#include "run_report.h"

namespace tollvik::cli {

// How a run ended, for its exit status and what is said about it.
enum class RunEnd {
    Failed,    // the source or an output failed
    Stopped,   // a stop was asked for, before the end of the source or after it
    Finished,  // read to the end
};

DemuxJob jobFrom(const CommandLine& line);
bool wantsReport(const CommandLine& line);
// Reserves the --json FILE before the walk; false, with the cause said, when
// it is refused or cannot be created.
bool reserveReport(const CommandLine& line, const DemuxJob& job, ReportFile& reportFile);
// With --no-overwrite, takes the names of the files written beside the
// streams at the end of the run (option file, chapters) before the walk;
// false, with the cause said, when one of them cannot be had.
bool reserveSideFiles(const CommandLine& line, const DemuxJob& job, const std::vector<std::string>& names,
                      ReservedFiles& reserved);
// Writes a file beside the streams, through its reservation when it has one;
// false when it cannot be written whole.
bool writeSideFile(ReservedFiles& reserved, const std::string& name, const std::string& content);
// Runs the job with the progress line, the stream report and the stop signals.
DemuxOutcome runJob(const CommandLine& line, DemuxJob& job, RunReport& report);
RunEnd endOf(const DemuxOutcome& outcome, ExitStatus stopped);
ExitStatus statusFrom(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end, ExitStatus stopped);
std::string endText(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end);
std::string afterText(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end,
                      const RunReport& report, const std::vector<std::string>& continuation);

// What a run writes beside its streams when it finished with files: the
// option file, a title's chapters.
struct RunSideFiles {
    std::function<std::string()> write;     // writes them; returns what is said of them
    std::vector<std::string> names;         // the names they take
    std::vector<std::string> continuation;  // the title's other parts, for the hint
};

// After the walk: the files beside the streams, the JSON report, and what is
// said of the run, the cause of a failure on the last line. Returns the exit
// status; a report that cannot be written fails a run that did not stop.
ExitStatus finishRun(const CommandLine& line, const DemuxJob& job, const DemuxOutcome& outcome,
                     const RunReport& report, ReportFile& reportFile, const RunSideFiles& side);

// Writes BASENAME.mkvmerge.json for the streams of the report (and the
// chapters file when given); returns what is said of it: the file written,
// the files left out of it, or the failure.
std::string writeMkvmergeFile(const std::string& baseName, const RunReport& report,
                              const std::string& chaptersFile, bool quiet, ReservedFiles& reserved);

// The VIDEO_TS folder a lone INPUT names; empty when INPUT is no disc.
std::string discFolderOf(const CommandLine& line);

// The run of a DVD's titles: the folder's IFOs, the titles asked for (the
// longest without --title), each title's streams, chapters and option file.
ExitStatus runDiscCommand(const CommandLine& line, const std::string& folder);

}  // namespace tollvik::cli
