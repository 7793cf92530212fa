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
#include "output/vobsub.h"
#include "run_report.h"
#include "run_steps.h"
#include "stop_signals.h"

namespace tollvik::cli {

ExitStatus usageError(const std::string& problem) {
    say("tollvik-demux: " + problem + "\nTry 'tollvik-demux --help'\n");
    return ExitStatus::Usage;
}

namespace {

// The parts that continue a lone VTS_nn_1.VOB: read with it under
// --title-set, named in a hint without it.
std::vector<std::string> continuationOf(const CommandLine& line) {
    if (line.inputs.size() != 1 || line.inputs.front() == "-") return {};
    return titleSetContinuation(line.inputs.front());
}

// --title-set: the parts after the first, named unless quiet. False when the
// source is no title's first part.
bool takeTitleSet(CommandLine& line, const std::vector<std::string>& continuation) {
    const std::string source = line.inputs.front();
    if (!isFirstTitlePart(source)) return false;
    if (!line.quiet && !continuation.empty()) say(titleSetText(source, continuation));
    line.inputs.insert(line.inputs.end(), continuation.begin(), continuation.end());
    return true;
}

}  // namespace

DemuxJob jobFrom(const CommandLine& line) {
    DemuxJob job;
    job.inputs = line.inputs;
    job.baseName = line.baseName;
    job.videoDisabled = line.noVideo;
    job.wav = line.wav;
    job.subtitles = line.subtitles;
    job.programTables = line.programTables;
    job.program = line.program;
    job.ifo = line.ifo;
    job.discardOutputs = line.info;
    job.noOverwrite = line.noOverwrite;
    // Every file mkvmerge is to take: LPCM as WAV, sub-pictures as VobSub.
    if (line.mkvmerge) job.wav = job.subtitles = job.partsAtGaps = true;
    // Standard output is the JSON's alone when it goes there.
    if (line.json == "-") job.announcement = stderr;
    return job;
}

bool wantsReport(const CommandLine& line) { return !line.quiet || !line.json.empty() || line.mkvmerge; }

bool reserveReport(const CommandLine& line, const DemuxJob& job, ReportFile& reportFile) {
    const DemuxFailure refused = reportFile.reserve(
        line.json, job.inputs, line.noOverwrite ? CreateMode::NewOnly : CreateMode::Replace);
    if (refused.status == DemuxStatus::Ok) return true;
    say(failureText(line.inputs.front(), refused));
    return false;
}

bool reserveSideFiles(const CommandLine& line, const DemuxJob& job, const std::vector<std::string>& names,
                      ReservedFiles& reserved) {
    if (!line.noOverwrite || line.info) return true;
    const SourceFiles sources = sourceFilesOf(job.inputs);
    for (const std::string& name : names) {
        const FileFault fault = reserved.reserve(name, sources);
        if (fault.ok()) continue;
        say(failureText(line.inputs.front(), {fault.status, name, 0, 0, fault.systemError}));
        return false;
    }
    return true;
}

bool writeSideFile(ReservedFiles& reserved, const std::string& name, const std::string& content) {
    SinkFile* file = reserved.take(name);
    if (file == nullptr) return writeWholeFile(name, content);
    int error = 0;
    const bool whole = file->write(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(),
                                   error) == content.size();
    return file->closeWritten().ok() && whole;
}

// Runs the job with the progress line (in a terminal, unless quiet), the
// stream report when one is wanted, and the stop signals handled.
DemuxOutcome runJob(const CommandLine& line, DemuxJob& job, RunReport& report) {
    if (wantsReport(line)) report.attach(job);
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
    if (wantsReport(line)) report.finish(job, outcome);
    return outcome;
}

RunEnd endOf(const DemuxOutcome& outcome, ExitStatus stopped) {
    const bool interrupted = outcome.failure.status == DemuxStatus::Interrupted;
    if (outcome.result != 0 && !interrupted) return RunEnd::Failed;
    if (interrupted || stopped != ExitStatus::Success) return RunEnd::Stopped;
    return RunEnd::Finished;
}

ExitStatus statusFrom(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end, ExitStatus stopped) {
    switch (end) {
        case RunEnd::Failed:
            return ExitStatus::CannotProcess;
        case RunEnd::Stopped:
            return stopped != ExitStatus::Success ? stopped : ExitStatus::Interrupted;
        case RunEnd::Finished:
            break;
    }
    return outcome.outputs.empty() && !line.info ? ExitStatus::NothingExtracted : ExitStatus::Success;
}

namespace {

// Where a stopped run stopped. A stop asked for after the last block was read
// still ends the program as stopped, so that a script does not go on with the
// next file.
DemuxFailure stopPoint(const DemuxOutcome& outcome) {
    if (outcome.failure.status == DemuxStatus::Interrupted) return outcome.failure;
    return {DemuxStatus::Interrupted, {}, outcome.bytesRead, outcome.totalBytes, 0};
}

// What the JSON says of the end where the exit status says more than the
// outcome: a stop, nothing extracted.
ReportEnd reportEnd(const DemuxOutcome& outcome, RunEnd end, ExitStatus status) {
    if (end == RunEnd::Stopped) return {"interrupted", describeFailure(stopPoint(outcome))};
    if (status == ExitStatus::NothingExtracted) return {"nothing-extracted", {}};
    return {};
}

}  // namespace

// What is said of how the run ended: the cause of a failure, where it
// stopped, or the files written (and for none, what the source held).
std::string endText(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end) {
    const std::string& source = line.inputs.front();
    if (end == RunEnd::Failed) return failureText(source, outcome.failure);
    if (end == RunEnd::Stopped)
        return (line.quiet ? std::string() : fileListText(outcome.outputs)) +
               describeFailure(stopPoint(outcome)) + "\n";
    if (line.info) return {};
    std::string text = line.quiet ? std::string() : fileListText(outcome.outputs);
    if (outcome.outputs.empty()) {
        text += nothingExtractedText(source, outcome, line.noVideo, line.programTables);
        if (line.programTables) text += programMissingText(outcome, line.program);
    }
    return text;
}

// What follows it: the stream report, the warnings, the hint at the title's
// other parts.
std::string afterText(const CommandLine& line, const DemuxOutcome& outcome, RunEnd end,
                      const RunReport& report, const std::vector<std::string>& continuation) {
    const bool failed = end == RunEnd::Failed;
    std::string text;
    if (!line.quiet && !failed) text += streamReportText(report.text());
    text += sourceGrewText(line.inputs.front(), outcome);
    if (!failed && !line.programTables) text += prefixLossText(outcome);
    text += damageText(outcome.damage);
    text += scrambledText(outcome);
    if (outcome.subPicturePalette == "default")
        text += "warning: no VTS_nn_0.IFO beside " + line.inputs.front() +
                ": the .idx files have a default palette (--ifo FILE names the IFO)\n";
    if (line.programTables) text += tsDamageText(outcome);
    if (!failed && !line.titleSet && !continuation.empty()) text += titleSetHintText(continuation);
    return text;
}

ExitStatus finishRun(const CommandLine& line, const DemuxJob& job, const DemuxOutcome& outcome,
                     const RunReport& report, ReportFile& reportFile, const RunSideFiles& side) {
    const ExitStatus stopped = stopStatus();
    const RunEnd end = endOf(outcome, stopped);
    const ExitStatus status = statusFrom(line, outcome, end, stopped);
    std::vector<std::string> runFiles = fileNames(outcome.outputs);
    std::string sideText;
    if (side.write && !line.info && end == RunEnd::Finished && !outcome.outputs.empty()) {
        sideText = side.write();
        runFiles.insert(runFiles.end(), side.names.begin(), side.names.end());
    }
    const DemuxFailure reportFault =
        reportFile.write(report.json(job, outcome, reportEnd(outcome, end, status)), runFiles);
    const bool reportFailed = reportFault.status != DemuxStatus::Ok;
    if (end == RunEnd::Failed) {
        // The cause is the last line: the warnings, and a report that could not be written, go first.
        say(afterText(line, outcome, end, report, side.continuation));
        if (reportFailed) say("tollvik-demux: " + describeFailure(reportFault) + "\n");
        say(endText(line, outcome, end));
        return status;
    }
    say(endText(line, outcome, end));
    say(sideText);
    say(afterText(line, outcome, end, report, side.continuation));
    if (!reportFailed) return status;
    say(failureText(line.inputs.front(), reportFault));
    return end == RunEnd::Stopped ? status : ExitStatus::CannotProcess;
}

ExitStatus runCommand(CommandLine line) {
    if (const std::string folder = discFolderOf(line); !folder.empty()) return runDiscCommand(line, folder);
    if (VobSubPalette palette{}; !line.ifo.empty() && !readIfoPalette(line.ifo, palette)) {
        say(failureText(line.inputs.front(),
                        {DemuxStatus::DiscFault, line.ifo + ": no palette (no title set's IFO)", 0, 0, 0}));
        return ExitStatus::CannotProcess;
    }
    if (!line.titles.empty())
        return usageError("--title: " + line.inputs.front() + " is no DVD folder or VIDEO_TS.IFO");
    const std::vector<std::string> continuation = continuationOf(line);
    if (line.titleSet && !takeTitleSet(line, continuation))
        return usageError("--title-set: " + line.inputs.front() + " is not named VTS_nn_1.VOB");

    DemuxJob job = jobFrom(line);
    RunReport report;
    ReservedFiles reserved;
    RunSideFiles side;
    side.continuation = continuation;
    if (line.mkvmerge) {
        side.write = [&] { return writeMkvmergeFile(line.baseName, report, {}, line.quiet, reserved); };
        side.names = {line.baseName + ".mkvmerge.json"};
    }
    if (!reserveSideFiles(line, job, side.names, reserved)) return ExitStatus::CannotProcess;
    ReportFile reportFile;
    if (!reserveReport(line, job, reportFile)) return ExitStatus::CannotProcess;
    const DemuxOutcome outcome = runJob(line, job, report);
    return finishRun(line, job, outcome, report, reportFile, side);
}

}  // namespace tollvik::cli
