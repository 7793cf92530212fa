// A DVD folder (or its VIDEO_TS.IFO) as INPUT: its titles from the IFOs, and
// each title asked for read from its cells to the remux-ready set.
#include <cstdio>
#include <string>
#include <vector>

#include "dvd/disc.h"
#include "run_command.h"
#include "run_report.h"
#include "run_steps.h"
#include "stop_signals.h"

namespace tollvik::cli {

namespace {

// The title numbers of a --title argument: "5", "1,3-4", "all"; empty with
// the problem set when it names none or one the disc does not have.
std::vector<int> parseTitles(const std::string& asked, int count, std::string& problem) {
    std::vector<int> titles;
    const std::string range =
        count == 1 ? "the disc has title 1" : "the disc has titles 1-" + std::to_string(count);
    if (asked == "all") {
        for (int n = 1; n <= count; ++n) titles.push_back(n);
        return titles;
    }
    std::size_t at = 0;
    while (at <= asked.size()) {
        const std::size_t comma = asked.find(',', at);
        const std::string item =
            asked.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        char extra = 0;
        const bool parsed =
            dash == std::string::npos
                ? std::sscanf(item.c_str(), "%d%c", &first, &extra) == 1 && (last = first, true)
                : std::sscanf(item.c_str(), "%d-%d%c", &first, &last, &extra) == 2;
        if (!parsed || item.empty() || item.find_first_not_of("0123456789-") != std::string::npos ||
            first > last) {
            problem = "--title " + asked + ": not a title number, a list such as 1,3-4, or all";
            return {};
        }
        for (int n = first; n <= last; ++n) {
            if (n < 1 || n > count) {
                problem = "--title " + asked + ": there is no title ";
                problem += std::to_string(n) + "; " + range;
                return {};
            }
            titles.push_back(n);
        }
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return titles;
}

std::string keyName(std::uint32_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(key));
    return text;
}

std::string streamIdText(std::uint32_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(key & 0xFF));
    return text;
}

// The report of one of several titles: FILE.json as FILE_tNN.json; standard
// output takes them one after the other.
std::string numberedJson(const std::string& json, const std::string& suffix) {
    if (json.empty() || json == "-") return json;
    const std::size_t slash = json.find_last_of("/\\");
    const std::size_t dot = json.rfind('.');
    const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return extension ? json.substr(0, dot) + suffix + json.substr(dot) : json + suffix;
}

// --info on a disc: every title from the IFOs alone.
std::string titleListText(const dvd::Disc& disc) {
    std::string text;
    for (const dvd::DiscTitle& title : disc.titles) {
        text += dvd::titleSummary(title, disc.titles.size());
        text += title.angles == 1 ? ", 1 angle\n" : "\n";
        for (const dvd::TitleAudio& audio : title.audio) {
            const dvd::AudioAttributes& a = audio.attributes;
            text += "  audio " + std::to_string(audio.number) + ": stream " + streamIdText(audio.key) +
                    " (key " + keyName(audio.key) + "), " + dvd::audioFormatName(a.format) + ", " +
                    std::to_string(a.channels) + (a.channels == 1 ? " channel, " : " channels, ") +
                    std::to_string(a.sampleRate) + " Hz";
            if (a.quantization != 0) text += ", " + std::to_string(a.quantization) + " bits";
            text += ", language " + (a.language.empty() ? std::string("none") : a.language) + "\n";
        }
        for (const dvd::TitleSubPicture& sub : title.subPictures) {
            text += "  sub-picture " + std::to_string(sub.number) + ": stream " + streamIdText(sub.key) +
                    " (key " + keyName(sub.key) + ")";
            for (const std::uint32_t other : sub.alternates) text += ", also " + streamIdText(other);
            text += ", language " + (sub.language.empty() ? std::string("none") : sub.language) + "\n";
        }
    }
    return text;
}

// The title's chapters and option file beside its streams.
std::string writeTitleFiles(const std::string& baseName, const dvd::DiscTitle& title, const RunReport& report,
                            bool quiet, ReservedFiles& reserved) {
    const std::string chapters = baseName + ".chapters.txt";
    const std::string content = chaptersText(title.chapterStarts);
    std::string text;
    if (!writeSideFile(reserved, chapters, content))
        text = "tollvik-demux: cannot write " + chapters + "\n";
    else if (!quiet)
        text = fileLine(content.size(), chapters);
    return text + writeMkvmergeFile(baseName, report, chapters, quiet, reserved);
}

// One title of the disc to its files, named BASENAME_tNN when several are read.
ExitStatus runTitle(const CommandLine& line, const dvd::Disc& disc, int number, bool several,
                    bool& stoppedRun) {
    const dvd::DiscTitle& title = disc.titles[static_cast<std::size_t>(number) - 1];
    CommandLine one = line;
    one.mkvmerge = true;  // a title run writes the remux-ready set and its option file
    if (several) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_t%02d", number);
        one.baseName = line.baseName + suffix;
        one.json = numberedJson(line.json, suffix);
    }
    if (!line.quiet) say(dvd::titleSummary(title, disc.titles.size()) + "\n");
    DemuxJob job = jobFrom(one);
    job.disc = &disc;
    job.title = number;
    job.wav = job.subtitles = true;
    RunReport report;
    ReservedFiles reserved;
    RunSideFiles side;
    side.write = [&] { return writeTitleFiles(one.baseName, title, report, line.quiet, reserved); };
    side.names = {one.baseName + ".chapters.txt", one.baseName + ".mkvmerge.json"};
    if (!reserveSideFiles(one, job, side.names, reserved)) return ExitStatus::CannotProcess;
    ReportFile reportFile;
    if (!reserveReport(one, job, reportFile)) return ExitStatus::CannotProcess;
    const DemuxOutcome outcome = runJob(one, job, report);
    stoppedRun = endOf(outcome, stopStatus()) == RunEnd::Stopped;
    return finishRun(one, job, outcome, report, reportFile, side);
}

}  // namespace

std::string discFolderOf(const CommandLine& line) {
    if (line.inputs.size() != 1 || line.titleSet) return {};
    return dvd::videoTsFolderOf(line.inputs.front());
}

std::string writeMkvmergeFile(const std::string& baseName, const RunReport& report,
                              const std::string& chaptersFile, bool quiet, ReservedFiles& reserved) {
    const std::string name = baseName + ".mkvmerge.json";
    const MkvmergeOptions options = report.mkvmerge(baseName, chaptersFile);
    std::string text;
    for (const std::string& file : options.leftOut) {
        text += "tollvik-demux: warning: mkvmerge cannot read " + file;
        text += "; it is left out of " + name + "\n";
    }
    if (!writeSideFile(reserved, name, options.json))
        return text + "tollvik-demux: cannot write " + name + "\n";
    if (quiet) return text;
    return fileLine(options.json.size(), name) + text + "Then: mkvmerge @" + name + "\n";
}

ExitStatus runDiscCommand(const CommandLine& line, const std::string& folder) {
    const std::string& input = line.inputs.front();
    dvd::Disc disc;
    if (const dvd::IfoError error = dvd::readDisc(folder, disc); !error.ok()) {
        say(failureText(input, {DemuxStatus::DiscFault, error.what, 0, 0, 0}));
        return ExitStatus::CannotProcess;
    }
    if (disc.titles.empty()) {
        say(failureText(input, {DemuxStatus::DiscFault, "VIDEO_TS.IFO lists no title", 0, 0, 0}));
        return ExitStatus::CannotProcess;
    }
    const int count = static_cast<int>(disc.titles.size());
    if (line.info && line.titles.empty()) {
        if (!line.quiet) say(titleListText(disc));
        if (!line.json.empty()) {
            DemuxJob job = jobFrom(line);
            job.disc = &disc;
            ReportFile reportFile;
            if (!reserveReport(line, job, reportFile)) return ExitStatus::CannotProcess;
            RunReport report;
            const DemuxOutcome none;
            if (const DemuxFailure fault = reportFile.write(report.json(job, none), {});
                fault.status != DemuxStatus::Ok) {
                say(failureText(input, fault));
                return ExitStatus::CannotProcess;
            }
        }
        return ExitStatus::Success;
    }
    std::string problem;
    const std::vector<int> titles = line.titles.empty() ? std::vector<int>{dvd::longestTitle(disc.titles)}
                                                        : parseTitles(line.titles, count, problem);
    if (titles.empty()) return usageError(problem);

    ExitStatus worst = ExitStatus::Success;
    for (const int number : titles) {
        bool stoppedRun = false;
        const ExitStatus status = runTitle(line, disc, number, titles.size() > 1, stoppedRun);
        if (status != ExitStatus::Success && worst == ExitStatus::Success) worst = status;
        if (stoppedRun) break;
    }
    return worst;
}

}  // namespace tollvik::cli
