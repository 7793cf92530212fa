#include "run_command.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define TOLLVIK_ISATTY _isatty
#define TOLLVIK_FILENO _fileno
#else
#include <unistd.h>
#define TOLLVIK_ISATTY isatty
#define TOLLVIK_FILENO fileno
#endif

#include "engine.h"
#include "run_report.h"
#include "stop_signals.h"

namespace tollvik::cli {

ExitStatus usageError(const std::string& problem) {
    say("tollvik-demux: " + problem + "\nTry 'tollvik-demux --help'\n");
    return ExitStatus::Usage;
}

ExitStatus runCommand(CommandLine line) {
    const std::string source = line.inputs.front();
    std::vector<std::string> continuation;
    if (line.inputs.size() == 1 && line.inputs.front() != "-") continuation = titleSetContinuation(source);
    if (line.titleSet) {
        if (!isFirstTitlePart(source))
            return usageError("--title-set: " + source + " is not named VTS_nn_1.VOB");
        if (!line.quiet && !continuation.empty()) say(titleSetText(source, continuation));
        line.inputs.insert(line.inputs.end(), continuation.begin(), continuation.end());
    }

    DemuxJob job;
    job.inputs = line.inputs;
    job.baseName = line.baseName;
    job.videoDisabled = line.noVideo;
    job.wav = line.wav;
    job.subtitles = line.subtitles;
    job.programTables = line.programTables;
    job.program = line.program;
    job.discardOutputs = line.info;
    // Standard output is the JSON's alone when it goes there.
    if (line.json == "-") job.announcement = stderr;
    RunReport report;
    const bool wantReport = !line.quiet || !line.json.empty();
    if (wantReport) report.attach(job);
    ProgressLine progress;
    if (!line.quiet && TOLLVIK_ISATTY(TOLLVIK_FILENO(stderr))) {
        job.progress = ProgressLine::observe;
        job.progressContext = &progress;
    }
    installStopHandlers();
    job.stopRequested = stopFlag();

    DemuxOutcome outcome;
    runDemuxJob(job, outcome);
    progress.finish();
    if (wantReport) report.finish(job, outcome);
    if (!line.json.empty() && !writeJson(line.json, report.json(job, outcome))) {
        say("tollvik-demux: cannot write the report to " + line.json + "\n");
    }

    const ExitStatus stopped = stopStatus();
    const bool interrupted = outcome.failure.status == DemuxStatus::Interrupted;
    const bool failed = outcome.result != 0 && !interrupted;
    ExitStatus status = ExitStatus::Success;
    if (failed) {
        say(failureText(source, outcome.failure));
        status = ExitStatus::CannotProcess;
    } else if (interrupted || stopped != ExitStatus::Success) {
        if (!line.quiet) say(fileListText(outcome.outputs));
        // A stop asked for after the last block was read still ends the
        // program as stopped, so that a script does not go on with the next file.
        const DemuxFailure where =
            interrupted
                ? outcome.failure
                : DemuxFailure{DemuxStatus::Interrupted, {}, outcome.bytesRead, outcome.totalBytes, 0};
        say(describeFailure(where) + "\n");
        status = stopped != ExitStatus::Success ? stopped : ExitStatus::Interrupted;
    } else {
        if (!line.quiet && !line.info) say(fileListText(outcome.outputs));
        if (outcome.outputs.empty() && !line.info) {
            say(nothingExtractedText(source, outcome, line.noVideo, line.programTables));
            if (line.programTables) say(programMissingText(outcome, line.program));
            status = ExitStatus::NothingExtracted;
        }
    }
    if (!line.quiet && !failed) say(streamReportText(report.text()));
    if (!failed && !line.programTables) say(prefixLossText(outcome));
    say(damageText(outcome.damage));
    if (line.programTables) say(tsDamageText(outcome));
    if (!failed && !line.titleSet && !continuation.empty()) say(titleSetHintText(continuation));
    return status;
}

}  // namespace tollvik::cli
