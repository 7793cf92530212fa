#include "report/report_builder.h"

#include "mpeg/mpeg_ids.h"
#include "ts/stream_kinds.h"

namespace tollvik {

namespace {

struct KindAndHint {
    ReportKind kind;
    FormatHint hint;
};

// The report's kind and the format reader to try first for a stream the
// program tables name.
KindAndHint fromTables(StreamKind kind) {
    switch (kind) {
        case StreamKind::Mpeg12Video:
            return {ReportKind::Video, FormatHint::MpegVideo};
        case StreamKind::H264:
            return {ReportKind::Video, FormatHint::H264};
        case StreamKind::Hevc:
            return {ReportKind::Video, FormatHint::Hevc};
        case StreamKind::MpegAudio:
            return {ReportKind::MpegAudio, FormatHint::MpegAudio};
        case StreamKind::AacAdts:
            return {ReportKind::Audio, FormatHint::Adts};
        case StreamKind::AacLatm:
            return {ReportKind::Audio, FormatHint::Latm};
        case StreamKind::Ac3:
        case StreamKind::Eac3:
            return {ReportKind::Ac3, FormatHint::Ac3};
        case StreamKind::Dts:
            return {ReportKind::Dts, FormatHint::Dts};
        case StreamKind::BluRayLpcm:
            return {ReportKind::Audio, FormatHint::BlurayLpcm};
        case StreamKind::Pgs:
        case StreamKind::DvbSubtitles:
            return {ReportKind::Subtitle, FormatHint::None};
        case StreamKind::Teletext:
            return {ReportKind::Teletext, FormatHint::None};
        case StreamKind::Unknown:
            break;
    }
    return {ReportKind::Other, FormatHint::None};
}

bool isVideo(StreamKind kind) {
    return kind == StreamKind::Mpeg12Video || kind == StreamKind::H264 || kind == StreamKind::Hevc;
}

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
    kindSet_.reset();
    programTables_ = job.programTables;
    report_.setVideoDisabled(job.videoDisabled);
    job.pes = onPes;
    job.pesContext = this;
}

void ReportBuilder::onPes(void* context, const PesObservation& observation) {
    auto* self = static_cast<ReportBuilder*>(context);
    StreamReport& report = self->report_;
    if (!self->started_) {
        report.reset(observation.transportStream ? Container::TransportStream : Container::ProgramStream);
        self->started_ = true;
    }
    if (observation.tsKind >= 0 && !self->kindSet_[observation.key & kPidMask]) {
        // A stream of the program tables: its kind comes from its PMT entry,
        // and delays are measured against the first video stream met.
        self->kindSet_[observation.key & kPidMask] = true;
        const auto kind = static_cast<StreamKind>(observation.tsKind);
        const KindAndHint mapped = fromTables(kind);
        report.setKind(observation.key, mapped.kind, mapped.hint);
        if (isVideo(kind) && !self->haveReference_) {
            report.setReferenceKey(observation.key);
            self->haveReference_ = true;
        }
    }
    if (observation.continuation) {
        if (report.wantsHead(observation.key))
            report.observeContinuation(observation.key, observation.head, observation.headBytes,
                                       observation.payloadBytes);
        return;
    }
    report.observe(observation);
}

void ReportBuilder::finish(const DemuxJob& job, const DemuxOutcome& outcome) {
    if (!started_)
        report_.reset(outcome.container == ContainerKind::TransportStream ? Container::TransportStream
                                                                          : Container::ProgramStream);
    report_.setInfoOnly(job.discardOutputs);
    if (job.programTables) {
        // The streams of the tables are keyed by PID.
        for (const TsStreamInfo& stream : outcome.tsStreams) {
            TransportInfo info;
            info.program = stream.program;
            info.streamType = stream.streamType;
            info.language = stream.language;
            info.serviceName = stream.serviceName;
            report_.setTransportInfo(stream.PID, info);
            if (!stream.file.empty()) {
                for (const OutputFile& file : outcome.outputs)
                    if (file.fileName == stream.file)
                        report_.setOutput(stream.PID, file.fileName, file.bytes);
            }
            StreamDamage& damage = report_.damage(stream.PID);
            damage.continuityGaps = stream.continuityGaps;
            damage.transportErrors = stream.errorPackets;
            damage.scrambledPackets = stream.scrambledPackets;
            damage.pesErrors = stream.pesDamage;
            damage.bytesSkipped = stream.bytesSkipped;
            std::int64_t first = -1;
            for (const auto& [count, offset] :
                 {std::pair{stream.continuityGaps, stream.firstGapOffset},
                  std::pair{stream.errorPackets, stream.firstErrorOffset},
                  std::pair{stream.scrambledPackets, stream.firstScrambledOffset},
                  std::pair{stream.pesDamage, stream.firstPesDamageOffset},
                  std::pair{stream.bytesSkipped, stream.firstSkipOffset}})
                if (count != 0 && (first < 0 || static_cast<std::int64_t>(offset) < first))
                    first = static_cast<std::int64_t>(offset);
            damage.firstOffset = first;
        }
        return;
    }
    for (const OutputFile& file : outcome.outputs) {
        // The first file of a key is its stream's (a WAV stream's later parts and a .idx follow it).
        bool seen = false;
        for (const StreamRecord& record : report_.records())
            if (record.key == file.key && !record.file.empty()) seen = true;
        if (!seen) report_.setOutput(file.key, file.fileName, file.bytes);
    }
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
