/*
 * Passes a run's report calls on to the ReportBuilder it owns, and writes a byte string out as one
 * file. finish() has to come before mkvmerge(), which works from the records the builder holds.
 */
#include "engine.h"

#include <cstdio>

#include "io/file_io.h"
#include "report/report_builder.h"

namespace tollvik {

RunReport::RunReport() : builder_(std::make_unique<ReportBuilder>()) {}

RunReport::~RunReport() = default;

void RunReport::attach(DemuxJob& job) { builder_->attach(job); }

void RunReport::finish(const DemuxJob& job, const DemuxOutcome& outcome) { builder_->finish(job, outcome); }

std::string RunReport::text() const { return builder_->text(); }

std::string RunReport::json(const DemuxJob& job, const DemuxOutcome& outcome, const ReportEnd& end) const {
    return builder_->json(job, outcome, end);
}

MkvmergeOptions RunReport::mkvmerge(const std::string& baseName, const std::string& chaptersFile) const {
    return mkvmergeOptions(builder_->report().records(), baseName, chaptersFile);
}

bool writeWholeFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = openFile(path.c_str(), "wb");  // UTF-8 names on Windows too
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes, so
    // a full disk may show up only here.
    return std::fclose(file) == 0 && ok;
}

}  // namespace tollvik
