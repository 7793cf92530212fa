/*
 * Gathers what a demux run observed and what it ended with into one stream report, and writes that
 * report as JSON. attach() hooks the builder into the job, the job then passes PES observations to
 * onPes() while it runs, finish() adds the files, tables and damage from the outcome, and json()
 * writes everything out. The calls have to come in that order, because finish() and json() read
 * state that the run has filled. The started_ flag ties the steps together: it decides whether the
 * report still has to be emptied before new data goes in.
 */
#include "report/report_builder.h"

#include <vector>

#include "io/container_signatures.h"
#include "mpeg/mpeg_ids.h"
#include "report/json_writer.h"

namespace tollvik {

namespace {

// Leaves out a default label, so a compiler that checks enum switches can point at a kind added
// later; until it has a case here it is written as "none".
const char* containerName(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::ProgramStream:
            return "program-stream";
        case ContainerKind::TransportStream:
            return "transport-stream";
        case ContainerKind::None:
            break;
    }
    return "none";
}

// Writes one complete object, so the caller must have written the key just before. It takes the
// whole outcome rather than the damage counts alone, since prefix, table and scrambling figures
// lie outside them.
void writeDamage(JsonWriter& w, const DemuxOutcome& outcome) {
    const DamageCounts& damage = outcome.damage;
    w.beginObject();
    w.key("junk_bytes").value(damage.junkBytes);
    w.key("first_junk_offset").value(damage.firstJunkOffset);
    w.key("overrun_packets").value(damage.overrunPackets);
    w.key("first_overrun_offset").value(damage.firstOverrunOffset);
    w.key("zero_filled_bytes").value(damage.zeroFilledBytes);
    w.key("first_zero_fill_offset").value(damage.firstZeroFillOffset);
    w.key("held_bytes_dropped").value(damage.heldBytesDropped);
    w.key("first_held_drop_offset").value(damage.firstHeldDropOffset);
    w.key("prefix_packets_lost").value(outcome.prefixPacketsLost);
    w.key("prefix_bytes").value(outcome.prefixBytes);
    w.key("table_sections").value(outcome.tableSections);
    w.key("table_crc_failures").value(outcome.tableCrcFailures);
    // --pmt: PMTs taken though their sections failed the CRC_32, and tables
    // whose content changed under the same version_number.
    std::uint64_t takenFailing = 0;
    // The two kinds of note are counted differently: a change without a new version adds the
    // note's own count, any other note adds one. Two change notes with counts 3 and 2 and one
    // other note give 5 unversioned changes and 1 PMT taken.
    std::uint64_t unversioned = 0;
    for (const TableNote& note : outcome.tableNotes) {
        if (note.kind == TableNote::Kind::ChangedWithoutVersion)
            unversioned += note.count;
        else
            ++takenFailing;
    }
    w.key("pmts_taken_failing_crc").value(takenFailing);
    w.key("table_changes_unversioned").value(unversioned);
    w.key("prefix_overruns").value(outcome.prefixOverruns);
    w.key("holes").beginArray();
    for (const SourceHole& hole : damage.holes) {
        w.beginObject();
        w.key("offset").value(hole.offset);
        w.key("bytes").value(hole.bytes);
        w.endObject();
    }
    w.endArray();
    w.key("holes_not_listed").value(damage.holesNotKept);
    // Packets with the PES scrambling bits set: in a DVD title the one that stopped it.
    const bool inTitle = outcome.titleCounts.scrambledPacks != 0;
    // The packets counted outside and inside a title are added together, but there is room for one
    // offset, and the title's wins when its counter is not zero. Counts of 0 and 1 give 1 with the
    // title's offset.
    w.key("scrambled_packs").value(outcome.scrambledPacks + outcome.titleCounts.scrambledPacks);
    w.key("first_scrambled_offset")
        .value(inTitle ? outcome.titleCounts.firstScrambledOffset : outcome.firstScrambledOffset);
    w.endObject();
}

// With no changes this still writes an empty array, so the key before it has a value.
void writeFormatChanges(JsonWriter& w, const std::vector<FormatChange>& changes) {
    w.beginArray();
    for (const FormatChange& change : changes) {
        w.beginObject();
        w.key("ended").value(change.endedFile);
        w.key("next").value(change.nextFile);
        w.key("offset").value(change.offset);
        w.endObject();
    }
    w.endArray();
}

// The title read and the disc's titles: "dvd" in the JSON.
void writeDvd(JsonWriter& w, const dvd::Disc& disc, int number, const DemuxOutcome& outcome) {
    w.beginObject();
    // Title numbers start at 1, so the range is checked before 1 is subtracted for the index. A
    // number of 0 or one past the last title gives null; the title's own keys are then left out,
    // while the joins and the list of titles are still written.
    const dvd::DiscTitle* title = number >= 1 && static_cast<std::size_t>(number) <= disc.titles.size()
                                      ? &disc.titles[static_cast<std::size_t>(number) - 1]
                                      : nullptr;
    w.key("title").value(static_cast<std::uint64_t>(number));
    if (title != nullptr) {
        w.key("title_set").value(static_cast<std::uint64_t>(title->titleSet));
        w.key("angles").value(static_cast<std::uint64_t>(title->angles));
        w.key("duration_ticks").value(title->durationTicks);
        w.key("chapters").beginArray();
        for (const std::uint64_t start : title->chapterStarts) {
            w.beginObject();
            w.key("start_ticks").value(start);
            w.endObject();
        }
        w.endArray();
        w.key("cells").beginArray();
        for (const dvd::TitleCell& cell : title->cells) {
            w.beginObject();
            w.key("first_sector").value(static_cast<std::uint64_t>(cell.cell.firstSector));
            w.key("last_sector").value(static_cast<std::uint64_t>(cell.cell.lastSector));
            w.key("vob_id").value(static_cast<std::uint64_t>(cell.cell.vobId));
            w.key("cell_id").value(static_cast<std::uint64_t>(cell.cell.cellId));
            w.key("start_ticks").value(cell.startTicks);
            w.endObject();
        }
        w.endArray();
    }
    w.key("joins").beginArray();
    // A join is where a stretch follows another, so the first stretch is passed over: three
    // stretches give two joins, and none or one gives an empty array.
    for (std::size_t i = 1; i < outcome.timeline.stretches.size(); ++i) {
        const TimelineStretch& stretch = outcome.timeline.stretches[i];
        w.beginObject();
        w.key("vob_id").value(static_cast<std::uint64_t>(stretch.vobId));
        w.key("cell").value(static_cast<std::uint64_t>(stretch.cell));
        w.key("sector").value(static_cast<std::uint64_t>(stretch.sector));
        w.key("offset").value(stretch.offset);
        w.endObject();
    }
    w.endArray();
    w.key("foreign_vobus").value(outcome.titleCounts.foreignVobus);
    w.key("foreign_bytes").value(outcome.titleCounts.foreignBytes);
    w.key("first_foreign_offset").value(outcome.titleCounts.firstForeignOffset);
    w.key("scrambled_packs").value(outcome.titleCounts.scrambledPacks);
    w.key("titles").beginArray();
    for (const dvd::DiscTitle& t : disc.titles) {
        w.beginObject();
        w.key("title").value(static_cast<std::uint64_t>(t.number));
        w.key("title_set").value(static_cast<std::uint64_t>(t.titleSet));
        w.key("duration_ticks").value(t.durationTicks);
        // The list gives a count of chapters for each title; their start ticks are written above
        // for the title that was read.
        w.key("chapter_count").value(static_cast<std::uint64_t>(t.chapterStarts.size()));
        w.key("angles").value(static_cast<std::uint64_t>(t.angles));
        w.endObject();
    }
    w.endArray();
    w.endObject();
}

}  // namespace

// Prepares for a new run without emptying the report, which happens at the first observation or in
// finish(). The job keeps a bare pointer to this builder, so the builder must stay at the same
// address until the run is over.
void ReportBuilder::attach(DemuxJob& job) {
    started_ = false;
    haveReference_ = false;
    report_.setVideoDisabled(job.videoDisabled);
    report_.setStretches(job.disc != nullptr);
    // A DVD title's files are cut for mkvmerge always.
    report_.setPartsAtGaps(job.partsAtGaps || job.disc != nullptr);
    job.pes = onPes;
    job.pesContext = this;
}

// Static because the job calls it through a plain function pointer; the context is the pointer
// attach() stored, which is why the cast back is valid.
void ReportBuilder::onPes(void* context, const PesObservation& observation) {
    auto* self = static_cast<ReportBuilder*>(context);
    StreamReport& report = self->report_;
    if (!self->started_) {
        // The first observation of a run clears what an earlier run left. It comes after attach()
        // has set its options on the same report, so a change to reset() must not lose them.
        report.reset();
        self->started_ = true;
    }
    const StreamIdentity& stream = *observation.stream;
    if (stream.fromTables && stream.kind == StreamKind::Video && !self->haveReference_) {
        // Delays in a transport stream read through its tables are measured
        // against the first video stream met.
        report.setReferenceKey(stream.key);
        // From here on later video streams leave the reference as it is, so delays within one run
        // share one zero point.
        self->haveReference_ = true;
    }
    if (observation.continuation) {
        // Every continuation counts in the stream's payload bytes; its bytes
        // are read while the format is still sought.
        report.observeContinuation(observation, report.wantsHead(stream));
        return;
    }
    report.observe(observation);
}

namespace {

// Copies the counts and finds the earliest offset among the kinds of damage that occurred. Gaps
// first met at 9000 and skipped bytes first met at 4000 give 4000. An offset whose count is zero
// is ignored, as it marks no event, and with no damage the result is -1.
StreamDamage damageOf(const StreamTally& tally) {
    StreamDamage damage;
    damage.continuityGaps = tally.continuityGaps;
    damage.transportErrors = tally.errorPackets;
    damage.scrambledPackets = tally.scrambledPackets;
    damage.pesErrors = tally.pesDamage;
    damage.bytesSkipped = tally.bytesSkipped;
    std::int64_t first = -1;
    // The braced list needs one pair type throughout, so the counters must share one type and the
    // offsets another; a tally field of a different width would not compile here.
    for (const auto& [count, offset] : {std::pair{tally.continuityGaps, tally.firstGapOffset},
                                        std::pair{tally.errorPackets, tally.firstErrorOffset},
                                        std::pair{tally.scrambledPackets, tally.firstScrambledOffset},
                                        std::pair{tally.pesDamage, tally.firstPesDamageOffset},
                                        std::pair{tally.bytesSkipped, tally.firstSkipOffset}})
        if (count != 0 && (first < 0 || static_cast<std::int64_t>(offset) < first))
            first = static_cast<std::int64_t>(offset);
    damage.firstOffset = first;
    return damage;
}

}  // namespace

void ReportBuilder::finish(const DemuxJob& job, const DemuxOutcome& outcome) {
    // A run that failed before its first PES packet never reached the reset in onPes(), and the
    // streams of the run before would otherwise show up in this report. It has to precede the
    // setters below.
    if (!started_) report_.reset();
    report_.setInfoOnly(job.discardOutputs);
    report_.setPalette(outcome.subPicturePalette);
    report_.setHoles(outcome.damage.holes);
    if (job.programTables) {
        // Every stream the tables list is reported, met or not.
        for (const ListedStream& listed : outcome.tsStreams) {
            report_.addStream(listed.identity, listed.tally.packets);
            report_.damage(listed.identity) = damageOf(listed.tally);
        }
    }
    // The first file of a stream is its own (a WAV stream's later parts and a .idx follow it).
    for (const OutputFile& file : outcome.outputs) {
        // Later parts are added to the stream they belong to. Among the other files the first with
        // a given key becomes the stream's output and a second one is passed over, so the order of
        // outcome.outputs matters.
        if (file.part > 1) {
            report_.addPart(file.stream, {file.fileName, file.bytes, file.firstOffset, false, 0});
        } else if (!report_.hasOutput(file.key)) {
            report_.setOutput(file.stream, file.fileName, file.bytes);
        }
    }
}

std::string ReportBuilder::json(const DemuxJob& job, const DemuxOutcome& outcome,
                                const ReportEnd& end) const {
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("report_version").value(kReportVersion);
    w.key("inputs").beginArray();
    for (const std::string& input : job.inputs) w.value(input);
    w.endArray();
    w.key("container").value(containerName(outcome.container));
    // A status from the front end replaces status and cause together. If it comes without a cause,
    // null is written even when the outcome holds a failure, so the two keys do not describe
    // different endings.
    const bool ended = !end.status.empty();
    w.key("status").value(ended ? end.status.c_str() : statusName(outcome.failure.status));
    w.key("cause");
    if (ended ? end.cause.empty() : outcome.failure.status == DemuxStatus::Ok)
        w.null();
    else
        w.value(ended ? end.cause : describeFailure(outcome.failure));
    // What a source that is not MPEG turned out to be ("matroska"), else null.
    w.key("detected");
    // For a source that is not MPEG, failure.expected is an index into the signature table. The
    // bound check turns an index outside the table into null instead of reading past its end.
    if (outcome.failure.status == DemuxStatus::NotMpeg &&
        outcome.failure.expected < containerSignatures().size())
        w.value(containerSignatures()[outcome.failure.expected].name);
    else
        w.null();
    w.key("bytes_read").value(outcome.bytesRead);
    w.key("total_bytes").value(outcome.totalBytes);
    // This key and the packet size are written when they apply and are absent otherwise, as is
    // "dvd" further down, so a reader of the JSON must not rely on finding them.
    if (outcome.sourceGrew()) w.key("source_grew").value(true);
    if (outcome.packetSize != 0) w.key("packet_size").value(static_cast<std::uint64_t>(outcome.packetSize));
    w.key("damage");
    writeDamage(w, outcome);
    w.key("format_changes");
    writeFormatChanges(w, outcome.formatChanges);
    if (job.disc != nullptr) {
        w.key("dvd");
        writeDvd(w, *job.disc, job.title, outcome);
    }
    w.key("streams");
    report_.writeStreams(w);
    w.endObject();
    out += '\n';
    return out;
}

}  // namespace tollvik
