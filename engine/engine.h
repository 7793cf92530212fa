// The calls a front end makes into the demultiplexing engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "job/damage_text.h"
#include "job/demux_job.h"
#include "report/mkvmerge_options.h"
#include "report/report_builder.h"
#include "title_set.h"

namespace tollvik {

// Runs the job on the program's engine state. Returns outcome.result. Every
// run goes through here; the calls below build their job and hand it on.
int runDemuxJob(const DemuxJob& job, DemuxOutcome& outcome);

// Splits the source into one file per elementary stream, named
// "<outputBaseName>_<key>.<ext>". Returns 0 when the walk ran to its end and
// every output was written whole, -1 otherwise (the source cannot be opened or
// holds no container signature, the base name is longer than 255 characters,
// the walk meets a header form it does not support, a read or an output fails).
// Whatever was extracted before a failure is kept. lastOutcome() says why.
int demuxFile(const char* inputPath, const char* outputBaseName);

// The same for several sources read as one, in the order given.
int demuxFiles(const char* const* inputPaths, int count, const char* outputBaseName);

// Nonzero: the next runs write no video (key 0xE0). Holds until the next call.
void setVideoDisabled(int disabled);

// Optional, for progress displays: called at most once per 1 MiB input block
// with the bytes read so far and the size of the source (0 when unknown).
// Passing nullptr removes it. The engine itself prints nothing for progress.
void setProgressObserver(ProgressObserver observer, void* context);

// Optional: called with each output file's name when the run creates it.
void setOutputObserver(OutputObserver observer, void* context);

// What the last demuxFile or demuxFiles call did: the cause of a failure, the
// files written, the damage passed over.
const DemuxOutcome& lastOutcome();

class ReportBuilder;

// The stream report of one run: attached to the job before the run, it hears
// of every PES packet the walk meets; finished with the outcome after it, it
// gives the report as text (one line per stream) or as the JSON object.
class RunReport {
public:
    RunReport();
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Sets the job's PES observer to this report; the job must not outlive it.
    void attach(DemuxJob& job);
    void finish(const DemuxJob& job, const DemuxOutcome& outcome);
    std::string text() const;
    // With end, the status and cause the front end saw (see ReportEnd).
    std::string json(const DemuxJob& job, const DemuxOutcome& outcome, const ReportEnd& end = {}) const;
    // The option file for mkvmerge over the files written (finished first).
    MkvmergeOptions mkvmerge(const std::string& baseName, const std::string& chaptersFile) const;

private:
    std::unique_ptr<ReportBuilder> builder_;
};

// Writes the bytes to the file at the UTF-8 path, created or emptied first.
// False when it cannot be opened, written whole or closed.
bool writeWholeFile(const std::string& path, const std::string& bytes);

}  // namespace tollvik
