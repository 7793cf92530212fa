/*
 * Gathers what is met in the streams of a source and renders it as text lines or as JSON. Packets
 * come in through observe and observeContinuation, which find or create the stream's entry, count
 * the packet's bytes, keep its first bytes for format probing and hand its timestamps to the
 * entry's timeline, which can ask for a new output part. setOutput and addPart attach the written
 * files. records() then turns the live entries into finished copies with delays, part shifts and
 * omission reasons, and both renderers work from those copies. The entries share one budget of
 * probe memory, so a new stream can end the probing of others.
 */
#include "report/stream_report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "mpeg/mpeg_ids.h"
#include "mpeg/timestamp.h"
#include "report/json_writer.h"

namespace tollvik {
namespace {

// The first try at recognising a format waits for this many bytes; collect() then waits for the
// buffer to double before each further try.
constexpr std::size_t kFirstProbeAt = 2048;

// Streams whose bytes are not looked at: the format comes from elsewhere or
// no reader knows it.
bool probes(StreamKind kind) {
    // This goes by kind alone. A stream of one of these kinds is still probed when its identity
    // carries a format hint, as entry() and wantsHead() both test for that as well.
    return kind != StreamKind::Lpcm && kind != StreamKind::SubPicture && kind != StreamKind::Subtitle &&
           kind != StreamKind::Teletext;
}

// Rounds half away from zero. The negative branch works on the magnitude because integer division
// truncates towards zero, so a delay and its opposite get the same size: at 90 ticks to the
// millisecond, 134 gives 1, 135 gives 2 and -135 gives -2.
std::int64_t roundedMs(std::int64_t ticks) {
    return ticks >= 0 ? (ticks + kTicksPerMillisecond / 2) / kTicksPerMillisecond
                      : -((-ticks + kTicksPerMillisecond / 2) / kTicksPerMillisecond);
}

template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    // Holds 127 characters and the terminator. Text of unbounded length, such as file names and
    // languages, is therefore appended with += and not passed through here.
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    // snprintf returns the length the whole text would have had, so a cut text is clamped to what
    // the buffer really holds. A negative result is an encoding error and appends nothing.
    if (n > 0) out.append(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string ratio(int num, int den) { return std::to_string(num) + ":" + std::to_string(den); }

// " 720x576 4:3 25 fps"
void appendVideoSummary(std::string& s, const StreamFormat& f) {
    // Each part of the summary appears only when its header field was given, since 0 stands for
    // absent.
    if (f.width > 0) appendf(s, " %dx%d", f.width, f.height);
    if (f.aspectDen > 0) {
        s += ' ';
        s += ratio(f.aspectNum, f.aspectDen);
    }
    // A whole rate prints as an integer and a fractional one with three decimals: 25/1 gives "25
    // fps", 30000/1001 gives "29.970 fps". A denominator of 0 prints nothing and also keeps the
    // division below from being reached.
    if (f.frameRateDen == 1)
        appendf(s, " %d fps", f.frameRateNum);
    else if (f.frameRateDen > 1)
        appendf(s, " %.3f fps", static_cast<double>(f.frameRateNum) / f.frameRateDen);
}

// " (MPEG-1 layer 2) 48000 Hz 2 ch", " 48000 Hz 3/2+LFE (6 ch)", " 48000 Hz 16-bit 2 ch"
void appendAudioSummary(std::string& s, const StreamFormat& f) {
    // The version is printed only together with a layer. ADTS also has an MPEG version but leaves
    // the layer at 0, so AAC gets no such bracket.
    if (f.layer > 0)
        appendf(s, " (MPEG-%s layer %d)",
                f.mpegVersion == 25  ? "2.5"
                : f.mpegVersion == 2 ? "2"
                                     : "1",
                f.layer);
    if (f.sampleRate > 0) appendf(s, " %d Hz", f.sampleRate);
    if (f.bitsPerSample > 0) appendf(s, " %d-bit", f.bitsPerSample);
    // A layout says more than a count, so the count moves into brackets behind it; without a
    // layout the count stands alone.
    if (f.layout[0] != '\0')
        appendf(s, " %s (%d ch)", f.layout, f.channels);
    else if (f.channels > 0)
        appendf(s, " %d ch", f.channels);
}

// "720x576 4:3 25 fps 8000 kb/s", "48000 Hz 3/2+LFE (6 ch) 448 kb/s", ...
std::string formatSummary(const StreamFormat& f) {
    std::string s = codecName(f.codec);
    if (f.codec == Codec::Unknown) return "format not recognised";
    if (isVideoCodec(f.codec))
        appendVideoSummary(s, f);
    else
        appendAudioSummary(s, f);
    // Integer division drops any part of a kilobit: 1411200 prints as 1411 kb/s.
    if (f.bitRate > 0) appendf(s, " %" PRIu64 " kb/s", f.bitRate / 1000);
    return s;
}

// A header field that may be absent: null when 0.
void nonZeroOrNull(JsonWriter& w, std::uint64_t value) {
    if (value != 0)
        w.value(value);
    else
        w.null();
}

// A number that may be absent: null when it is not present.
void integerOrNull(JsonWriter& w, bool present, std::int64_t value) {
    // Presence is a flag of its own because 0 and negative numbers are real values here, for
    // instance the delay of the reference stream itself.
    if (present)
        w.value(value);
    else
        w.null();
}

// A text that may be absent: null when empty.
void textOrNull(JsonWriter& w, std::string_view value) {
    if (!value.empty())
        w.value(value);
    else
        w.null();
}

// The keys are written even when the header gave no value, with null in its place, so a reader of
// the JSON finds the same set of keys for each recognised video stream.
void writeVideoFormat(JsonWriter& w, const StreamFormat& f) {
    w.key("width");
    nonZeroOrNull(w, static_cast<std::uint64_t>(f.width));
    w.key("height");
    nonZeroOrNull(w, static_cast<std::uint64_t>(f.height));
    w.key("display_aspect_ratio");
    // Both arms of the conditional become one temporary std::string. It lives until the call
    // returns, which is as long as the string_view parameter needs it.
    textOrNull(w, f.aspectDen > 0 ? ratio(f.aspectNum, f.aspectDen) : "");
    w.key("frame_rate");
    textOrNull(
        w, f.frameRateDen > 0 ? std::to_string(f.frameRateNum) + "/" + std::to_string(f.frameRateDen) : "");
}

void writeAudioFormat(JsonWriter& w, const StreamFormat& f) {
    w.key("sample_rate");
    nonZeroOrNull(w, static_cast<std::uint64_t>(f.sampleRate));
    w.key("channels");
    nonZeroOrNull(w, static_cast<std::uint64_t>(f.channels));
    w.key("channel_layout");
    textOrNull(w, f.layout);
    // Only DVD LPCM has this key at all; for other audio codecs it is left out and not written as
    // null.
    if (f.codec == Codec::PcmDvd) {
        w.key("bits_per_sample");
        nonZeroOrNull(w, static_cast<std::uint64_t>(f.bitsPerSample));
    }
    if (f.layer > 0) {
        w.key("layer").value(f.layer);
        w.key("mpeg_version");
        // MPEG-2.5 is held as the integer 25, so it is written as the literal 2.5; versions 1 and
        // 2 go out as they are.
        if (f.mpegVersion == 25)
            w.raw("2.5");
        else
            w.value(f.mpegVersion);
    }
}

void writeFormat(JsonWriter& w, const StreamFormat& f) {
    w.key("codec");
    // For an unrecognised stream the null codec is the only format key: dimensions, sample rate
    // and bit rate are missing from the object, not null.
    if (f.codec == Codec::Unknown) {
        w.null();
        return;
    }
    w.value(codecName(f.codec));
    if (isVideoCodec(f.codec))
        writeVideoFormat(w, f);
    else
        writeAudioFormat(w, f);
    w.key("bit_rate");
    nonZeroOrNull(w, f.bitRate);
}

// Gives null for Omission::None, which writeStream turns into a JSON null: the stream was not
// skipped.
const char* skippedName(Omission omission) {
    switch (omission) {
        case Omission::VideoOff:
            return "no-video";
        case Omission::InfoOnly:
            return "info";
        case Omission::NotExtracted:
            return "not-extracted";
        case Omission::NoPackets:
            return "no-packets";
        case Omission::Scrambled:
            return "scrambled";
        case Omission::None:
            break;
    }
    return nullptr;
}

void writeTransportInfo(JsonWriter& w, std::uint32_t key, const TransportInfo& t) {
    // The bit sets the entry of an AC-3 core apart from that of the TrueHD stream it shares a PID
    // with. Without it the key of a transport stream is the PID.
    w.key("pid").value(key & ~kAc3CoreKeyBit);
    w.key("program");
    // A negative program or stream type means that none is known. 0 counts as present, hence the
    // test for >= 0.
    integerOrNull(w, t.program >= 0, t.program);
    w.key("programs").beginArray();
    for (const int program : t.programs) w.value(program);
    w.endArray();
    w.key("stream_type");
    integerOrNull(w, t.streamType >= 0, t.streamType);
    w.key("language");
    textOrNull(w, t.language);
    w.key("service");
    textOrNull(w, t.serviceName);
}

void writeDamage(JsonWriter& w, const StreamDamage& d) {
    w.beginObject();
    w.key("continuity_gaps").value(d.continuityGaps);
    w.key("transport_errors").value(d.transportErrors);
    w.key("scrambled_packets").value(d.scrambledPackets);
    w.key("pes_errors").value(d.pesErrors);
    w.key("bytes_skipped").value(d.bytesSkipped);
    w.key("first_offset");
    integerOrNull(w, d.firstOffset >= 0, d.firstOffset);
    w.endObject();
}

// Writes one stream as a JSON object. The transport fields and the disc fields exclude each other,
// except for the language, which both branches write under the same key.
void writeStream(JsonWriter& w, const StreamRecord& r, const std::string& palette) {
    w.beginObject();
    w.key("key").value(keyText(r.key));
    w.key("kind").value(kindName(r.kind));
    w.key("file");
    textOrNull(w, r.file);
    w.key("skipped");
    const char* skipped = skippedName(r.omission);
    if (skipped != nullptr)
        w.value(skipped);
    else
        w.null();
    w.key("bytes").value(r.bytes);
    w.key("packets").value(r.packets);
    w.key("payload_bytes").value(r.payloadBytes);
    writeFormat(w, r.format);
    // Format changes are counted from the parameter bytes of LPCM packets, so the key is written
    // only for that codec.
    if (r.format.codec == Codec::PcmDvd) w.key("format_changes").value(r.formatChanges);
    w.key("first_pts");
    if (r.hasPts)
        w.value(r.firstPts);
    else
        w.null();
    w.key("delay_ms");
    integerOrNull(w, r.hasDelay, r.delayMs);
    w.key("delay_ticks");
    integerOrNull(w, r.hasDelay, r.delayTicks);
    w.key("delay_reference");
    // The reference is named by its key text, and is null along with both delay values when the
    // stream has no delay.
    if (r.hasDelay)
        w.value(keyText(r.delayReference));
    else
        w.null();
    if (r.hasTransportInfo) {
        writeTransportInfo(w, r.key, r.transport);
    } else {
        w.key("language");
        textOrNull(w, r.disc.language);
        w.key("stream_number");
        integerOrNull(w, r.disc.listed, r.disc.number);
    }
    // The palette belongs to the report and not to the stream, so it is repeated in each
    // sub-picture stream that got a file, and left out when there is none.
    if (r.kind == StreamKind::SubPicture && !r.file.empty() && !palette.empty())
        w.key("palette").value(palette);
    w.key("parts").beginArray();
    for (const StreamPart& part : r.parts) {
        w.beginObject();
        w.key("file").value(part.file);
        w.key("bytes").value(part.bytes);
        w.key("first_offset").value(part.firstOffset);
        w.key("sync_ms");
        integerOrNull(w, part.hasSync, part.syncMs);
        w.endObject();
    }
    w.endArray();
    w.key("timeline").beginArray();
    for (const TimelineJump& jump : r.timeline) {
        w.beginObject();
        w.key("pts").value(jump.pts);
        w.key("offset").value(jump.offset);
        w.key("jump_ticks").value(jump.jumpTicks);
        w.key("kind").value(jumpKindName(jump.kind));
        w.endObject();
    }
    w.endArray();
    // The count is kept apart from the array above, which holds the jumps the timeline kept for
    // listing.
    w.key("timeline_jumps").value(r.timelineJumps);
    w.key("damage");
    writeDamage(w, r.damage);
    w.endObject();
}

}  // namespace

const char* kindName(StreamKind kind) {
    switch (kind) {
        case StreamKind::Video:
            return "video";
        case StreamKind::MpegAudio:
            return "mpeg-audio";
        case StreamKind::Ac3:
            return "ac3";
        case StreamKind::Dts:
            return "dts";
        case StreamKind::Lpcm:
            return "lpcm";
        case StreamKind::SubPicture:
            return "sub-picture";
        case StreamKind::PrivateStream1:
            return "private-stream-1";
        case StreamKind::PrivateSubstream:
            return "private-substream";
        case StreamKind::Audio:
            return "audio";
        case StreamKind::Subtitle:
            return "subtitle";
        case StreamKind::Teletext:
            return "teletext";
        case StreamKind::Other:
            break;
    }
    return "other";
}

void StreamReport::reset() {
    streams_.clear();
    // last_ points into the map just cleared, so it must be dropped here; entry() would otherwise
    // read a destroyed entry on the next packet.
    last_ = nullptr;
    ptsOrder_ = 0;
    probesHeld_ = 0;
    probeLimit_ = kProbeLimit;
}

// Finds the stream's entry or makes it. Packets of one stream often come in runs, so the entry
// used last is tried before the map is searched. The kept pointer relies on the container leaving
// its entries in place while others are inserted.
StreamReport::Entry& StreamReport::entry(const StreamIdentity& stream) {
    if (last_ != nullptr && last_->record.key == stream.key) return *last_;
    auto [it, inserted] = streams_.try_emplace(stream.key);
    Entry& e = it->second;
    // Identity details are taken at the first meeting only. A later identity with the same key but
    // another kind, hint or transport record changes nothing in the entry.
    if (inserted) {
        e.record.key = stream.key;
        e.record.kind = stream.kind;
        e.hint = stream.hint;
        e.probing = probes(stream.kind) || stream.hint != FormatHint::None;
        e.nextProbeAt = kFirstProbeAt;
        e.record.hasTransportInfo = stream.fromTables;
        e.record.transport = stream.transport;
        e.record.disc = stream.disc;
    }
    last_ = &e;
    return e;
}

// Adds a packet's first bytes to the probe buffer and tries the readers when enough new bytes are
// there. Callers pass at least one byte: an empty buffer means "not yet counted" to startProbe and
// endProbe, and an empty head would be counted again with each call.
void StreamReport::collect(Entry& e, const std::uint8_t* head, std::size_t n) {
    // Must come before the next line, as it can lower probeLimit_. It also ends the probing of the
    // other streams that already hold that much, so the subtraction below cannot wrap.
    if (e.probe.empty()) startProbe(e);
    n = std::min(n, probeLimit_ - e.probe.size());
    // Grown as a vector grows, never past the limit.
    if (e.probe.capacity() < e.probe.size() + n)
        e.probe.reserve(std::min(probeLimit_, std::max(e.probe.size() + n, 2 * e.probe.capacity())));
    e.probe.insert(e.probe.end(), head, head + n);
    const bool full = e.probe.size() == probeLimit_;
    // A full buffer is tried whatever its size, since it will not grow again.
    if (e.probe.size() < e.nextProbeAt && !full) return;
    // Doubling keeps the repeated searches cheap. With 2000 bytes to a packet, the tries come at
    // 4000 and 8000 bytes, then 16000, so long as the limit is not reached first.
    e.nextProbeAt = e.probe.size() * 2;
    // Until the buffer is full only the readers of the hinted family are asked, so that a chance
    // match in a short buffer does not settle on another codec. A stream without a hint is
    // therefore first recognised when its buffer is full, or by records().
    const StreamFormat f = probeStreamFormat(e.probe.data(), e.probe.size(), e.hint,
                                             full ? ProbeScope::Any : ProbeScope::Expected);
    // An unrecognised format ends the probing only when no more bytes can come.
    if (f.codec == Codec::Unknown && !full) return;
    endProbe(e, f);
}

// Counts a new probe buffer and sets the limit that all buffers share. The limit is halved until
// that many buffers fit the budget, but not once it is down to kSmallestProbe. If the budget were
// eight times kProbeLimit, the ninth buffer held at once would halve the limit.
void StreamReport::startProbe(const Entry& e) {
    ++probesHeld_;
    std::size_t limit = kProbeLimit;
    while (limit > kSmallestProbe && limit > kProbeBudget / probesHeld_) limit /= 2;
    // A higher limit, possible once other probes have ended, needs no work. A lower one must be
    // applied at once to the buffers that have already reached it.
    if (limit < probeLimit_) {
        for (auto& [key, other] : streams_) {
            // The stream being started is passed over: its buffer is still empty and it is about
            // to be filled.
            if (&other == &e || !other.probing || other.probe.size() < limit) continue;
            other.probe.resize(limit);
            // These streams will get no more bytes, so every reader is tried and the answer is
            // final, even if it is Unknown. endProbe changes the entry but removes nothing from
            // the map, so the loop may go on.
            endProbe(other, probeStreamFormat(other.probe.data(), limit, other.hint, ProbeScope::Any));
        }
    }
    probeLimit_ = limit;
}

void StreamReport::endProbe(Entry& e, const StreamFormat& format) {
    e.record.format = format;
    e.probing = false;
    // Only buffers that hold bytes were counted by startProbe, and only those are counted off.
    if (!e.probe.empty()) --probesHeld_;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity, and
    // with it the share of the budget.
    std::vector<std::uint8_t>().swap(e.probe);
}

// Finds the shortest distance between PTS that follow each other in the stream, which
// rateFromSteps later reads as one frame. At 25 fps, pictures stored as 0, 10800, 3600, 7200 give
// steps of 10800, a step back and 3600, so 3600 stays.
void StreamReport::noteStep(Entry& e, std::uint64_t pts) {
    pts &= kTimestampModulus - 1;
    if (e.steps++ > 0) {
        // The masked difference carries on across the wrap of the timestamps, and a step back
        // comes out as a huge number that the range test below drops. The mask works because the
        // modulus is a power of two.
        const std::uint64_t step = (pts - e.lastPts) & (kTimestampModulus - 1);
        // A step back (B pictures) or a jump of a second or more is no frame's.
        if (step > 0 && step < 90000 && (e.smallestStep == 0 || step < e.smallestStep)) e.smallestStep = step;
    }
    e.lastPts = pts;
}

// Books a packet under the current stretch, opening a new one at the first packet, when the
// source's stretch number changes or when an output part begins. Stretches are thus in source
// order, which segmentAt() relies on.
inline void StreamReport::keepStretch(Entry& e, const PesObservation& obs, bool newPart) {
    if (e.stretches.empty() || e.stretches.back().stretch != obs.stretch || newPart) {
        StretchStats next;
        next.startOffset = obs.offset;
        next.stretch = obs.stretch;
        // Measured on the packet that opens the stretch, perhaps before the format is known;
        // bytesBeforeFrame then falls back on the stream's kind.
        next.leadingJunk = bytesBeforeFrame(e.record, obs.head, obs.headBytes);
        e.stretches.push_back(next);
    }
    StretchStats& stats = e.stretches.back();
    stats.payloadBytes += obs.payloadBytes;
    // A packet without a PTS still adds its bytes, but leaves the time range alone.
    if (!obs.hasPts) return;
    const std::uint64_t pts = obs.pts & (kTimestampModulus - 1);
    if (!stats.hasPts || pts < stats.minPts) stats.minPts = pts;
    if (!stats.hasPts || pts > stats.maxPts) stats.maxPts = pts;
    stats.hasPts = true;
}

// Takes in the start of a PES packet. The order matters: the step and the probe come before
// followTimeline, so that the timeline sees the smallest step and the format as this packet leaves
// them.
void StreamReport::observe(const PesObservation& obs) {
    Entry& e = entry(*obs.stream);
    StreamRecord& r = e.record;
    if (r.packets++ == 0) e.firstOffset = obs.offset;
    r.payloadBytes += obs.payloadBytes;
    // Remembered so that omissionOf() can tell a stream held back by an info-only run from one
    // that was not selected.
    if (obs.written) e.wouldWrite = true;
    if (obs.hasPts && !r.hasPts) {
        // Ranks the streams by whose first PTS arrived earliest; programReferences() uses the rank
        // to choose between equals.
        e.firstPtsOrder = ptsOrder_++;
        r.hasPts = true;
        r.firstPts = obs.pts & (kTimestampModulus - 1);
    }
    if (obs.hasPts && r.kind == StreamKind::Video && e.steps < kStepsLooked) noteStep(e, obs.pts);
    // DVD LPCM: the 3 parameter bytes after the frame count and the first access unit pointer.
    const std::uint8_t* lpcmParameters = r.kind == StreamKind::Lpcm && obs.substreamHeader != nullptr &&
                                                 obs.substreamHeaderBytes >= kLongestSubstreamHeader
                                             ? obs.substreamHeader + kLpcmParameterOffset
                                             : nullptr;
    if (lpcmParameters != nullptr) {
        // The first parameters set the format for the whole stream. Later packets are compared
        // with them by their second byte alone.
        if (!e.lpcmKnown) {
            e.lpcmKnown = true;
            e.lpcmFormatByte = lpcmParameters[1];
            r.format = readLpcmParameters(lpcmParameters);
        } else if (lpcmParameters[1] != e.lpcmFormatByte) {
            // Counts packets that differ from the first format, not switches: a stream that
            // changes once and stays changed adds one for each packet after that.
            ++r.formatChanges;
        }
    }
    if (e.probing && obs.head != nullptr && obs.headBytes > 0) collect(e, obs.head, obs.headBytes);
    followTimeline(e, obs);
}

// Takes in a further piece of a packet that observe() has already counted, so the packet count and
// the timestamps stay as they are and only bytes are added. A video part that is waiting for a
// start point can begin in such a piece.
void StreamReport::observeContinuation(const PesObservation& obs, bool keepHead) {
    Entry& e = entry(*obs.stream);
    e.record.payloadBytes += obs.payloadBytes;
    if (keepHead && e.probing && obs.head != nullptr && obs.headBytes > 0)
        collect(e, obs.head, obs.headBytes);
    e.timeline.payload(obs.payloadBytes);
    bool newPart = false;
    if (e.partWanted) {
        startWantedPart(e, obs);
        newPart = obs.partAt >= 0;
    }
    if (!keepsSegments()) return;
    // keepStretch adds the bytes itself, hence the return; otherwise they go to the open stretch
    // even if the piece carries another stretch number.
    if (newPart || e.stretches.empty()) {
        keepStretch(e, obs, newPart);
        return;
    }
    e.stretches.back().payloadBytes += obs.payloadBytes;
}

namespace {

// The kinds whose files are cut at gaps: those mkvmerge lays out by their
// frames.
bool partsAtGaps(StreamKind kind) {
    return kind == StreamKind::Video || kind == StreamKind::MpegAudio || kind == StreamKind::Ac3 ||
           kind == StreamKind::Dts || kind == StreamKind::Lpcm || kind == StreamKind::Audio;
}

}  // namespace

// Counts the bytes ahead of the first sync pattern, for codecs whose length partTicks works out
// from whole frames. A recognised codec outranks the stream's kind, which decides only while the
// format is unknown. A head of 00 00 0B 77 and two more bytes gives 2 for AC-3.
std::uint64_t StreamReport::bytesBeforeFrame(const StreamRecord& r, const std::uint8_t* head, std::size_t n) {
    if (head == nullptr) return 0;
    const Codec codec = r.format.codec;
    const bool ac3 =
        codec == Codec::Ac3 || codec == Codec::Eac3 || (codec == Codec::Unknown && r.kind == StreamKind::Ac3);
    const bool mpeg = codec == Codec::Mp1 || codec == Codec::Mp2 ||
                      (codec == Codec::Unknown && r.kind == StreamKind::MpegAudio);
    const bool dts = codec == Codec::Dts || (codec == Codec::Unknown && r.kind == StreamKind::Dts);
    if (!ac3 && !mpeg && !dts) return 0;
    // The longest pattern has four bytes, so the search stops where four can no longer be read. A
    // shorter sync within the last three bytes is not found, and a search without a hit gives 0,
    // the same as no junk.
    for (std::size_t i = 0; i + 3 < n; ++i) {
        if (ac3 && head[i] == 0x0B && head[i + 1] == 0x77) return i;
        if (mpeg && head[i] == 0xFF && (head[i + 1] & 0xE0) == 0xE0) return i;
        if (dts && head[i] == 0x7F && head[i + 1] == 0xFE && head[i + 2] == 0x80 && head[i + 3] == 0x01)
            return i;
    }
    return 0;
}

// Passes a timestamp to the timeline and decides whether the jump it reports should start a new
// output part. Returns the jump, or null when the timeline went on evenly.
const TimelineJump* StreamReport::stampTimeline(Entry& e, const PesObservation& obs) const {
    StreamRecord& r = e.record;
    // Format and frame step may still be unknown at first, so they are offered again with each
    // stamp until the timeline reports that it has settled. The last argument tells it that the
    // step will not improve any more.
    if (!e.timelineSettled)
        e.timelineSettled = e.timeline.follow(r.format, r.kind, e.smallestStep, e.steps >= kStepsLooked);
    const TimelineJump* jump = e.timeline.stamp(obs.dts, obs.offset, obs.discontinuity);
    if (jump == nullptr || !partsAtGaps_ || !obs.written || !partsAtGaps(r.kind)) return jump;
    // In a DVD title a join starts its own part.
    const bool sameStretch = e.stretches.empty() || e.stretches.back().stretch == obs.stretch;
    if (sameStretch && jump->kind == JumpKind::Gap && jump->jumpTicks >= StreamTimeline::kPartGapTicks) {
        // The first part counts too, hence the + 1. With a maximum of 3, the first two gaps ask
        // for parts and a third is only counted, for timelineText() to report.
        if (e.gapParts + 1 < kMaxParts)
            e.partWanted = true;
        else
            ++e.gapsNotParted;
    }
    return jump;
}

// Runs the timeline for one packet and then books it: the stamp first, then the wanted part, then
// the stretch, as each step uses the result of the one before.
inline void StreamReport::followTimeline(Entry& e, const PesObservation& obs) {
    const TimelineJump* jump = obs.hasPts ? stampTimeline(e, obs) : nullptr;
    e.timeline.payload(obs.payloadBytes);
    bool newPart = false;
    if (e.partWanted) {
        startWantedPart(e, obs);
        newPart = obs.partAt >= 0;
    }
    if (!keepsSegments()) return;
    keepStretch(e, obs, newPart);
    // A gap inside a part: mkvmerge lays its frames out end to end.
    const bool forward = jump != nullptr && jump->jumpTicks > 0 &&
                         (jump->kind == JumpKind::Gap || jump->kind == JumpKind::Discontinuity);
    // partTicks subtracts these ticks from the span of the part. A gap that this packet turns into
    // a part boundary lies between two parts and is not added. keepStretch has just run, so there
    // is a stretch to add to.
    if (forward && !newPart) e.stretches.back().gapTicks += static_cast<std::uint64_t>(jump->jumpTicks);
}

// Video goes on in its next part where a decoder can start; the rest at once.
void StreamReport::startWantedPart(Entry& e, const PesObservation& obs) {
    // Yields the offset in this payload at which the new part begins, or -1 to go on waiting.
    // Streams other than video begin at offset 0 of a packet and never in a continuation; video
    // needs its bytes to find a start.
    const std::int64_t at = e.record.kind != StreamKind::Video ? (obs.continuation ? -1 : 0)
                            : obs.head == nullptr
                                ? -1
                                : videoPartStart(e.record.format, obs.head, obs.headBytes, !obs.continuation);
    if (at < 0) return;
    // The observation is how the caller learns where to switch files, which is why this is set
    // although obs is const. Clearing partWanted afterwards keeps the same gap from cutting twice.
    obs.partAt = at;
    e.partWanted = false;
    ++e.gapParts;
}

// Lets a caller ask whether first bytes are needed without creating an entry. For a stream not met
// yet the rule must match the one entry() uses for `probing`, or its first bytes would be lost or
// copied in vain.
bool StreamReport::wantsHead(const StreamIdentity& stream) const {
    const auto it = streams_.find(stream.key);
    return it != streams_.end() ? it->second.probing : probes(stream.kind) || stream.hint != FormatHint::None;
}

void StreamReport::setOutput(const StreamIdentity& stream, const std::string& fileName, std::uint64_t bytes) {
    StreamRecord& r = entry(stream).record;
    r.file = fileName;
    r.bytes = bytes;
    // The main file goes to the front even when addPart() was called earlier, because partSyncs()
    // and addSyncs() treat the front part as the start of the stream. Its first offset is filled
    // in by partSyncs().
    r.parts.insert(r.parts.begin(), StreamPart{fileName, bytes, 0, false, 0});
}

void StreamReport::addPart(const StreamIdentity& stream, const StreamPart& part) {
    // Parts must be added in source order: addSyncs() takes the first offset of the next part as
    // the end of this one.
    entry(stream).record.parts.push_back(part);
}

namespace {

// The length of a part's frames as mkvmerge counts them from an elementary
// file, in 90 kHz ticks: constant-rate audio by its whole frames after the
// bytes that come before its first (a frame cut at either end is dropped),
// LPCM by its samples, video from its first picture to its last plus one
// frame, less the gaps between.
std::uint64_t partTicks(const StreamFormat& f, std::uint64_t payloadBytes, std::uint64_t minPts,
                        std::uint64_t maxPts, std::uint64_t gapTicks, std::uint64_t leadingJunk) {
    if (f.codec == Codec::PcmDvd && f.sampleRate > 0 && f.channels > 0 && f.bitsPerSample > 0) {
        // 48000 Hz with 2 channels of 16 bits is 192000 bytes per second, so 96000 payload bytes
        // last 45000 ticks.
        const auto bytesPerSecond = static_cast<std::uint64_t>(f.sampleRate) *
                                    static_cast<std::uint64_t>(f.channels) *
                                    static_cast<std::uint64_t>(f.bitsPerSample) / 8;
        return payloadBytes * 90000 / bytesPerSecond;
    }
    const std::uint64_t samples = frameSamples(f);
    if (f.bitRate > 0 && samples > 0 && f.sampleRate > 0) {
        const std::uint64_t bytes = payloadBytes > leadingJunk ? payloadBytes - leadingJunk : 0;
        const auto rate = static_cast<std::uint64_t>(f.sampleRate);
        // Bits times rate over bits per second times samples gives whole frames, the fraction
        // being cut off. For MP2 at 192 kb/s and 48 kHz with 1152 samples, 5800 bytes with 100 of
        // junk leave 5700, or 9 whole frames of 576 bytes, which last 19440 ticks.
        const std::uint64_t frames = bytes * 8 * rate / (f.bitRate * samples);
        return frames * samples * 90000 / rate;
    }
    // Audio with a bit rate but no known frame size is measured by its bytes alone, without
    // rounding to frames.
    if (isAudioCodec(f.codec) && f.bitRate > 0) return payloadBytes * 8 * 90000 / f.bitRate;
    // Stays 0 for audio without a bit rate and for video without a frame rate; the length is then
    // just the distance from first to last timestamp.
    std::uint64_t frame = 0;
    if (isVideoCodec(f.codec) && f.frameRateNum > 0 && f.frameRateDen > 0)
        frame = std::uint64_t{90000} * static_cast<unsigned>(f.frameRateDen) /
                static_cast<unsigned>(f.frameRateNum);
    // The last timestamp marks where a picture starts, so its own duration is added: 3600 ticks at
    // 25 fps.
    const std::uint64_t span = ((maxPts - minPts) & (kTimestampModulus - 1)) + frame;
    // Gaps as long as the span or longer would make the unsigned subtraction wrap, so one frame is
    // given instead.
    return span > gapTicks ? span - gapTicks : frame;
}

}  // namespace

// Sums up the stretches in [from, to), cut to those that exist. Only the first one's junk counts,
// since the others follow it within the same part.
StreamReport::StretchStats StreamReport::mergedStretches(const Entry& e, std::size_t from, std::size_t to) {
    StretchStats merged;
    if (from < e.stretches.size()) merged.leadingJunk = e.stretches[from].leadingJunk;
    for (std::size_t s = from; s < to && s < e.stretches.size(); ++s) {
        const StretchStats& st = e.stretches[s];
        merged.payloadBytes += st.payloadBytes;
        merged.gapTicks += st.gapTicks;
        // Bytes and gaps of a stretch without timestamps are already added; its zero minimum must
        // not pass for a real PTS.
        if (!st.hasPts) continue;
        if (!merged.hasPts || st.minPts < merged.minPts) merged.minPts = st.minPts;
        if (!merged.hasPts || st.maxPts > merged.maxPts) merged.maxPts = st.maxPts;
        merged.hasPts = true;
    }
    return merged;
}

// Fills in how far each part has to be shifted. It runs on the copy made by records(), after the
// delay and frame rate are set, because both are used here.
void StreamReport::partSyncs(const Entry& e, StreamRecord& r) {
    if (r.parts.empty()) return;
    r.parts.front().firstOffset = e.firstOffset;
    if (r.kind == StreamKind::SubPicture) {
        // A VobSub index carries its own times: no shift.
        for (StreamPart& part : r.parts) {
            part.hasSync = true;
            part.syncMs = 0;
        }
    } else if (r.parts.size() > 1) {
        addSyncs(e, r);
    } else {
        // A single part is shifted by the stream's whole delay; without a delay it is marked as
        // having no sync, and not as having one of 0.
        r.parts.front().hasSync = r.hasDelay;
        r.parts.front().syncMs = r.hasDelay ? r.delayMs : 0;
    }
}

// Gives the index of the last stretch that starts at or before the offset: with starts at 0, 5000
// and 9000, offset 7000 gives 1. An offset before the first start, or an empty list, gives 0.
std::size_t StreamReport::segmentAt(const Entry& e, std::uint64_t offset) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < e.stretches.size() && e.stretches[i].startOffset <= offset; ++i) at = i;
    return at;
}

// The first part is shifted by the stream's delay, each later one by the distance from the
// computed end of the part before it. If a part starts at 900000 and lasts 90000 ticks, and the
// next starts at 1035000, the next gets 45000 ticks, or 500 ms.
void StreamReport::addSyncs(const Entry& e, StreamRecord& r) {
    if (r.parts.empty()) return;
    r.parts.front().hasSync = r.hasDelay;
    r.parts.front().syncMs = r.hasDelay ? r.delayMs : 0;
    bool havePrevious = false;
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
        const std::size_t from = i == 0 ? 0 : segmentAt(e, r.parts[i].firstOffset);
        const std::size_t to =
            i + 1 < r.parts.size() ? segmentAt(e, r.parts[i + 1].firstOffset) : e.stretches.size();
        const StretchStats merged = mergedStretches(e, from, to);
        if (!merged.hasPts) {
            // With no timestamps, the end of this part is unknown, so the part after it gets no
            // sync either and the chain starts afresh there.
            havePrevious = false;
            continue;
        }
        if (i > 0 && havePrevious) {
            r.parts[i].hasSync = true;
            // Negative when the part starts before the computed end of the previous one.
            r.parts[i].syncMs = roundedMs(timestampDifference(merged.minPts, previousEnd));
        }
        previousEnd = (merged.minPts + partTicks(r.format, merged.payloadBytes, merged.minPts, merged.maxPts,
                                                 merged.gapTicks, merged.leadingJunk)) &
                      (kTimestampModulus - 1);
        havePrevious = true;
    }
}

bool StreamReport::hasOutput(std::uint32_t key) const {
    const auto it = streams_.find(key);
    return it != streams_.end() && !it->second.record.file.empty();
}

// Creates the entry if need be, so damage can be booked for a stream of which no packet was ever
// observed.
StreamDamage& StreamReport::damage(const StreamIdentity& stream) { return entry(stream).record.damage; }

void StreamReport::rateFromSteps(const Entry& e, StreamFormat& f) {
    const bool parameterSets = f.codec == Codec::H264 || f.codec == Codec::Hevc;
    // Only H.264 and HEVC streams whose header gave no rate are filled in, so a rate read from the
    // stream is kept.
    if (!parameterSets || f.frameRateNum != 0 || e.smallestStep == 0) return;
    // A rate of the usual ones within half a per cent (a muxer's clock rounds
    // its steps: 3749 and 3750 ticks for 24 fps)...
    struct Rate {
        int num, den;
    };
    constexpr Rate kUsual[] = {{24000, 1001}, {24, 1},       {25, 1}, {30000, 1001}, {30, 1}, {48, 1},
                               {50, 1},       {60000, 1001}, {60, 1}, {100, 1},      {120, 1}};
    // A step of 3003 ticks measures 29.970 fps. Both 30000/1001 and 30/1 lie within the tolerance,
    // and the smaller error picks the first.
    const double measured = 90000.0 / static_cast<double>(e.smallestStep);
    const Rate* nearest = nullptr;
    double nearestError = 0.005;
    for (const Rate& rate : kUsual) {
        const double usual = static_cast<double>(rate.num) / rate.den;
        const double error = std::fabs(measured - usual) / usual;
        if (error < nearestError) {
            nearest = &rate;
            nearestError = error;
        }
    }
    if (nearest != nullptr) {
        f.frameRateNum = nearest->num;
        f.frameRateDen = nearest->den;
        return;
    }
    // ... else 90000 / step, in lowest terms.
    std::uint64_t a = 90000;
    // Euclid's algorithm leaves the greatest common divisor in `a`. A step of 7200 (12.5 fps) ends
    // with 3600 and gives 25/2.
    std::uint64_t b = e.smallestStep;
    while (b != 0) {
        const std::uint64_t t = a % b;
        a = b;
        b = t;
    }
    f.frameRateNum = static_cast<int>(90000 / a);
    f.frameRateDen = static_cast<int>(e.smallestStep / a);
}

std::map<int, const StreamRecord*> StreamReport::programReferences() const {
    // Per program: its first video stream met, else its stream whose PTS came first.
    std::map<int, std::pair<const Entry*, bool>> best;
    for (const auto& [key, e] : streams_) {
        const StreamRecord& r = e.record;
        // A stream without a PTS has nothing to count from, so it cannot be a reference.
        if (!r.hasTransportInfo || r.transport.program < 0 || !r.hasPts) continue;
        const bool video = r.kind == StreamKind::Video;
        auto [it, inserted] = best.try_emplace(r.transport.program, &e, video);
        if (inserted) continue;
        const bool bestVideo = it->second.second;
        const bool earlier = e.firstPtsOrder < it->second.first->firstPtsOrder;
        // Video replaces another kind even if it was met later; between two of the same sort the
        // earlier first PTS wins.
        if ((video && !bestVideo) || (video == bestVideo && earlier)) it->second = {&e, video};
    }
    std::map<int, const StreamRecord*> references;
    // The pointers lead into streams_, so the result must be used before the entries are cleared,
    // as records() does.
    for (const auto& [program, chosen] : best) references[program] = &chosen.first->record;
    return references;
}

// The first reason that fits wins, so the order of the tests is part of the result: a video stream
// under --no-video is reported as such even in an info-only run.
Omission StreamReport::omissionOf(const Entry& e) const {
    const StreamRecord& r = e.record;
    if (!r.file.empty()) return Omission::None;
    if (videoDisabled_ && r.kind == StreamKind::Video) return Omission::VideoOff;
    if (infoOnly_ && e.wouldWrite) return Omission::InfoOnly;
    if (e.listed && r.transportPackets == 0) return Omission::NoPackets;
    // Scrambling kept it from its file: no PES packet was read, and scrambled packets came.
    if (e.listedWritten && r.packets == 0 && r.damage.scrambledPackets != 0) return Omission::Scrambled;
    return Omission::NotExtracted;
}

// Builds the finished records from copies and leaves the entries untouched, so it can be called
// while packets are still coming in. Each call works everything out again.
std::vector<StreamRecord> StreamReport::records() const {
    std::vector<StreamRecord> out;
    out.reserve(streams_.size());
    const auto found = streams_.find(referenceKey_);
    // The general reference serves only if it has a PTS; otherwise streams without a reference of
    // their own program get no delay.
    const StreamRecord* reference =
        found != streams_.end() && found->second.record.hasPts ? &found->second.record : nullptr;
    const std::map<int, const StreamRecord*> programs = programReferences();
    for (const auto& [key, e] : streams_) {
        StreamRecord r = e.record;
        // A source can end before the buffer was full. What has been collected is then tried with
        // all readers, without ending the probe.
        if (e.probing && !e.probe.empty())
            r.format = probeStreamFormat(e.probe.data(), e.probe.size(), e.hint, ProbeScope::Any);
        rateFromSteps(e, r.format);
        // A stream of the tables counts from its own program's reference.
        const auto own = r.hasTransportInfo ? programs.find(r.transport.program) : programs.end();
        // A stream whose program has no reference, or which comes from no table, falls back on the
        // general one.
        const StreamRecord* from = own != programs.end() ? own->second : reference;
        if (from != nullptr && r.hasPts) {
            r.hasDelay = true;
            r.delayReference = from->key;
            // Signed: positive when this stream starts after its reference, and 0 for the
            // reference itself.
            r.delayTicks = timestampDifference(r.firstPts, from->firstPts);
            r.delayMs = roundedMs(r.delayTicks);
        }
        // Needs the format, frame rate and delay set above, so it cannot move further up.
        partSyncs(e, r);
        r.timeline = e.timeline.jumps();
        r.timelineJumps = e.timeline.jumpCount();
        r.gapsNotParted = e.gapsNotParted;
        r.omission = omissionOf(e);
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

// "FILE: N bytes", or "stream KEY (KIND), WHY: N packets".
void appendOutputText(std::string& out, const StreamRecord& r) {
    if (r.omission == Omission::None) {
        out += r.file;
        appendf(out, ": %" PRIu64 " bytes", r.bytes);
        return;
    }
    out += "stream " + keyText(r.key) + " (" + kindName(r.kind) + "), ";
    if (r.omission == Omission::NoPackets) {
        out += "listed in the PMT, no packet carried";
        return;
    }
    if (r.omission == Omission::Scrambled) {
        // Tells a stream that was scrambled throughout from one of which only some packets were.
        if (r.damage.scrambledPackets == r.transportPackets)
            appendf(out, "scrambled: all %" PRIu64 " of its packets", r.transportPackets);
        else
            appendf(out, "scrambled: %" PRIu64 " of its %" PRIu64 " packets", r.damage.scrambledPackets,
                    r.transportPackets);
        return;
    }
    out += r.omission == Omission::VideoOff   ? "left out by --no-video"
           : r.omission == Omission::InfoOnly ? "not written (--info)"
                                              : "not extracted";
    appendf(out, r.packets == 1 ? ": %" PRIu64 " packet" : ": %" PRIu64 " packets", r.packets);
}

// A stream no byte of which was read: the format its stream_type names, if any.
void appendTableFormatText(std::string& out, const StreamRecord& r) {
    if (!r.tableLabel.empty() && r.tableLabel != "unknown")
        out += ", " + r.tableLabel + " by its stream_type";
}

void appendTransportText(std::string& out, const TransportInfo& t) {
    if (t.program >= 0) appendf(out, ", program %d", t.program);
    if (t.streamType >= 0) appendf(out, ", stream_type 0x%02x", t.streamType);
    if (!t.language.empty()) out += ", language " + printableText(t.language);
}

void appendTimingText(std::string& out, const StreamRecord& r) {
    if (r.hasPts)
        appendf(out, ", first PTS %" PRIu64 " (%.6f s)", r.firstPts,
                static_cast<double>(r.firstPts) / 90000.0);
    else
        out += ", no PTS";
    if (r.hasDelay) appendf(out, ", delay %" PRId64 " ms", r.delayMs);
}

}  // namespace

std::string StreamReport::text() const {
    std::string out;
    const std::vector<StreamRecord> all = records();
    for (const StreamRecord& r : all) {
        appendOutputText(out, r);
        if (r.hasTransportInfo) appendTransportText(out, r.transport);
        if (r.disc.listed && !r.disc.language.empty()) out += ", language " + printableText(r.disc.language);
        // For a stream whose payload was never read, "format not recognised" would mislead, so the
        // format named by its stream type is given if there is one.
        const bool unread = r.omission == Omission::NoPackets || r.omission == Omission::Scrambled;
        if (unread && r.format.codec == Codec::Unknown)
            appendTableFormatText(out, r);
        else if (r.format.codec != Codec::Unknown || probes(r.kind))
            out += ", " + formatSummary(r.format);
        if (r.format.codec == Codec::PcmDvd && r.formatChanges > 0)
            appendf(out, " (%" PRIu64 " packets in another format)", r.formatChanges);
        appendTimingText(out, r);
        out += "\n";
    }
    return out + timelineText(all);
}

namespace {

// "0:00:10.267"; ticks from the reference's first timestamp.
std::string clockText(std::int64_t ticks) {
    // The sign is taken off first, as % on a negative number would put a minus into each field.
    // -45000 ticks become "-0:00:00.500".
    const bool negative = ticks < 0;
    const std::int64_t ms = roundedMs(negative ? -ticks : ticks);
    char text[48];
    std::snprintf(text, sizeof text, "%s%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                  negative ? "-" : "", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

// What the jump did, after its length in seconds.
const char* jumpWords(JumpKind kind) {
    switch (kind) {
        case JumpKind::Gap:
            return "missing";
        case JumpKind::Overlap:
            return "overlapping";
        case JumpKind::Discontinuity:
            return "jumped at a flagged discontinuity";
        case JumpKind::Back:
            break;
    }
    return "back";
}

// ", source bytes A-B" for the runs of junk between the two packets, else
// ", at source byte N".
std::string sourceText(const TimelineJump& jump, const std::vector<SourceHole>& holes) {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool any = false;
    for (const SourceHole& hole : holes) {
        // Only holes between the start of the packet before the jump and that of the packet after
        // it count. The holes are expected in source order: holes of 500 bytes at 2000 and 100
        // bytes at 6000 give "2000-6100", including the good bytes between.
        if (hole.offset < jump.previousOffset || hole.offset >= jump.offset) continue;
        if (!any) from = hole.offset;
        to = hole.offset + hole.bytes;
        any = true;
    }
    char text[64];
    if (any)
        std::snprintf(text, sizeof text, ", source bytes %" PRIu64 "-%" PRIu64, from, to);
    else
        std::snprintf(text, sizeof text, ", at source byte %" PRIu64, jump.offset);
    return text;
}

}  // namespace

std::string StreamReport::timelineText(const std::vector<StreamRecord>& all) const {
    constexpr std::size_t kListed = 10;
    std::string out;
    for (const StreamRecord& r : all) {
        // Times count from the stream's delay reference, else from its own start.
        std::uint64_t zero = r.firstPts;
        // Taking the delay off the stream's first PTS gives back the reference's first PTS, modulo
        // the timestamp range: 90000 with a delay of -4500 gives 94500.
        if (r.hasDelay)
            zero = (r.firstPts - static_cast<std::uint64_t>(r.delayTicks)) & (kTimestampModulus - 1);
        const std::string key = keyText(r.key);
        for (std::size_t i = 0; i < r.timeline.size() && i < kListed; ++i) {
            const TimelineJump& jump = r.timeline[i];
            const double seconds =
                static_cast<double>(jump.jumpTicks < 0 ? -jump.jumpTicks : jump.jumpTicks) / 90000.0;
            const std::string after = clockText(timestampDifference(jump.endTicks, zero));
            appendf(out, "stream %s: %.3f s %s after %s", key.c_str(), seconds, jumpWords(jump.kind),
                    after.c_str());
            out += sourceText(jump, holes_) + "\n";
        }
        // Counted from the total and not from the kept list, so jumps that were not kept are
        // included in the number.
        if (r.timelineJumps > kListed)
            appendf(out, "stream %s: %" PRIu64 " more jumps of its timestamps (in the JSON report)\n",
                    key.c_str(), r.timelineJumps - kListed);
        if (r.gapsNotParted > 0)
            appendf(out, "stream %s: %" PRIu64 " more gaps after its %u parts, joined end to end\n",
                    key.c_str(), r.gapsNotParted, kMaxParts);
    }
    // The heading appears only when there is something to list.
    return out.empty() ? out : "timeline:\n" + out;
}

void StreamReport::writeStreams(JsonWriter& w) const {
    w.beginArray(JsonWriter::Layout::OnePerLine);
    for (const StreamRecord& r : records()) writeStream(w, r, palette_);
    w.endArray();
}

std::string StreamReport::json() const {
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("report_version").value(kReportVersion);
    w.key("streams");
    writeStreams(w);
    w.endObject();
    out += '\n';
    return out;
}

std::string keyText(std::uint32_t key) {
    // Room for the eight hex digits of a 32-bit key. Short keys are padded to two digits, so 0x5
    // gives "05" and 0x1011 gives "1011".
    char text[16];
    // A TrueHD PID's AC-3 core is shown as the PID.
    std::snprintf(text, sizeof text, "%02x", key & ~kAc3CoreKeyBit);
    return text;
}

}  // namespace tollvik

namespace tollvik {

namespace {

// The length of the UTF-8 sequence at the start of bytes (shortest form, no
// surrogate, at most U+10FFFF), 0 when it is none.
std::size_t utf8SequenceLength(std::string_view bytes) {
    // The view must not be empty, as the first byte is read without a test. The conversion to
    // unsigned char matters where char is signed, or bytes from 0x80 up would compare as negative.
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    std::size_t length = 0;
    // The range of the second byte.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only begin an overlong form, and 80 to BF are continuation bytes, so they
    // keep length 0, as does ASCII, which the caller handles first.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
        // encode a surrogate, as ED A0 80 does for U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
        // U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    // The size is tested before the second byte is read, so a sequence cut off by the end of the
    // text gives 0 without reading past it.
    if (length == 0 || bytes.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    return length;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    // The cast through unsigned char stops sign extension: byte C3 must print as \xc3 and not as
    // \xffffffc3.
    for (const char c : bytes) appendf(out, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
}

}  // namespace

// Makes text from the source fit to print on one line: control characters and bytes that are not
// valid UTF-8 become \xNN, the rest is copied. A line feed inside a language or label thus cannot
// break the report's lines.
std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text[0]);
        std::size_t length = 1;
        if (c < 0x20 || c == 0x7F) {
            appendEscaped(out, text.substr(0, 1));
        } else if (c < 0x80) {
            out += text[0];
        } else if ((length = utf8SequenceLength(text)) == 0) {
            // The test above left length at 0, and removing 0 bytes would loop for ever. Moving on
            // by a single byte also lets a valid sequence right behind a bad byte be found.
            length = 1;
            appendEscaped(out, text.substr(0, 1));
        } else if (c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
            appendEscaped(out, text.substr(0, 2));  // a C1 control
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace tollvik
