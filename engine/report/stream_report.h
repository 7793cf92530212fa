// The report of a run: every stream the walk met, written or not, with its
// output file, its size, the format read from its own first bytes, its first
// PTS and its delay against the first video PTS, and the damage found in it.
//
// The walk feeds one PesObservation per PES packet (or per DVD substream
// packet); the front end tells the report which files were written, then asks
// for the records or for the report as text or JSON. The report keeps at most
// kProbeLimit bytes of each stream (less when many are probed at once), and
// only until its format is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mpeg/damage_counts.h"
#include "mpeg/pes_observer.h"
#include "report/json_writer.h"
#include "report/stream_format.h"
#include "report/stream_timeline.h"

namespace tollvik {

// The shape of the JSON report, its first field: raised by every change of
// its shape (a field added, removed, renamed, moved or given another type or
// meaning).
inline constexpr int kReportVersion = 3;

// "video", "mpeg-audio", "ac3", "dts", "lpcm", "sub-picture",
// "private-stream-1", "private-substream", "audio", "subtitle", "teletext", "other".
const char* kindName(StreamKind kind);

// Why a stream met has no file.
enum class Omission {
    None,          // it has a file
    NotExtracted,  // the walk does not write streams of its kind
    VideoOff,      // video, left out on request (--no-video)
    InfoOnly,      // it would have a file, but the run writes none (--info)
    NoPackets,     // the program tables list it, and no packet of its PID came
    Scrambled,     // it would have a file, but no PES packet was read and packets came scrambled
};

// Damage found in a stream; the walk fills these in through damage().
struct StreamDamage {
    std::uint64_t continuityGaps = 0;    // continuity_counter steps missed
    std::uint64_t transportErrors = 0;   // packets with transport_error_indicator, skipped
    std::uint64_t scrambledPackets = 0;  // packets with transport_scrambling_control set, skipped
    std::uint64_t pesErrors = 0;         // PES packets that start mid-packet or overrun their length
    std::uint64_t bytesSkipped = 0;      // while resynchronising
    std::int64_t firstOffset = -1;       // source byte offset of the first damage; -1 when none

    bool any() const {
        return continuityGaps != 0 || transportErrors != 0 || scrambledPackets != 0 || pesErrors != 0 ||
               bytesSkipped != 0;
    }
};

// One file of a stream that goes on in several (a DVD title's VOB id joins,
// an LPCM format change): where it starts and the shift mkvmerge needs for
// it, each as `--sync 0:MS` for its file.
struct StreamPart {
    std::string file;
    std::uint64_t bytes = 0;
    std::uint64_t firstOffset = 0;
    // The first part: the stream's delay. A later one: its first timestamp
    // less the end of the part before it as mkvmerge lays it out (its start
    // plus its frames' length), in milliseconds.
    bool hasSync = false;
    std::int64_t syncMs = 0;
};

struct StreamRecord {
    std::uint32_t key = 0;
    StreamKind kind = StreamKind::Other;
    std::string file;         // the output file's name; empty when none was written
    std::uint64_t bytes = 0;  // the output file's size
    std::uint64_t packets = 0;
    std::uint64_t payloadBytes = 0;  // summed over the observations
    StreamFormat format;
    std::uint64_t formatChanges = 0;  // LPCM packets whose parameters differ from the first's

    bool hasPts = false;
    std::uint64_t firstPts = 0;  // the first PTS met, 90 kHz
    // firstPts minus the reference video stream's first PTS, modulo 2^33 into
    // [-2^32, 2^32); and that in milliseconds, rounded to nearest (halves away
    // from zero). Set when both have a PTS.
    bool hasDelay = false;
    std::int64_t delayTicks = 0;
    std::int64_t delayMs = 0;
    // The stream the delay counts from: the first video stream (e0) in a
    // program stream; in a transport stream read through its tables its own
    // program's first video stream met, else that program's stream whose PTS
    // came first.
    std::uint32_t delayReference = 0;

    Omission omission = Omission::NotExtracted;
    StreamDamage damage;
    bool hasTransportInfo = false;
    TransportInfo transport;
    // A stream the program tables list: the packets of its PID, and the words
    // for its stream_type ("H.264"; "unknown").
    std::uint64_t transportPackets = 0;
    std::string tableLabel;
    // A DVD title's stream: what its IFO says.
    DiscStreamInfo disc;
    // Every file of the stream, the first being `file`; empty when it has none.
    std::vector<StreamPart> parts;
    // The jumps of its timestamps (the first StreamTimeline::kJumpsKept),
    // how many there were, and the gaps that started no part because the
    // stream had as many as it may have.
    std::vector<TimelineJump> timeline;
    std::uint64_t timelineJumps = 0;
    std::uint64_t gapsNotParted = 0;
};

class StreamReport {
public:
    // The bytes kept of a stream to read its format from: kProbeLimit while
    // the streams being probed at once fit kProbeBudget; with more of them,
    // the largest power of two that keeps them within it (at least
    // kSmallestProbe). A probe already larger is read as it is, cut to that.
    static constexpr std::size_t kProbeLimit = 64 * 1024;
    static constexpr std::size_t kSmallestProbe = 512;
    static constexpr std::size_t kProbeBudget = std::size_t{4} << 20;
    static constexpr std::uint32_t kDefaultReferenceKey = 0xE0;

    // Forgets every stream; the settings below are kept.
    void reset();
    void setVideoDisabled(bool disabled) { videoDisabled_ = disabled; }
    // A run that writes no file (--info): the streams it would write say so.
    void setInfoOnly(bool infoOnly) { infoOnly_ = infoOnly; }
    // A DVD title's run: each stream's timestamps and bytes are kept per
    // stretch of its timeline, for the shifts of its parts.
    void setStretches(bool kept) { stretchesKept_ = kept; }
    // Where the sub-pictures' .idx palette came from ("default" or an IFO's name).
    void setPalette(std::string source) { palette_ = std::move(source); }
    // The stream whose first PTS the delays are measured against; 0xE0 unless set.
    void setReferenceKey(std::uint32_t key) { referenceKey_ = key; }
    // Files cut for mkvmerge: a forward gap of 100 ms or more in a written
    // audio or video stream's timestamps starts its next part (video at its
    // next sequence header, or for H.264 and HEVC its next PES with a
    // parameter set or IDR picture), asked of the walk through
    // PesObservation::partAt; at most kMaxParts per stream.
    static constexpr std::uint32_t kMaxParts = 64;
    void setPartsAtGaps(bool parts) { partsAtGaps_ = parts; }
    // The source's runs of junk, for the byte ranges of the jumps they caused.
    void setHoles(std::vector<SourceHole> holes) { holes_ = std::move(holes); }

    // One PES packet (or DVD substream packet) of the stream obs.stream;
    // the stream's kind, format hint and, from the tables, where it was
    // declared come from its identity.
    void observe(const PesObservation& obs);
    // More payload of the packet last observed for the stream, e.g. from the
    // transport packets that continue a PES packet: counted in the stream's
    // payload bytes and read for its format, not counted as a packet.
    // With keepHead false its bytes are not read for the format.
    void observeContinuation(const PesObservation& obs, bool keepHead);
    // False once the stream's format is known (or its bytes are not looked
    // at): the walk may then leave out the heads of its packets.
    bool wantsHead(const StreamIdentity& stream) const;
    // The stream went to this file, of this many bytes. A stream with an
    // output and no observation is reported too.
    void setOutput(const StreamIdentity& stream, const std::string& fileName, std::uint64_t bytes);
    // A later file of the stream (part 2, 3, ...).
    void addPart(const StreamIdentity& stream, const StreamPart& part);
    // Whether a file is set for the stream key.
    bool hasOutput(std::uint32_t key) const;
    // A stream of the tables, reported whether or not it was met, and the
    // packets of its PID.
    void addStream(const StreamIdentity& stream, std::uint64_t transportPackets) {
        Entry& e = entry(stream);
        StreamRecord& r = e.record;
        // What the tables said by the end (an SDT met after the PMT).
        if (r.transport.serviceName.empty()) r.transport.serviceName = stream.transport.serviceName;
        r.transportPackets = transportPackets;
        r.tableLabel = stream.label;
        e.listed = true;
        e.listedWritten = stream.written();
    }
    // The stream's damage counters, for the walk to fill in.
    StreamDamage& damage(const StreamIdentity& stream);

    // One record per stream, by ascending key. The format of a stream whose
    // own reader has not yet found a header is looked for with every reader in
    // the bytes kept so far.
    std::vector<StreamRecord> records() const;

    // One line per stream, each ending in '\n', and after them, under
    // "timeline:", the first jumps of each stream's timestamps. The damage is
    // in the JSON only: the front ends warn of it once, in words of
    // job/damage_text.h.
    std::string text() const;
    // The streams as one JSON array, one object a line (fields in the README).
    void writeStreams(JsonWriter& w) const;
    // {"report_version":N,"streams":[...]} and a line break.
    std::string json() const;

private:
    // What a stream's packets held in one segment of its timeline: a
    // stretch of a DVD title, or the time from a gap that started a part to
    // the next. Its first packet at startOffset.
    struct StretchStats {
        bool hasPts = false;
        std::uint64_t minPts = 0;
        std::uint64_t maxPts = 0;
        std::uint64_t payloadBytes = 0;
        std::uint64_t startOffset = 0;
        std::uint32_t stretch = 0;
        std::uint64_t gapTicks = 0;  // of the gaps in its timestamps that started no part
        // Framed audio: the bytes of its first payload before a frame's sync word.
        std::uint64_t leadingJunk = 0;
    };
    struct Entry {
        StreamRecord record;
        std::vector<StretchStats> stretches;
        std::uint64_t firstOffset = 0;    // of its first packet
        std::uint64_t firstPtsOrder = 0;  // the order in which the streams' first PTS came
        // Video: the smallest step between the PTS of its first packets, for
        // a frame rate where the headers give none.
        std::uint64_t lastPts = 0;
        std::uint64_t smallestStep = 0;
        std::uint32_t steps = 0;
        FormatHint hint = FormatHint::None;
        bool probing = true;  // still collecting bytes to read the format from
        std::vector<std::uint8_t> probe;
        std::size_t nextProbeAt = 0;  // probe size at which the expected reader runs again
        bool lpcmKnown = false;
        std::uint8_t lpcmFormatByte = 0;
        bool wouldWrite = false;     // an observation said the walk hands it to an output
        bool listed = false;         // the program tables list it
        bool listedWritten = false;  // and the walk would write it
        StreamTimeline timeline;
        bool timelineSettled = false;  // told the format it follows for good
        bool partWanted = false;       // a gap asked for a part that has not started yet
        std::uint32_t gapParts = 0;
        std::uint64_t gapsNotParted = 0;
    };

    Entry& entry(const StreamIdentity& stream);
    Omission omissionOf(const Entry& e) const;
    void collect(Entry& e, const std::uint8_t* head, std::size_t n);
    // The entry's first probe bytes are coming: it counts among the probes
    // held, and the limit of each follows from their count.
    void startProbe(const Entry& e);
    // Its format is read; its probe is let go.
    void endProbe(Entry& e, const StreamFormat& format);
    static void addSyncs(const Entry& e, StreamRecord& r);
    static void partSyncs(const Entry& e, StreamRecord& r);
    // The segment the byte at offset lies in: the last to start at or before it.
    static std::size_t segmentAt(const Entry& e, std::uint64_t offset);
    static StretchStats mergedStretches(const Entry& e, std::size_t from, std::size_t to);
    std::map<int, const StreamRecord*> programReferences() const;
    static constexpr std::uint32_t kStepsLooked = 64;
    static void noteStep(Entry& e, std::uint64_t pts);
    static void rateFromSteps(const Entry& e, StreamFormat& f);
    static void keepStretch(Entry& e, const PesObservation& obs, bool newPart);
    void followTimeline(Entry& e, const PesObservation& obs);
    const TimelineJump* stampTimeline(Entry& e, const PesObservation& obs) const;
    static void startWantedPart(Entry& e, const PesObservation& obs);
    static std::uint64_t bytesBeforeFrame(const StreamRecord& r, const std::uint8_t* head, std::size_t n);
    bool keepsSegments() const { return stretchesKept_ || partsAtGaps_; }
    std::string timelineText(const std::vector<StreamRecord>& all) const;

    bool videoDisabled_ = false;
    bool infoOnly_ = false;
    bool stretchesKept_ = false;
    bool partsAtGaps_ = false;
    std::vector<SourceHole> holes_;
    std::uint64_t ptsOrder_ = 0;
    std::string palette_;
    std::uint32_t referenceKey_ = kDefaultReferenceKey;
    std::map<std::uint32_t, Entry> streams_;
    Entry* last_ = nullptr;  // the entry of the last key looked up
    std::size_t probesHeld_ = 0;
    std::size_t probeLimit_ = kProbeLimit;
};

// The key as file names print it: "%02x" (e0, 180, 1a0, 1011).
std::string keyText(std::uint32_t key);

// Text the source gave (a language code, a name) as a terminal may show it:
// control bytes (0x00-0x1F, 0x7F, and the C1 controls U+0080-U+009F) and the
// bytes that are not UTF-8 each as "\xNN"; the rest as it is.
std::string printableText(std::string_view text);

}  // namespace tollvik
