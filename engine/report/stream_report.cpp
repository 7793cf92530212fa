#include "report/stream_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "mpeg/mpeg_ids.h"
#include "mpeg/timestamp.h"

namespace tollvik {
namespace {

constexpr std::size_t kFirstProbeAt = 2048;

bool inRange(std::uint32_t key, std::uint32_t first, std::uint32_t last) {
    return key >= first && key <= last;
}

FormatHint hintFor(ReportKind kind) {
    switch (kind) {
        case ReportKind::Video:
            return FormatHint::MpegVideo;
        case ReportKind::MpegAudio:
            return FormatHint::MpegAudio;
        case ReportKind::Ac3:
            return FormatHint::Ac3;
        case ReportKind::Dts:
            return FormatHint::Dts;
        // What ffmpeg and DVD authoring put in a private stream 1 written whole.
        case ReportKind::PrivateStream1:
            return FormatHint::Ac3;
        default:
            return FormatHint::None;
    }
}

// Streams whose bytes are not looked at: the format comes from elsewhere or
// no reader knows it.
bool probes(ReportKind kind) {
    return kind != ReportKind::Lpcm && kind != ReportKind::SubPicture && kind != ReportKind::Subtitle &&
           kind != ReportKind::Teletext;
}

// (a - b) modulo 2^33, as a signed number in [-2^32, 2^32).
std::int64_t ptsDifference(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t d = (a - b) & (kTimestampModulus - 1);
    return d >= kTimestampModulus / 2
               ? static_cast<std::int64_t>(d) - static_cast<std::int64_t>(kTimestampModulus)
               : static_cast<std::int64_t>(d);
}

std::int64_t roundedMs(std::int64_t ticks) {
    return ticks >= 0 ? (ticks + kTicksPerMillisecond / 2) / kTicksPerMillisecond
                      : -((-ticks + kTicksPerMillisecond / 2) / kTicksPerMillisecond);
}

template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out.append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string ratio(int num, int den) { return std::to_string(num) + ":" + std::to_string(den); }

// "720x576 4:3 25 fps 8000 kb/s", "48000 Hz 3/2+LFE (6 ch) 448 kb/s", ...
std::string formatSummary(const StreamFormat& f) {
    std::string s = codecName(f.codec);
    if (f.codec == Codec::Unknown) return "format not recognised";
    if (isVideoCodec(f.codec)) {
        if (f.width > 0) appendf(s, " %dx%d", f.width, f.height);
        if (f.aspectDen > 0) {
            s += ' ';
            s += ratio(f.aspectNum, f.aspectDen);
        }
        if (f.frameRateDen == 1)
            appendf(s, " %d fps", f.frameRateNum);
        else if (f.frameRateDen > 1)
            appendf(s, " %.3f fps", static_cast<double>(f.frameRateNum) / f.frameRateDen);
    } else {
        if (f.layer > 0)
            appendf(s, " (MPEG-%s layer %d)",
                    f.mpegVersion == 25  ? "2.5"
                    : f.mpegVersion == 2 ? "2"
                                         : "1",
                    f.layer);
        if (f.sampleRate > 0) appendf(s, " %d Hz", f.sampleRate);
        if (f.bitsPerSample > 0) appendf(s, " %d-bit", f.bitsPerSample);
        if (f.layout[0] != '\0')
            appendf(s, " %s (%d ch)", f.layout, f.channels);
        else if (f.channels > 0)
            appendf(s, " %d ch", f.channels);
    }
    if (f.bitRate > 0) appendf(s, " %" PRIu64 " kb/s", f.bitRate / 1000);
    return s;
}

// One stream's line of the text report, with its '\n'.
void appendTextLine(std::string& out, const StreamRecord& r) {
    if (r.omission == Omission::None) {
        out += r.file;
        appendf(out, ": %" PRIu64 " bytes", r.bytes);
    } else {
        out += "stream " + keyText(r.key) + " (" + kindName(r.kind) + "), ";
        out += r.omission == Omission::VideoOff   ? "left out by --no-video"
               : r.omission == Omission::InfoOnly ? "not written (--info)"
                                                  : "not extracted";
        appendf(out, ": %" PRIu64 " packets", r.packets);
    }
    if (r.hasTransportInfo) {
        if (r.transport.program >= 0) appendf(out, ", program %d", r.transport.program);
        if (r.transport.streamType >= 0) appendf(out, ", stream_type 0x%02x", r.transport.streamType);
        if (!r.transport.language.empty()) out += ", language " + r.transport.language;
    }
    if (r.format.codec != Codec::Unknown || probes(r.kind)) out += ", " + formatSummary(r.format);
    if (r.format.codec == Codec::PcmDvd && r.formatChanges > 0)
        appendf(out, " (%" PRIu64 " packets in another format)", r.formatChanges);
    if (r.hasPts)
        appendf(out, ", first PTS %" PRIu64 " (%.6f s)", r.firstPts,
                static_cast<double>(r.firstPts) / 90000.0);
    else
        out += ", no PTS";
    if (r.hasDelay) appendf(out, ", delay %" PRId64 " ms", r.delayMs);
    out += "\n";
}

void appendField(std::string& out, const char* name) {
    out += ",\"";
    out += name;
    out += "\":";
}

void appendNumber(std::string& out, const char* name, std::int64_t value) {
    appendField(out, name);
    out += std::to_string(value);
}

void appendUnsigned(std::string& out, const char* name, std::uint64_t value) {
    appendField(out, name);
    out += std::to_string(value);
}

// A header field that may be absent: null when 0.
void appendOptional(std::string& out, const char* name, std::uint64_t value) {
    appendField(out, name);
    out += value != 0 ? std::to_string(value) : "null";
}

void appendText(std::string& out, const char* name, std::string_view value) {
    appendField(out, name);
    appendJsonString(out, value);
}

void appendFormatJson(std::string& out, const StreamFormat& f) {
    appendField(out, "codec");
    if (f.codec == Codec::Unknown) {
        out += "null";
        return;
    }
    appendJsonString(out, codecName(f.codec));
    if (isVideoCodec(f.codec)) {
        appendOptional(out, "width", static_cast<std::uint64_t>(f.width));
        appendOptional(out, "height", static_cast<std::uint64_t>(f.height));
        appendField(out, "display_aspect_ratio");
        if (f.aspectDen > 0)
            appendJsonString(out, ratio(f.aspectNum, f.aspectDen));
        else
            out += "null";
        appendField(out, "frame_rate");
        if (f.frameRateDen > 0)
            appendJsonString(out, std::to_string(f.frameRateNum) + "/" + std::to_string(f.frameRateDen));
        else
            out += "null";
    } else {
        appendOptional(out, "sample_rate", static_cast<std::uint64_t>(f.sampleRate));
        appendOptional(out, "channels", static_cast<std::uint64_t>(f.channels));
        appendField(out, "channel_layout");
        if (f.layout[0] != '\0')
            appendJsonString(out, f.layout);
        else
            out += "null";
        if (f.codec == Codec::PcmDvd)
            appendOptional(out, "bits_per_sample", static_cast<std::uint64_t>(f.bitsPerSample));
        if (f.layer > 0) {
            appendNumber(out, "layer", f.layer);
            appendField(out, "mpeg_version");
            out += f.mpegVersion == 25 ? "2.5" : std::to_string(f.mpegVersion);
        }
    }
    appendOptional(out, "bit_rate", f.bitRate);
}

}  // namespace

const char* kindName(ReportKind kind) {
    switch (kind) {
        case ReportKind::Video:
            return "video";
        case ReportKind::MpegAudio:
            return "mpeg-audio";
        case ReportKind::Ac3:
            return "ac3";
        case ReportKind::Dts:
            return "dts";
        case ReportKind::Lpcm:
            return "lpcm";
        case ReportKind::SubPicture:
            return "sub-picture";
        case ReportKind::PrivateStream1:
            return "private-stream-1";
        case ReportKind::PrivateSubstream:
            return "private-substream";
        case ReportKind::Audio:
            return "audio";
        case ReportKind::Subtitle:
            return "subtitle";
        case ReportKind::Teletext:
            return "teletext";
        case ReportKind::Other:
            break;
    }
    return "other";
}

ReportKind kindForKey(Container container, std::uint32_t key) {
    if (inRange(key, kVideoStream, kLastVideoStream)) return ReportKind::Video;
    if (inRange(key, kAudioStream, kLastAudioStream)) return ReportKind::MpegAudio;
    if (key == kPrivateStream1) return ReportKind::PrivateStream1;
    if (container == Container::TransportStream || key < kSubstreamKeyBase || key > kLastSubstreamKey)
        return ReportKind::Other;
    switch (classifySubstream(key - kSubstreamKeyBase).kind) {
        case SubstreamClass::Ac3:
            return ReportKind::Ac3;
        case SubstreamClass::Dts:
            return ReportKind::Dts;
        case SubstreamClass::Lpcm:
            return ReportKind::Lpcm;
        case SubstreamClass::SubPicture:
            return ReportKind::SubPicture;
        case SubstreamClass::Other:
            break;
    }
    return ReportKind::PrivateSubstream;
}

void StreamReport::reset(Container container) {
    container_ = container;
    streams_.clear();
    last_ = nullptr;
}

StreamReport::Entry& StreamReport::entry(std::uint32_t key) {
    if (last_ != nullptr && last_->record.key == key) return *last_;
    auto [it, inserted] = streams_.try_emplace(key);
    Entry& e = it->second;
    if (inserted) {
        e.record.key = key;
        e.record.kind = kindForKey(container_, key);
        e.hint = hintFor(e.record.kind);
        e.probing = probes(e.record.kind);
        e.nextProbeAt = kFirstProbeAt;
    }
    last_ = &e;
    return e;
}

void StreamReport::collect(Entry& e, const std::uint8_t* head, std::size_t n) {
    n = std::min(n, kProbeLimit - e.probe.size());
    e.probe.insert(e.probe.end(), head, head + n);
    const bool full = e.probe.size() == kProbeLimit;
    if (e.probe.size() < e.nextProbeAt && !full) return;
    e.nextProbeAt = e.probe.size() * 2;
    const StreamFormat f = probeStreamFormat(e.probe.data(), e.probe.size(), e.hint,
                                             full ? ProbeScope::Any : ProbeScope::Expected);
    if (f.codec == Codec::Unknown && !full) return;
    e.record.format = f;
    e.probing = false;
    std::vector<std::uint8_t>().swap(e.probe);
}

void StreamReport::observe(const PesObservation& obs) {
    Entry& e = entry(obs.key);
    StreamRecord& r = e.record;
    ++r.packets;
    r.payloadBytes += obs.payloadBytes;
    if (obs.written) e.wouldWrite = true;
    if (obs.hasPts && !r.hasPts) {
        r.hasPts = true;
        r.firstPts = obs.pts & (kTimestampModulus - 1);
    }
    // DVD LPCM: the 3 parameter bytes after the frame count and the first access unit pointer.
    const std::uint8_t* lpcmParameters = obs.key >= kFirstLpcmKey && obs.key <= kLastLpcmKey &&
                                                 obs.substreamHeader != nullptr &&
                                                 obs.substreamHeaderBytes >= kLongestSubstreamHeader
                                             ? obs.substreamHeader + kLpcmParameterOffset
                                             : nullptr;
    if (lpcmParameters != nullptr) {
        if (!e.lpcmKnown) {
            e.lpcmKnown = true;
            e.lpcmFormatByte = lpcmParameters[1];
            r.format = readLpcmParameters(lpcmParameters);
        } else if (lpcmParameters[1] != e.lpcmFormatByte) {
            ++r.formatChanges;
        }
    }
    if (e.probing && obs.head != nullptr && obs.headBytes > 0) collect(e, obs.head, obs.headBytes);
}

void StreamReport::observeContinuation(std::uint32_t key, const std::uint8_t* head, std::size_t headBytes,
                                       std::uint32_t payloadBytes) {
    Entry& e = entry(key);
    e.record.payloadBytes += payloadBytes;
    if (e.probing && head != nullptr && headBytes > 0) collect(e, head, headBytes);
}

bool StreamReport::wantsHead(std::uint32_t key) const {
    const auto it = streams_.find(key);
    return it != streams_.end() ? it->second.probing : probes(kindForKey(container_, key));
}

void StreamReport::setOutput(std::uint32_t key, const std::string& fileName, std::uint64_t bytes) {
    StreamRecord& r = entry(key).record;
    r.file = fileName;
    r.bytes = bytes;
}

void StreamReport::setKind(std::uint32_t key, ReportKind kind, FormatHint hint) {
    Entry& e = entry(key);
    e.record.kind = kind;
    e.hint = hint;
    if (e.record.format.codec == Codec::Unknown) e.probing = probes(kind) || hint != FormatHint::None;
}

void StreamReport::setTransportInfo(std::uint32_t key, const TransportInfo& info) {
    StreamRecord& r = entry(key).record;
    r.hasTransportInfo = true;
    r.transport = info;
}

StreamDamage& StreamReport::damage(std::uint32_t key) { return entry(key).record.damage; }

std::vector<StreamRecord> StreamReport::records() const {
    std::vector<StreamRecord> out;
    out.reserve(streams_.size());
    const auto reference = streams_.find(referenceKey_);
    const bool haveReference = reference != streams_.end() && reference->second.record.hasPts;
    for (const auto& [key, e] : streams_) {
        StreamRecord r = e.record;
        if (e.probing && !e.probe.empty())
            r.format = probeStreamFormat(e.probe.data(), e.probe.size(), e.hint, ProbeScope::Any);
        if (haveReference && r.hasPts) {
            r.hasDelay = true;
            r.delayTicks = ptsDifference(r.firstPts, reference->second.record.firstPts);
            r.delayMs = roundedMs(r.delayTicks);
        }
        if (!r.file.empty())
            r.omission = Omission::None;
        else if (videoDisabled_ && r.kind == ReportKind::Video)
            r.omission = Omission::VideoOff;
        else if (infoOnly_ && e.wouldWrite)
            r.omission = Omission::InfoOnly;
        else
            r.omission = Omission::NotExtracted;
        out.push_back(std::move(r));
    }
    return out;
}

std::string StreamReport::text() const {
    std::string out;
    for (const StreamRecord& r : records()) appendTextLine(out, r);
    return out;
}

std::string StreamReport::json() const {
    std::string out = "{\"streams\":[";
    bool first = true;
    for (const StreamRecord& r : records()) {
        out += first ? "\n{" : ",\n{";
        first = false;
        out += "\"key\":";
        appendJsonString(out, keyText(r.key));
        appendText(out, "kind", kindName(r.kind));
        appendField(out, "file");
        if (r.file.empty())
            out += "null";
        else
            appendJsonString(out, r.file);
        appendField(out, "skipped");
        out += r.omission == Omission::None       ? "null"
               : r.omission == Omission::VideoOff ? "\"no-video\""
               : r.omission == Omission::InfoOnly ? "\"info\""
                                                  : "\"not-extracted\"";
        appendUnsigned(out, "bytes", r.bytes);
        appendUnsigned(out, "packets", r.packets);
        appendUnsigned(out, "payload_bytes", r.payloadBytes);
        appendFormatJson(out, r.format);
        if (r.format.codec == Codec::PcmDvd) appendUnsigned(out, "format_changes", r.formatChanges);
        appendField(out, "first_pts");
        out += r.hasPts ? std::to_string(r.firstPts) : "null";
        appendField(out, "delay_ms");
        out += r.hasDelay ? std::to_string(r.delayMs) : "null";
        appendField(out, "delay_ticks");
        out += r.hasDelay ? std::to_string(r.delayTicks) : "null";
        if (r.hasTransportInfo) {
            appendNumber(out, "pid", r.key);
            appendField(out, "program");
            out += r.transport.program >= 0 ? std::to_string(r.transport.program) : "null";
            appendField(out, "stream_type");
            out += r.transport.streamType >= 0 ? std::to_string(r.transport.streamType) : "null";
            appendField(out, "language");
            if (r.transport.language.empty())
                out += "null";
            else
                appendJsonString(out, r.transport.language);
            appendField(out, "service");
            if (r.transport.serviceName.empty())
                out += "null";
            else
                appendJsonString(out, r.transport.serviceName);
        }
        const StreamDamage& d = r.damage;
        out += ",\"damage\":{\"continuity_gaps\":" + std::to_string(d.continuityGaps);
        appendUnsigned(out, "transport_errors", d.transportErrors);
        appendUnsigned(out, "scrambled_packets", d.scrambledPackets);
        appendUnsigned(out, "pes_errors", d.pesErrors);
        appendUnsigned(out, "bytes_skipped", d.bytesSkipped);
        appendField(out, "first_offset");
        out += d.firstOffset >= 0 ? std::to_string(d.firstOffset) : "null";
        out += "}}";
    }
    out += "\n]}\n";
    return out;
}

std::string keyText(std::uint32_t key) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x", key);
    return text;
}

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&s](std::size_t at) { return static_cast<unsigned char>(s[at]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;   // overlong
        if (b == 0xED) high = 0x9F;  // UTF-16 surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;   // overlong
        if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                ++i;
                continue;
            case '\\':
                out += "\\\\";
                ++i;
                continue;
            case '\b':
                out += "\\b";
                ++i;
                continue;
            case '\f':
                out += "\\f";
                ++i;
                continue;
            case '\n':
                out += "\\n";
                ++i;
                continue;
            case '\r':
                out += "\\r";
                ++i;
                continue;
            case '\t':
                out += "\\t";
                ++i;
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            appendf(out, "\\u%04x", static_cast<unsigned>(c));
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(s, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
            ++i;
            continue;
        }
        out.append(s.substr(i, length));
        i += length;
    }
    out += '"';
}

}  // namespace tollvik
