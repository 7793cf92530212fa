// Builds a run's stream report: attached to a job, it feeds the walks'
// observations to a StreamReport; after the run it adds what the outcome says
// (the files written, the program tables, the damage) and gives the report as
// text or as JSON.
#pragma once

#include <string>

#include "job/demux_job.h"
#include "report/stream_report.h"

namespace tollvik {

// How the front end saw the run end, where that says more than the outcome's
// failure: a stop after the last block, nothing extracted. An empty status
// leaves the outcome's; an empty cause with a status gives null.
struct ReportEnd {
    std::string status;
    std::string cause;
};

class ReportBuilder {
public:
    // Sets the job's PES observer to this builder; the job must not outlive it.
    void attach(DemuxJob& job);
    // After the run: outputs, transport-stream tables and damage.
    void finish(const DemuxJob& job, const DemuxOutcome& outcome);

    const StreamReport& report() const { return report_; }
    std::string text() const { return report_.text(); }
    // {"report_version": N, "inputs": [...], "container": ..., "status": ..., "cause": ...,
    //  "bytes_read": ..., "damage": {...}, "format_changes": [...], "streams": [...]} and a line break.
    std::string json(const DemuxJob& job, const DemuxOutcome& outcome, const ReportEnd& end = {}) const;

private:
    static void onPes(void* context, const PesObservation& observation);

    StreamReport report_;
    bool started_ = false;
    bool haveReference_ = false;
};

}  // namespace tollvik
