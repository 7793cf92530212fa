#include "report/report_builder.h"

#include "mpeg/mpeg_ids.h"

namespace tollvik {

namespace {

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

void field(std::string& out, const char* name, std::uint64_t value, bool comma = true) {
    if (comma) out += ",";
    out += "\"";
    out += name;
    out += "\":" + std::to_string(value);
}

}  // namespace

void ReportBuilder::attach(DemuxJob& job) {
    started_ = false;
    haveReference_ = false;
    report_.setVideoDisabled(job.videoDisabled);
    job.pes = onPes;
    job.pesContext = this;
}

void ReportBuilder::onPes(void* context, const PesObservation& observation) {
    auto* self = static_cast<ReportBuilder*>(context);
    StreamReport& report = self->report_;
    if (!self->started_) {
        report.reset();
        self->started_ = true;
    }
    const StreamIdentity& stream = *observation.stream;
    if (stream.fromTables && stream.kind == StreamKind::Video && !self->haveReference_) {
        // Delays in a transport stream read through its tables are measured
        // against the first video stream met.
        report.setReferenceKey(stream.key);
        self->haveReference_ = true;
    }
    if (observation.continuation) {
        if (report.wantsHead(stream))
            report.observeContinuation(stream, observation.head, observation.headBytes,
                                       observation.payloadBytes);
        return;
    }
    report.observe(observation);
}

namespace {

StreamDamage damageOf(const StreamTally& tally) {
    StreamDamage damage;
    damage.continuityGaps = tally.continuityGaps;
    damage.transportErrors = tally.errorPackets;
    damage.scrambledPackets = tally.scrambledPackets;
    damage.pesErrors = tally.pesDamage;
    std::int64_t first = -1;
    for (const auto& [count, offset] : {std::pair{tally.continuityGaps, tally.firstGapOffset},
                                        std::pair{tally.errorPackets, tally.firstErrorOffset},
                                        std::pair{tally.scrambledPackets, tally.firstScrambledOffset},
                                        std::pair{tally.pesDamage, tally.firstPesDamageOffset}})
        if (count != 0 && (first < 0 || static_cast<std::int64_t>(offset) < first))
            first = static_cast<std::int64_t>(offset);
    damage.firstOffset = first;
    return damage;
}

}  // namespace

void ReportBuilder::finish(const DemuxJob& job, const DemuxOutcome& outcome) {
    if (!started_) report_.reset();
    report_.setInfoOnly(job.discardOutputs);
    if (job.programTables) {
        // Every stream the tables list is reported, met or not.
        for (const ListedStream& listed : outcome.tsStreams) {
            report_.addStream(listed.identity);
            report_.damage(listed.identity) = damageOf(listed.tally);
        }
    }
    // The first file of a stream is its own (a WAV stream's later parts and a .idx follow it).
    for (const OutputFile& file : outcome.outputs)
        if (!report_.hasOutput(file.key)) report_.setOutput(file.stream, file.fileName, file.bytes);
}

std::string ReportBuilder::json(const DemuxJob& job, const DemuxOutcome& outcome) const {
    std::string out = "{\"inputs\":[";
    for (std::size_t i = 0; i < job.inputs.size(); ++i) {
        if (i > 0) out += ",";
        appendJsonString(out, job.inputs[i]);
    }
    out += "],\"container\":";
    appendJsonString(out, containerName(outcome.container));
    out += ",\"status\":";
    appendJsonString(out, statusName(outcome.failure.status));
    out += ",\"cause\":";
    if (outcome.failure.status == DemuxStatus::Ok)
        out += "null";
    else
        appendJsonString(out, describeFailure(outcome.failure));
    field(out, "bytes_read", outcome.bytesRead);
    field(out, "total_bytes", outcome.totalBytes);
    if (outcome.packetSize != 0) field(out, "packet_size", static_cast<std::uint64_t>(outcome.packetSize));
    out += ",\"damage\":{";
    const DamageCounts& damage = outcome.damage;
    field(out, "junk_bytes", damage.junkBytes, false);
    field(out, "first_junk_offset", damage.firstJunkOffset);
    field(out, "overrun_packets", damage.overrunPackets);
    field(out, "first_overrun_offset", damage.firstOverrunOffset);
    field(out, "zero_filled_bytes", damage.zeroFilledBytes);
    field(out, "first_zero_fill_offset", damage.firstZeroFillOffset);
    field(out, "prefix_packets_lost", outcome.prefixPacketsLost);
    out += "},\"format_changes\":[";
    for (std::size_t i = 0; i < outcome.formatChanges.size(); ++i) {
        const FormatChange& change = outcome.formatChanges[i];
        out += i > 0 ? ",{" : "{";
        out += "\"ended\":";
        appendJsonString(out, change.endedFile);
        out += ",\"next\":";
        appendJsonString(out, change.nextFile);
        field(out, "offset", change.offset);
        out += "}";
    }
    out += "],";
    // The report's own object: {"streams":[...]}.
    const std::string streams = report_.json();
    out += streams.substr(1);
    return out;
}

}  // namespace tollvik
