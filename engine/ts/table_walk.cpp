#include "ts/table_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mpeg/mpeg_ids.h"
#include "mpeg/pes_header.h"
#include "mpeg/pes_observer.h"
#include "mpeg/stream_identity.h"
#include "mpeg/ts_packet.h"
#include "output/pes_writers.h"
#include "output/smpte302m.h"
#include "output/truehd_split.h"
#include "ts/held_packets.h"
#include "ts/packet_size.h"
#include "ts/psi_sections.h"
#include "ts/stream_kinds.h"
#include "ts/ts_window.h"

namespace tollvik {

namespace {

constexpr std::size_t kNoStream = ~std::size_t{0};

// Where the assembly of a stream's PES packet stands.
enum class PesState : std::uint8_t {
    Skip,          // none in progress: payload is passed over until the next payload_unit_start_indicator
    Header,        // the PES header is being gathered, headerHave bytes of it so far
    FirstPayload,  // the header is read: the payload's first bytes come next
    Payload,       // more of the payload, to the end PES_packet_length gives or to the next start
};

// payloadLeft of a PES packet whose PES_packet_length is 0: it ends at the next start.
constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();

// One elementary stream of the tables, and its PES packet in progress.
struct Stream {
    StreamTally tally;
    const StreamIdentity* identity = nullptr;  // held by its sink slot
    bool written = false;
    SinkSlot slot = 0;

    PesState state = PesState::Skip;
    std::uint8_t header[kLongestPesHeader] = {};
    std::size_t headerHave = 0;
    std::int64_t payloadLeft = 0;
    std::uint32_t streamId = 0;
    bool hasPts = false;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;
    std::uint64_t pesOffset = 0;
    // What its payload becomes on the way to its slot, for the writers
    // that shape it.
    BlurayLpcmWriter lpcm;
    PgsWriter pgs;
    Smpte302mWriter s302m;
    // A TrueHD PID: its AC-3 core, a stream of its own.
    TrueHdSplitter trueHd;
    const StreamIdentity* core = nullptr;
    SinkSlot coreSlot = 0;
    StreamTally coreTally;
    bool pesCounted = false;     // the PES in progress is counted as damaged already
    bool discontinuity = false;  // a discontinuity_indicator since its last PES start was observed

    bool pesHeaderRead() const { return state == PesState::FirstPayload || state == PesState::Payload; }
};

void count(std::uint64_t& counter, std::uint64_t& firstOffset, std::uint64_t offset, std::uint64_t n = 1) {
    if (counter == 0) firstOffset = offset;
    counter += n;
}

// "<name>-<part>.<ext>": the file of a stream's later part.
std::string partFileName(const std::string& first, int part) {
    const std::size_t dot = first.rfind('.');
    return first.substr(0, dot) + "-" + std::to_string(part) + first.substr(dot);
}

// Bytes after a PES packet's stated end that are no more than stuffing.
bool onlyStuffing(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// A PES packet is counted once as damaged, whatever befell it.
void damagedPes(Stream& stream, std::uint64_t offset) {
    if (stream.pesCounted) return;
    stream.pesCounted = true;
    count(stream.tally.pesDamage, stream.tally.firstPesDamageOffset, offset);
}

// Payload bytes of the stream's packets that were not delivered.
void skipped(Stream& stream, std::uint64_t offset, std::size_t n) {
    if (n > 0) count(stream.tally.bytesSkipped, stream.tally.firstSkipOffset, offset, n);
}

struct Walk {
    BitReader& reader;
    StreamSinkTable& sinks;
    const DemuxJob& job;
    DemuxOutcome& outcome;
    TsWindow window;
    ProgramTables tables;
    std::uint64_t tablesSeen = 0;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<std::size_t> streamOfPid = std::vector<std::size_t>(kPidCount, kNoStream);
    TsContinuity counters;  // of the table and the stream PIDs
    std::int32_t packetSize = 0;
    bool m2ts = false;
    std::uint64_t packetOffset = 0;
    // Packets of PIDs no table lists yet, for the streams that the PMTs still to come list.
    HeldPackets held;
    // Where the next file of the source may begin.
    BitReader::NextFile nextFile;

    Walk(BitReader& r, StreamSinkTable& s, const DemuxJob& j, DemuxOutcome& o)
        : reader(r), sinks(s), job(j), outcome(o), window(r) {}

    void junk(std::uint64_t offset, std::uint64_t n) {
        if (n > 0) outcome.damage.junk(offset, n);
    }

    // --- framing ------------------------------------------------------------

    // The window stands on packets of the size found by detection: junk up
    // to them, the prefix in front of the first sync byte the packet's.
    void takeSize(const TsSync& sync) {
        packetSize = sync.packetSize;
        m2ts = packetSize == kM2tsPacketBytes;
        const std::size_t prefix =
            std::min(sync.syncOffset, static_cast<std::size_t>(tsSyncPosition(packetSize)));
        junk(window.offset(), sync.syncOffset - prefix);
        window.skip(sync.syncOffset);
    }

    // After sync is lost: the next run of packets of the size so far or,
    // where packets of another size come first, of that size.
    TsSync resync() const {
        const TsSync sync = resyncTs(window.rest(), 0, packetSize, window.ended());
        if (sync.status == TsSyncStatus::Found && sync.syncOffset == 0) return sync;
        const TsSync other = detectTsPacketSize(window.rest(), window.ended());
        const bool sooner = other.status == TsSyncStatus::Found && other.packetSize != packetSize &&
                            other.syncOffset < sync.syncOffset;
        return sooner ? other : sync;
    }

    // Stands the window on the first sync byte (found: the packet size from
    // the stride) or, after a lost sync byte, on the next run of packets.
    bool seekSync(bool first) {
        for (;;) {
            window.fill();
            const TsSync sync = first ? detectTsPacketSize(window.rest(), window.ended()) : resync();
            if (sync.status == TsSyncStatus::Found) {
                if (first || sync.packetSize != packetSize) {
                    takeSize(sync);
                    return true;
                }
                junk(window.offset(), sync.syncOffset);
                window.skip(sync.syncOffset);
                return true;
            }
            std::size_t skip = sync.status == TsSyncStatus::NeedMore ? sync.syncOffset : window.rest().size();
            // The window is as full as the source allows: every pass moves on.
            if (skip == 0) skip = 1;
            if (window.rest().empty()) return false;
            junk(window.offset(), std::min(skip, window.rest().size()));
            window.skip(skip);
        }
    }

    // --- streams from the tables ------------------------------------------

    PmtRowRules rulesOf(std::uint16_t program_number, const Pmt& pmt) const {
        PmtRowRules rules;
        rules.baseName = sinks.baseName;
        rules.hdmv = m2ts || isHdmvProgram(pmt);
        // The other programs' streams are reported, not written.
        rules.chosen = job.program < 0 || program_number == job.program;
        rules.videoDisabled = job.videoDisabled;
        rules.program = program_number;
        const SdtService* service = tables.service(program_number);
        if (service != nullptr) rules.serviceName = service->service_name;
        return rules;
    }

    // Whether the PMT of the program the run writes lists the PID.
    bool listedByChosen(std::uint16_t PID) const {
        if (job.program < 0) return true;
        const Pmt* pmt = tables.pmt(static_cast<std::uint16_t>(job.program));
        return pmt != nullptr &&
               std::any_of(pmt->streams.begin(), pmt->streams.end(),
                           [PID](const PmtStream& entry) { return entry.elementary_PID == PID; });
    }

    [[gnu::noinline]] void takeTables() {
        tablesSeen = tables.generation();
        const std::size_t before = streams.size();
        for (const auto& [program_number, pmt] : tables.pmts()) {
            const PmtRowRules rules = rulesOf(program_number, pmt);
            for (const PmtStream& entry : pmt.streams) {
                if (entry.elementary_PID >= kPidCount) continue;
                const std::size_t index = streamOfPid[entry.elementary_PID];
                if (index == kNoStream)
                    addStream(entry, rules, 1, {});
                else
                    listedAgain(*streams[index], entry, rules);
            }
        }
        if (streams.size() > before && !held.empty()) releaseHeld();
    }

    // A stream for the PMT row, its file "<name>-<part>.<ext>" from part 2 on.
    void addStream(const PmtStream& entry, PmtRowRules rules, int part, std::vector<int> programs) {
        // A PID that several programs list is one stream, written when any of them is chosen.
        rules.chosen = rules.chosen || listedByChosen(entry.elementary_PID);
        StreamIdentity identity = identifyPmtStream(entry, rules);
        if (programs.empty()) programs.push_back(rules.program);
        identity.transport.programs = std::move(programs);
        auto stream = std::make_unique<Stream>();
        stream->slot = sinks.addStream(std::move(identity));
        StreamSink& sink = sinks.sink(stream->slot);
        if (part > 1) {
            sink.part = part;
            if (!sink.identity.fileName.empty()) sink.nextName = partFileName(sink.identity.fileName, part);
        }
        stream->identity = &sink.identity;
        stream->written = stream->identity->written();
        if (stream->identity->hint == FormatHint::TrueHd) {
            stream->coreSlot = sinks.addStream(identifyAc3Core(*stream->identity, sinks.baseName));
            stream->core = &sinks.identity(stream->coreSlot);
        }
        streamOfPid[entry.elementary_PID] = streams.size();
        streams.push_back(std::move(stream));
    }

    // A PMT row whose PID has its stream already: another program that
    // lists it too, or a new version of its program's PMT.
    void listedAgain(Stream& stream, const PmtStream& entry, const PmtRowRules& rules) {
        StreamIdentity& identity = sinks.sink(stream.slot).identity;
        std::vector<int>& programs = identity.transport.programs;
        const auto at = std::lower_bound(programs.begin(), programs.end(), rules.program);
        if (at == programs.end() || *at != rules.program) programs.insert(at, rules.program);
        if (identity.transport.program == rules.program &&
            identity.transport.streamType != entry.stream_type) {
            // Another stream_type: another stream on the PID, in a file of its own.
            if (stream.state != PesState::Skip) endPes(stream, true);
            sinks.closeStream(stream.slot);
            addStream(entry, rules, sinks.sink(stream.slot).part + 1, programs);
            return;
        }
        if (rules.chosen && !stream.written && !identity.videoOff) {
            // Listed by the chosen program after another's PMT listed it first.
            StreamIdentity chosen = identifyPmtStream(entry, rules);
            chosen.transport = identity.transport;
            identity = std::move(chosen);
            stream.written = identity.written();
        }
    }

    // Hands the held packets of PIDs that now have a stream to their streams.
    void releaseHeld() {
        const std::uint64_t offset = packetOffset;
        held.release(
            [this](std::uint16_t PID) { return streamOfPid[PID] != kNoStream && !tables.isTablePid(PID); },
            [this](std::uint16_t, const std::uint8_t* p, std::uint64_t from) {
                packetOffset = from;
                packet<true>(p);
            });
        packetOffset = offset;
    }

    // --- packets ------------------------------------------------------------

    // One packet as it comes, or (kHeld) one that was held for its stream:
    // a packet of a stream's PID that no table uses, whose tables are in.
    // Two functions, so that a packet that brings a PMT can hand over the
    // held ones and the walk's own stays inline in its loop.
    // Each with the PES assembly inline (flatten): with two callers the
    // compiler left it out of line, and a --pmt run took 17 % more
    // instructions (callgrind, scripts/bench --callgrind).
    template <bool kHeld = false>
    [[gnu::flatten]] void packet(const std::uint8_t* p) {
        const TsPacketHeader header = readTsPacketHeader(p);
        const auto PID = static_cast<std::uint16_t>(header.PID());
        if (PID == kNullPid) return;  // null packets are discarded, whatever they hold
        const std::size_t streamIndex = streamOfPid[PID];
        Stream* stream = streamIndex != kNoStream ? streams[streamIndex].get() : nullptr;
        if (!kHeld && stream == nullptr && !tables.isTablePid(PID)) {
            unlisted(p, header, PID);
            return;
        }
        if (stream != nullptr) ++stream->tally.packets;
        if (header.transport_error_indicator()) {
            if (stream != nullptr) errorPacket(*stream, p, header);
            // Its counter is not taken: the next packet is no gap for it.
            counters.passedOver(PID);
            return;
        }
        const TsPayloadStart start = findTsPayload(p, header);
        if (start.overrun) {
            count(outcome.damage.overrunPackets, outcome.damage.firstOverrunOffset, packetOffset);
            return;
        }
        if (start.discontinuity_indicator && stream != nullptr) [[unlikely]]
            newTimeBase();
        if (!header.hasPayload()) return;  // no payload, and the counter stays
        const std::span<const std::uint8_t> payload(p + start.offset,
                                                    static_cast<std::size_t>(kTsPacketBytes) - start.offset);
        const bool table = !kHeld && tables.isTablePid(PID);

        const TsContinuity::Verdict continuity =
            counters.check(PID, header.continuity_counter(), start.discontinuity_indicator);
        if (continuity.duplicate) return;
        if (table) {
            // A section whose bytes went missing is dropped.
            tablePacket(PID, payload, header.payload_unit_start_indicator(),
                        start.discontinuity_indicator || continuity.missing > 0);
            return;
        }
        if (continuity.missing > 0) {
            count(stream->tally.continuityGaps, stream->tally.firstGapOffset, packetOffset,
                  continuity.missing);
            // The PES in progress has lost bytes: it goes on, marked as damaged.
            if (stream->state != PesState::Skip) damagedPes(*stream, packetOffset);
        }
        if (header.transport_scrambling_control() != 0) {
            count(stream->tally.scrambledPackets, stream->tally.firstScrambledOffset, packetOffset);
            skipped(*stream, packetOffset, payload.size());
            return;
        }
        pes(*stream, payload, header.payload_unit_start_indicator());
    }

    // A discontinuity_indicator on a stream's packet: the time base may start
    // again (on the PCR's PID it does, for the whole program), so every
    // stream's next PES says so to the observer.
    [[gnu::noinline]] void newTimeBase() {
        for (const auto& s : streams) s->discontinuity = true;
    }

    void tablePacket(std::uint16_t PID, std::span<const std::uint8_t> payload, bool unitStart,
                     bool bytesMissing) {
        if (bytesMissing) tables.discontinuity(PID);
        tables.push(PID, payload, unitStart);
        if (tables.generation() != tablesSeen) takeTables();
    }

    // A packet of a PID no table lists (yet): held for a PMT that may list it.
    void unlisted(const std::uint8_t* p, TsPacketHeader header, std::uint16_t PID) {
        if (!header.transport_error_indicator() && findTsPayload(p, header).overrun) {
            count(outcome.damage.overrunPackets, outcome.damage.firstOverrunOffset, packetOffset);
            return;
        }
        if (header.hasPayload()) held.hold(PID, p, packetOffset);
    }

    // A packet with transport_error_indicator set: skipped, its payload with it.
    void errorPacket(Stream& stream, const std::uint8_t* p, TsPacketHeader header) const {
        count(stream.tally.errorPackets, stream.tally.firstErrorOffset, packetOffset);
        const TsPayloadStart start = findTsPayload(p, header);
        if (header.hasPayload() && !start.overrun)
            skipped(stream, packetOffset, static_cast<std::size_t>(kTsPacketBytes) - start.offset);
    }

    // --- PES assembly ---------------------------------------------------------

    void pes(Stream& stream, std::span<const std::uint8_t> data, bool unitStart) {
        if (unitStart) {
            if (stream.state != PesState::Skip) endPes(stream, true);
            stream.state = PesState::Header;
            stream.headerHave = 0;
            stream.pesOffset = packetOffset;
            stream.pesCounted = false;
        }
        if (stream.state == PesState::Skip) {
            // Payload of a PES whose start came before the walk found the
            // stream, or after the end of one or a header given up.
            damagedPes(stream, packetOffset);
            skipped(stream, packetOffset, data.size());
            return;
        }
        if (stream.state == PesState::Header && !takeHeader(stream, data)) return;
        if (!data.empty()) payload(stream, data);
    }

    // Gathers the PES header from the packet's bytes, in place when it lies
    // whole in them: true when it is read and the payload begins (data then
    // holds what follows it), false when it goes on in the next packet or the
    // PES is given up.
    bool takeHeader(Stream& stream, std::span<const std::uint8_t>& data) const {
        const std::size_t had = stream.headerHave;
        PesHeader header;
        PesParse result = PesParse::NeedMore;
        if (had == 0) {
            result = parsePesHeader(data, header);
        } else {
            const std::size_t take = std::min(data.size(), sizeof stream.header - had);
            std::memcpy(stream.header + had, data.data(), take);
            result = parsePesHeader(std::span<const std::uint8_t>(stream.header, had + take), header);
        }
        if (result == PesParse::NeedMore) {
            // No header is longer than the buffer: all of data is the header's.
            if (had == 0) std::memcpy(stream.header, data.data(), data.size());
            stream.headerHave = had + data.size();
            return false;
        }
        if (header.badPrefix) {
            damagedPes(stream, stream.pesOffset);
            giveUp(stream, had + data.size());
            return false;
        }
        data = data.subspan(header.headerBytes - had);
        stream.payloadLeft = header.PES_packet_length == 0
                                 ? kUnbounded
                                 : static_cast<std::int64_t>(header.PES_packet_length) -
                                       static_cast<std::int64_t>(header.headerBytes - kPesFixedHeader);
        if (stream.payloadLeft < 0) {
            // PES_packet_length ends inside the header (a length that
            // overflowed 16 bits, say): the payload is taken to the next start.
            beginPayload(stream, header);
            lengthDisagrees(stream);
            return true;
        }
        if (stream.payloadLeft == 0) {
            // No payload: what follows in the packet lies after the PES's end.
            giveUp(stream, data.size());
            return false;
        }
        beginPayload(stream, header);
        return true;
    }

    // The PES in progress is passed over from here: n bytes of the packet.
    void giveUp(Stream& stream, std::size_t n) const {
        skipped(stream, packetOffset, n);
        stream.state = PesState::Skip;
    }

    static void beginPayload(Stream& stream, const PesHeader& header) {
        stream.streamId = header.stream_id;
        // Only the timestamps that lie inside the header data count.
        stream.hasPts = header.ptsInHeaderData();
        stream.pts = stream.hasPts ? header.pts : stream.pts;
        stream.dts = header.dtsInHeaderData() ? header.dts : stream.hasPts ? header.pts : 0;
        ++stream.tally.pesPackets;
        if (stream.hasPts && !stream.tally.hasPts) {
            stream.tally.hasPts = true;
            stream.tally.firstPts = stream.pts;
        }
        stream.lpcm.begin(stream.pesOffset);
        stream.pgs.begin(stream.pts, stream.dts);
        stream.s302m.begin(stream.pesOffset);
        if (stream.core != nullptr) stream.trueHd.mark(stream.hasPts, stream.pts);
        stream.state = PesState::FirstPayload;
    }

    // The PES payload in this packet: delivered up to the end its
    // PES_packet_length gives. Stuffing after that end is passed over; other
    // bytes there say the length is wrong, and the payload goes on to the
    // next start.
    void payload(Stream& stream, std::span<const std::uint8_t> data) {
        auto take =
            static_cast<std::size_t>(std::min(stream.payloadLeft, static_cast<std::int64_t>(data.size())));
        if (take < data.size() && !onlyStuffing(data.subspan(take))) {
            lengthDisagrees(stream);
            take = data.size();
        }
        deliver(stream, data.first(take));
        stream.state = PesState::Payload;
        if (stream.payloadLeft == kUnbounded) return;
        stream.payloadLeft -= static_cast<std::int64_t>(take);
        if (stream.payloadLeft > 0) return;
        endPes(stream, false);
        if (take < data.size()) {
            // Stuffing after the PES's stated end, before the next start.
            damagedPes(stream, packetOffset);
            skipped(stream, packetOffset, data.size() - take);
        }
    }

    // The PES's PES_packet_length disagrees with its data: it ends at the next start.
    static void lengthDisagrees(Stream& stream) {
        stream.payloadLeft = kUnbounded;
        damagedPes(stream, stream.pesOffset);
        count(stream.tally.lengthDisagrees, stream.tally.firstLengthDisagreesOffset, stream.pesOffset);
    }

    // Tells the observer of the PES packet whose payload starts with these
    // bytes, or of more of its payload. Where the stream's next part starts
    // in them (see PesObservation::partAt).
    std::int64_t observe(Stream& stream, std::span<const std::uint8_t> bytes) {
        PesObservation observation;
        observation.stream = stream.identity;
        observation.key = stream.identity->key;
        observation.transportStream = true;
        const bool more = stream.state == PesState::Payload;
        observation.offset = more ? packetOffset : stream.pesOffset;
        observation.head = bytes.data();
        observation.headBytes = bytes.size();
        observation.payloadBytes = static_cast<std::uint32_t>(bytes.size());
        observation.written = stream.written;
        if (more) {
            observation.continuation = true;
        } else {
            observation.streamId = stream.streamId;
            observation.hasPts = stream.hasPts;
            observation.pts = stream.pts;
            observation.dts = stream.dts;
            observation.discontinuity = stream.discontinuity;
            stream.discontinuity = false;
        }
        job.pes(job.pesContext, observation);
        return observation.partAt;
    }

    void endPes(Stream& stream, bool byNextStart) {
        if (stream.pesHeaderRead()) {
            if (byNextStart && stream.payloadLeft != kUnbounded && stream.payloadLeft > 0)
                damagedPes(stream, stream.pesOffset);  // ended short
            if (stream.identity->writer != StreamWriter::Raw) endShaped(stream);
        } else if (stream.state == PesState::Header) {
            // A header never completed: its bytes are not delivered.
            skipped(stream, stream.pesOffset, stream.headerHave);
        }
        stream.state = PesState::Skip;
    }

    // The end of a PES for the writers that shape its payload; out of the
    // flattened packet code's line, as writeShaped.
    [[gnu::noinline]] void endShaped(Stream& stream) {
        if (stream.identity->writer == StreamWriter::Pgs && !stream.pgs.end())
            damagedPes(stream, stream.pesOffset);  // a segment runs past the payload
        if (stream.identity->writer == StreamWriter::S302mWav && !stream.s302m.end(sinks, stream.slot))
            damagedPes(stream, stream.pesOffset);  // no whole frame
    }

    void deliver(Stream& stream, std::span<const std::uint8_t> bytes) {
        stream.tally.payloadBytes += bytes.size();
        const std::int64_t partAt = job.pes != nullptr ? observe(stream, bytes) : -1;
        if (!stream.written || bytes.empty()) return;
        if (partAt >= 0) [[unlikely]] {
            deliverAcrossPart(stream, bytes, static_cast<std::size_t>(partAt));
            return;
        }
        write(stream, bytes);
    }

    // The bytes before the next part's start end the part they follow.
    [[gnu::noinline]] void deliverAcrossPart(Stream& stream, std::span<const std::uint8_t> bytes,
                                             std::size_t at) {
        const std::size_t before = std::min(at, bytes.size());
        if (before > 0) write(stream, bytes.first(before));
        sinks.startPart(stream.slot, packetOffset);
        if (before < bytes.size()) write(stream, bytes.subspan(before));
    }

    void write(Stream& stream, std::span<const std::uint8_t> bytes) {
        const StreamWriter writer = stream.identity->writer;
        // Most streams: the payload as it is, ahead of the writers that shape it.
        if (writer == StreamWriter::Raw) {
            sinks.putBytes(stream.slot, bytes.data(), bytes.size());
            return;
        }
        writeShaped(stream, bytes, writer);
    }

    // Out of the packet code's line (which is flattened), so that the rare
    // writers do not swell it out of the walk's loop.
    [[gnu::noinline]] void writeShaped(Stream& stream, std::span<const std::uint8_t> bytes,
                                       StreamWriter writer) {
        switch (writer) {
            case StreamWriter::BlurayWav:
                if (!stream.lpcm.payload(sinks, stream.slot, bytes)) damagedPes(stream, stream.pesOffset);
                return;
            case StreamWriter::Pgs:
                stream.pgs.payload(sinks, stream.slot, bytes);
                return;
            case StreamWriter::S302mWav:
                stream.s302m.payload(bytes);
                return;
            case StreamWriter::TrueHd:
                splitTrueHd(stream, bytes);
                return;
            default:
                sinks.putBytes(stream.slot, bytes.data(), bytes.size());
                return;
        }
    }

    // The frames of a TrueHD PID: its TrueHD units to its slot, its AC-3
    // core's frames to the core's.
    struct CoreFrames final : SplitFrames {
        Walk& walk;
        Stream& stream;
        CoreFrames(Walk& w, Stream& s) : walk(w), stream(s) {}
        void trueHdUnit(std::span<const std::uint8_t> unit, FrameTime /*time*/) override {
            walk.sinks.putBytes(stream.slot, unit.data(), unit.size());
        }
        void ac3Frame(std::span<const std::uint8_t> frame, FrameTime time) override {
            walk.sinks.putBytes(stream.coreSlot, frame.data(), frame.size());
            walk.observeCore(stream, frame, time);
        }
    };

    // Out of the per-packet path's way: TrueHD PIDs are rare.
    [[gnu::noinline]] void splitTrueHd(Stream& stream, std::span<const std::uint8_t> bytes) {
        CoreFrames frames{*this, stream};
        skipped(stream, packetOffset, stream.trueHd.feed(bytes, frames));
    }

    // A core frame, told to the observer as a packet of the core's, with
    // the PTS of the PES it starts in when it is the first frame there.
    void observeCore(Stream& stream, std::span<const std::uint8_t> frame, FrameTime time) const {
        StreamTally& tally = stream.coreTally;
        ++tally.pesPackets;
        tally.payloadBytes += frame.size();
        if (time.hasPts && !tally.hasPts) {
            tally.hasPts = true;
            tally.firstPts = time.pts;
        }
        if (job.pes == nullptr) return;
        PesObservation observation;
        observation.stream = stream.core;
        observation.key = stream.core->key;
        observation.transportStream = true;
        observation.offset = packetOffset;
        observation.head = frame.data();
        observation.headBytes = frame.size();
        observation.payloadBytes = static_cast<std::uint32_t>(frame.size());
        observation.written = true;
        observation.streamId = stream.streamId;
        observation.hasPts = time.hasPts;
        observation.pts = time.pts;
        job.pes(job.pesContext, observation);
    }

    // A TrueHD PID's AC-3 core, listed after the PID as it was.
    void listCore(const Stream& stream) {
        ListedStream core{*stream.core, stream.coreTally};
        core.identity.transport = outcome.tsStreams.back().identity.transport;
        outcome.tsStreams.push_back(std::move(core));
    }

    // --- the walk ---------------------------------------------------------------

    // A source cut inside its last packet: the part is dropped, as a stream
    // copy by ffmpeg drops it (no padding), and counted as junk; the payload
    // bytes it holds count as skipped for their stream.
    void cutPacket(const std::uint8_t* p, std::size_t have) {
        const std::uint64_t offset = window.offset();
        junk(offset, have);
        // Payload bytes need the header and, behind an adaptation field, its length.
        if (have <= 4 || p[0] != kSyncByte) return;
        const TsPacketHeader header = readTsPacketHeader(p);
        const std::size_t streamIndex = streamOfPid[header.PID()];
        if (streamIndex == kNoStream || !header.hasPayload()) return;
        const std::size_t start = header.hasAdaptationField() ? 5 + std::size_t{p[4]} : 4;
        if (have > start) skipped(*streams[streamIndex], offset, have - start);
    }

    // Held packets that went at the bound count where their PID came to be
    // listed; those of PIDs never listed are not the streams' loss.
    void countHeldDrops() {
        DamageCounts& damage = outcome.damage;
        for (std::uint32_t PID = 0; PID < kPidCount; ++PID) {
            if (streamOfPid[PID] == kNoStream) continue;
            const HeldPackets::Dropped dropped = held.dropped(static_cast<std::uint16_t>(PID));
            if (dropped.bytes == 0) continue;
            if (damage.heldBytesDropped == 0 || dropped.firstOffset < damage.firstHeldDropOffset)
                damage.firstHeldDropOffset = dropped.firstOffset;
            damage.heldBytesDropped += dropped.bytes;
        }
    }

    // The walk has come to where another file of the source may begin: at
    // one, its packet size is found again (a recording of 204-byte packets
    // joined to one of 188).
    void atNextFile() {
        if (!nextFile.begins) {
            // The reading has gone on since: a file may have begun from there on, here at the latest.
            const std::uint64_t from = nextFile.at;
            nextFile = reader.nextFileStart(from > 0 ? from - 1 : 0);
            if (!nextFile.begins || nextFile.at > packetOffset) return;
        }
        const std::uint64_t fileAt = nextFile.at;
        nextFile = reader.nextFileStart(packetOffset);
        // A file that begins where the next packet was due (two recordings
        // joined) has its packet size found again. Elsewhere the packets go
        // on across the file boundary (a recording cut at any byte), and a
        // lost sync is sought as anywhere.
        if (fileAt != packetOffset) return;
        window.fill();
        const TsSync sync = detectTsPacketSize(window.rest(), window.ended());
        if (sync.status == TsSyncStatus::Found && sync.packetSize != packetSize) {
            takeSize(sync);
            outcome.packetSizeFoundAtFile = true;
        }
    }

    void run() {
        tables.setReading({.takeRepeatedCrcFailures = true,
                           .changedContentIsVersion = true,
                           .packetOffset = &packetOffset});
        const std::uint64_t start = reader.position();
        if (!seekSync(true)) return;
        // Detection passed over the first packet's prefix as if it were junk.
        DamageCounts& damage = outcome.damage;
        if (m2ts && start <= static_cast<std::uint64_t>(kM2tsPrefixBytes) && damage.junkBytes == start) {
            damage.junkBytes = 0;
            damage.holes.clear();
        }
        outcome.packetSize = packetSize;
        nextFile = reader.nextFileStart(window.offset());
        // Held in locals, which the packets' code cannot touch: from one sync
        // byte to the next (the packet, and a 4-byte prefix or 16 bytes of
        // parity), and where the walk stops to look at the next file.
        auto stride = static_cast<std::size_t>(packetSize);
        std::uint64_t nextFileAt = nextFile.at;
        for (;;) {
            const std::size_t have = window.ensure(stride);
            if (have < static_cast<std::size_t>(kTsPacketBytes)) {
                cutPacket(window.at(), have);
                break;
            }
            if (window.at()[0] != kSyncByte) {
                if (!seekSync(false)) break;
                stride = static_cast<std::size_t>(packetSize);
                continue;
            }
            packetOffset = window.offset();
            if (packetOffset >= nextFileAt) [[unlikely]] {
                atNextFile();
                stride = static_cast<std::size_t>(packetSize);
                nextFileAt = nextFile.at;
                continue;
            }
            packet(window.at());
            window.skip(stride);
        }
        finish();
    }

    // After the last packet: every PES in progress ended, what the streams
    // met listed. Out of the loop's function, which keeps the packets'
    // code inline.
    [[gnu::noinline]] void finish() {
        for (const auto& stream : streams)
            if (stream->state != PesState::Skip) endPes(*stream, true);
        countHeldDrops();
        for (const auto& stream : streams) {
            // A TrueHD PID's last frame left incomplete.
            if (stream->core == nullptr) continue;
            CoreFrames frames{*this, *stream};
            skipped(*stream, packetOffset, stream->trueHd.finish(frames));
        }
        for (const auto& stream : streams) {
            ListedStream listed{*stream->identity, stream->tally};
            // An SDT that came after the program's PMT still names its service.
            TransportInfo& transport = listed.identity.transport;
            const SdtService* service = transport.serviceName.empty() && transport.program >= 0
                                            ? tables.service(static_cast<std::uint16_t>(transport.program))
                                            : nullptr;
            if (service != nullptr) transport.serviceName = service->service_name;
            outcome.tsStreams.push_back(std::move(listed));
            if (stream->core != nullptr) listCore(*stream);
        }
        const TableCounters counts = tables.counters();
        outcome.tableSections = counts.sections.sections;
        outcome.tableCrcFailures = counts.sections.crcFailures;
        outcome.tableNotes = tables.notes();
    }
};

}  // namespace

int parseTransportStreamByTables(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job,
                                 DemuxOutcome& outcome) {
    Walk walk(reader, sinks, job, outcome);
    walk.run();
    return 0;
}

}  // namespace tollvik
