/*
 * Turns the outcome of a run into the text shown on standard error, draws the progress line while
 * the engine reads, and holds the JSON report's file from before the run until its end. The text
 * builders only return strings; a builder with nothing to tell returns an empty one, which say()
 * skips, so callers can join or print the results without testing them. ReportFile needs its calls
 * in order: reserve() before the job starts, so that a refused name costs no reading, then write()
 * once the names of the run's files are known. ProgressLine likewise takes observe() during the
 * job and finish() after it, before other text is printed.
 */
#include "run_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "engine.h"
#include "report/stream_report.h"

namespace tollvik::cli {

namespace {

// The separator goes in only once there is text before it, so one name stands alone and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

std::string containerText(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::ProgramStream:
            return "an MPEG program stream";
        case ContainerKind::TransportStream:
            return "an MPEG-2 transport stream";
        case ContainerKind::None:
            break;
    }
    return "no MPEG multiplex";
}

// Only 1 takes the singular: "0 bytes", "1 byte", "2 bytes".
std::string count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// The engine calls this through a plain function pointer, so the object travels as the context.
// runJob must set progressContext to a ProgressLine, since the cast is unchecked, and keep it
// alive until the job returns.
void ProgressLine::observe(void* context, std::uint64_t bytesRead, std::uint64_t totalBytes) {
    auto* line = static_cast<ProgressLine*>(context);
    const auto now = std::chrono::steady_clock::now();
    // Ten updates a second are enough for the eye; the last block always shows.
    if (line->shown_ && now - line->last_ < std::chrono::milliseconds(100) && bytesRead < totalBytes) return;
    // Moved on only when a line is drawn: the wait counts from the last visible update, not from
    // the last call.
    line->last_ = now;
    const double seconds = std::chrono::duration<double>(now - line->start_).count();
    const double mib = static_cast<double>(bytesRead) / (1024.0 * 1024.0);
    const double rate = seconds > 0 ? mib / seconds : 0.0;
    // Without a total there is nothing to divide by, so only the amount and the rate are shown.
    if (totalBytes > 0) {
        const double percent = 100.0 * static_cast<double>(bytesRead) / static_cast<double>(totalBytes);
        // A source that grows can pass its first total: 150 bytes read of 100 would be 150%, shown
        // as 100.0%. The carriage return redraws the same line, and the trailing spaces cover the
        // end of a slightly longer one.
        std::fprintf(stderr, "\r%5.1f%%  %.1f MiB  %.1f MiB/s   ", percent > 100 ? 100.0 : percent, mib,
                     rate);
    } else {
        std::fprintf(stderr, "\r%.1f MiB  %.1f MiB/s   ", mib, rate);
    }
    std::fflush(stderr);
    line->shown_ = true;
}

// Ends the progress line so that the next message starts on its own line. If nothing was drawn no
// blank line appears, and a second call does nothing.
void ProgressLine::finish() {
    if (shown_) say("\n");
    shown_ = false;
}

std::string failureText(const std::string& source, const DemuxFailure& failure) {
    return "Unable to process file\n" + source + "\n" + describeFailure(failure) + "\n";
}

std::string fileListText(const std::vector<OutputFile>& outputs) {
    // By stream, in ascending key order as the report lists them; a stream's
    // files (its parts, a .idx) in the order they were made.
    std::vector<OutputFile> byKey = outputs;
    // The comparison looks at the key alone, so the sort has to be stable to keep files of equal
    // key in order.
    std::stable_sort(byKey.begin(), byKey.end(),
                     [](const OutputFile& a, const OutputFile& b) { return a.key < b.key; });
    std::string text;
    for (const OutputFile& output : byKey) text += fileLine(output.bytes, output.fileName);
    return text;
}

std::string fileLine(std::uint64_t bytes, const std::string& fileName) {
    char size[32];
    // The size is right-aligned in 12 columns: 2048 gets eight spaces before it and two after. A
    // larger number widens the column; even 20 digits, two spaces and the terminator fit in the 32
    // bytes.
    std::snprintf(size, sizeof size, "%12ju  ", static_cast<std::uintmax_t>(bytes));
    return size + fileName + "\n";
}

std::string nothingExtractedText(const std::string& source, const DemuxOutcome& outcome, bool videoDisabled,
                                 bool programTables) {
    std::string text = "nothing extracted from " + source + ": " + containerText(outcome.container) + ", " +
                       count(outcome.bytesRead, "byte", "bytes") + " read, no stream that is written";
    if (videoDisabled) text += " (video is off: --no-video)";
    text += "\n";
    // The fixed PIDs held nothing, but the program tables list streams elsewhere.
    if (outcome.container == ContainerKind::TransportStream && !outcome.tsStreams.empty()) {
        text += "the program tables list:";
        for (const ListedStream& listed : outcome.tsStreams) {
            const StreamIdentity& stream = listed.identity;
            // Holds just the numbers; the label and language have no fixed length and are appended
            // as strings.
            char line[96];
            std::snprintf(line, sizeof line,
                          "\n  program %u, PID 0x%x: ", static_cast<unsigned>(stream.transport.program),
                          static_cast<unsigned>(stream.key));
            text += line + stream.label;
            if (!stream.transport.language.empty())
                text += " (" + printableText(stream.transport.language) + ")";
        }
        // Entries begin with their line break, so the last one is still open here. The hint is
        // left out when the tables were already used.
        text += programTables ? "\n" : "\n--pmt extracts them\n";
    }
    return text;
}

std::string tsDamageText(const DemuxOutcome& outcome) {
    std::string text;
    // Changes the CRC line below, which would otherwise say that all failed sections were dropped.
    const bool takenAsCame =
        std::any_of(outcome.tableNotes.begin(), outcome.tableNotes.end(),
                    [](const TableNote& n) { return n.kind == TableNote::Kind::TakenDespiteCrc; });
    if (outcome.tableCrcFailures != 0)
        text += "warning: " + std::to_string(outcome.tableCrcFailures) + " of " +
                count(outcome.tableSections, "table section", "table sections") +
                " (PAT, PMT, SDT) failed their CRC_32 and were dropped" +
                (takenAsCame ? " but for the PMT taken below" : "") + "\n";
    for (const TableNote& note : outcome.tableNotes) {
        bool isDamage = false;
        // The call also sets isDamage, so it must be complete before the prefix is chosen.
        const std::string words = describeTableNote(note, isDamage);
        text += (isDamage ? "warning: " : "note: ") + words + "\n";
    }
    for (const ListedStream& stream : outcome.tsStreams) {
        const std::string damage = describeStreamDamage(stream);
        if (!damage.empty()) text += "warning: " + damage + "\n";
    }
    return text;
}

// A negative number means that there is no program to look for. One listed stream of the program
// is enough to return nothing.
std::string programMissingText(const DemuxOutcome& outcome, int program) {
    if (program < 0) return {};
    std::vector<std::string> programs;
    for (const ListedStream& listed : outcome.tsStreams) {
        const int listedProgram = listed.identity.transport.program;
        if (listedProgram == program) return {};
        const std::string number = std::to_string(listedProgram);
        // Compares with the last number only, which relies on a program's streams being listed
        // together: 1, 1, 2 gives "1, 2", but 1, 2, 1 would name 1 twice.
        if (programs.empty() || programs.back() != number) programs.push_back(number);
    }
    return "the program tables list no program " + std::to_string(program) +
           (programs.empty() ? std::string() : "; they list " + joined(programs)) + "\n";
}

std::string streamReportText(const std::string& report) {
    if (report.empty()) return {};
    return "streams:\n" + report;
}

std::string prefixLossText(const DemuxOutcome& outcome) {
    std::string text;
    if (outcome.prefixBytes != 0 || outcome.prefixOverruns != 0)
        text = "note: 192-byte packets (M2TS): their 4-byte prefixes and what a 0x47 in one cost (" +
               count(outcome.prefixBytes, "byte", "bytes") + ") passed over" +
               (outcome.prefixOverruns != 0 ? ", and " + count(outcome.prefixOverruns, "packet", "packets") +
                                                  " begun at a 0x47 in a prefix, which ran past " +
                                                  (outcome.prefixOverruns == 1 ? "its" : "their") + " data"
                                            : std::string()) +
               "; the packet size is no damage\n";
    // Lost packets are counted apart from the note above, so the warning can follow it or stand
    // alone.
    if (outcome.prefixPacketsLost == 0) return text;
    return text + "warning: " + count(outcome.prefixPacketsLost, "packet", "packets") +
           " lost to a 0x47 in the 4-byte prefix of 192-byte packets; --pmt holds sync on the packet size "
           "and "
           "loses none\n";
}

// Both lists grow together, so an index means the same input in each. "-" names no file that an
// output could collide with.
SourceFiles sourceFilesOf(const std::vector<std::string>& inputs) {
    SourceFiles sources;
    for (const std::string& input : inputs) {
        if (input == "-") continue;
        sources.identities.push_back(identityOf(input.c_str()));
        sources.paths.push_back(input);
    }
    return sources;
}

DemuxFailure ReportFile::reserve(const std::string& path, const std::vector<std::string>& inputs,
                                 CreateMode mode) {
    // Kept even when the name is then refused, because write() tells from it whether a report was
    // wanted and where it goes.
    path_ = path;
    if (path.empty() || path == "-") return {};
    const FileFault fault = file_.create(path, sourceFilesOf(inputs), mode);
    if (fault.ok()) return {};
    // Refused names get the words every output gets; a name that cannot be
    // created is a report that cannot be written.
    const DemuxStatus status =
        fault.status == DemuxStatus::CannotCreateOutput ? DemuxStatus::ReportWriteFailed : fault.status;
    return {status, path, 0, 0, fault.systemError};
}

DemuxFailure ReportFile::write(const std::string& json, const std::vector<std::string>& runFiles) {
    if (path_.empty()) return {};
    const std::string text = json + "\n";
    if (path_ == "-") {
        // Cleared so that an older error is not blamed on this write. If it is still 0 after a
        // failure, EIO stands in.
        errno = 0;
        const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        // The flush runs even after a short write, and it counts: buffered text may fail only
        // here.
        if (std::fflush(stdout) == 0 && ok) return {};
        return {DemuxStatus::ReportWriteFailed, "standard output", 0, 0, errno != 0 ? errno : EIO};
    }
    if (!file_.isOpen()) return {};  // refused before the walk, and said so then
    const FileIdentity report = identityOf(file_.handle());
    for (const std::string& name : runFiles) {
        // Identities find the same file under two names; paths are compared only when the report's
        // identity is unknown.
        const bool same = report.known ? identityOf(name.c_str()).sameAs(report)
                                       : sameFilePaths(name.c_str(), path_.c_str());
        if (same) {
            // The run's file keeps its bytes; the report gives way.
            file_.abandon();
            // No system call failed here, hence the error number 0.
            return {DemuxStatus::ReportWriteFailed, path_, 0, 0, 0};
        }
    }
    int error = 0;
    const std::size_t written =
        file_.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error);
    if (written < text.size()) {
        file_.abandon();
        return {DemuxStatus::ReportWriteFailed, path_, 0, 0, error != 0 ? error : EIO};
    }
    // Closing can fail after a full write, so success is returned only after it. A lost output
    // keeps its own status; other faults become a failed report.
    const FileFault closed = file_.close();
    if (closed.status == DemuxStatus::OutputLost) return {DemuxStatus::OutputLost, path_, 0, 0, 0};
    if (!closed.ok()) return {DemuxStatus::ReportWriteFailed, path_, 0, 0, closed.systemError};
    return {};
}

std::vector<std::string> fileNames(const std::vector<OutputFile>& outputs) {
    std::vector<std::string> names;
    names.reserve(outputs.size());
    for (const OutputFile& output : outputs) names.push_back(output.fileName);
    return names;
}

std::string sourceGrewText(const std::string& source, const DemuxOutcome& outcome) {
    if (!outcome.sourceGrew()) return {};
    return "note: " + source + " grew while it was read: " + count(outcome.bytesRead, "byte", "bytes") +
           " read, " + std::to_string(outcome.totalBytes) + " when it was opened\n";
}

std::string damageText(const DamageCounts& damage) {
    const std::string text = describeDamage(damage);
    return text.empty() ? text : "warning: damage in the source passed over: " + text + "\n";
}

std::string titleSetText(const std::string& first, const std::vector<std::string>& parts) {
    std::vector<std::string> all{first};
    all.insert(all.end(), parts.begin(), parts.end());
    return "reading the title as one source: " + joined(all) + "\n";
}

// Expects at least one part, which afterText checks. The count sets the grammar: one part
// "continues" and is read as "it", two "continue" and are read as "them".
std::string titleSetHintText(const std::vector<std::string>& parts) {
    const bool one = parts.size() == 1;
    return "note: " + joined(parts) + (one ? " continues" : " continue") + " this title; --title-set reads " +
           (one ? "it" : "them") + " as one source with it\n";
}

std::string scrambledText(const DemuxOutcome& outcome) {
    std::string text;
    const dvd::TitleReadCounts& title = outcome.titleCounts;
    if (title.foreignVobus != 0)
        text += "warning: " + std::to_string(title.foreignVobus) +
                (title.foreignVobus == 1 ? " VOBU whose NAV pack names" : " VOBUs whose NAV packs name") +
                " another VOB or cell id skipped (" + std::to_string(title.foreignBytes) +
                " bytes), the first at byte " + std::to_string(title.firstForeignOffset) + " of the title\n";
    const std::uint64_t packs = outcome.scrambledPacks + title.scrambledPacks;
    if (packs == 0) return text;
    // The engine's own offset wins whenever it counted a packet; the title reader's is used
    // otherwise. With counts of 0 and 3 the text says 3 packets, gives the title reader's offset
    // and leaves out that they were written.
    const std::uint64_t first =
        outcome.scrambledPacks != 0 ? outcome.firstScrambledOffset : title.firstScrambledOffset;
    text += "warning: " + std::to_string(packs) + (packs == 1 ? " packet" : " packets") +
            " with the PES scrambling bits set (CSS), the first at byte " + std::to_string(first) +
            (outcome.scrambledPacks != 0 ? "; written as they are, scrambled\n" : "\n");
    return text;
}

// Written by length, not as a format, so a percent sign in a file name is printed as it is.
void say(const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace tollvik::cli
