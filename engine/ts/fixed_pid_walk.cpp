#include "ts/fixed_pid_walk.h"

#include <algorithm>
#include <span>
#include <vector>

#include "mpeg/mpeg_ids.h"
#include "mpeg/pes_header.h"
#include "mpeg/pes_observer.h"
#include "mpeg/stream_identity.h"
#include "mpeg/ts_packet.h"
#include "output/payload.h"
#include "ts/packet_size.h"
#include "ts/psi_sections.h"
#include "ts/stream_kinds.h"

namespace tollvik {

namespace {

// The record of one PID: the stream id of the PES packet that starts in the
// current packet.
struct PidState {
    std::uint32_t streamId = 0;
    std::int32_t slot = -1;  // its sink slot, once the walk has met it
};

// What is left of one packet's payload. A packet of an extracted PID whose
// count goes below zero is done from that point: its header claimed more
// bytes than the packet holds.
struct Payload {
    std::int32_t remaining;
    bool extracted;
    bool overran = false;  // the count went below zero at some point
    bool pesStarted = false;

    bool exhausted() {
        if (remaining < 0) overran = true;
        return extracted && remaining < 0;
    }
};

// A packet of a table PID, while the walk reads the tables.
struct TablePacket {
    bool is = false;
    bool discontinuity = false;  // the adaptation field's discontinuity_indicator
    TsContinuity::Verdict verdict;
};

struct Walk {
    BitReader& reader;
    StreamSinkTable& sinks;
    const DemuxJob& job;
    DemuxOutcome& outcome;
    // What the observer is told of a PES start, gathered while its header is read.
    PesObservation observation;
    std::uint8_t substreamHeader[kLongestSubstreamHeader] = {};
    std::vector<PidState> pidStates = std::vector<PidState>(kPidCount);
    std::uint64_t packetOffset = 0;
    ProgramTables tables;
    bool tablesComplete = false;
    TsContinuity counters;           // of the table PIDs
    TablePacket tablePacket;         // the current packet's, while the tables are read
    std::uint64_t prefixStride = 0;  // 192 when the source has 4-byte prefixes
    bool offStride = false;          // the packet being read started off that stride
    std::uint64_t expectedSync = 0;

    KeyRules rules;

    Walk(BitReader& r, StreamSinkTable& s, const DemuxJob& j, DemuxOutcome& o)
        : reader(r), sinks(s), job(j), outcome(o) {
        rules = {sinks.baseName, true, job.videoDisabled, job.wav, job.subtitles};
    }

    // The PID's slot, its identity decided the first time the walk meets it.
    SinkSlot slotFor(std::uint32_t PID) {
        std::int32_t& slot = pidStates[PID].slot;
        if (slot < 0) slot = static_cast<std::int32_t>(sinks.addStream(identifyKey(PID, rules)));
        return static_cast<SinkSlot>(slot);
    }

    void junk(std::uint64_t offset) {
        // 192-byte packets: the 4-byte prefix in front of the packet expected
        // next, and the bytes passed over after a packet begun at a 0x47 in a
        // prefix, are the packet size's cost, not damage.
        if (prefixStride != 0 && (offStride || (offset < expectedSync && offset + 4 >= expectedSync))) {
            ++outcome.prefixBytes;
            return;
        }
        outcome.damage.junk(offset, 1);
    }

    void overrun() {
        // A packet started at a 0x47 inside a prefix: the prefix rule's cost.
        if (offStride) {
            ++outcome.prefixOverruns;
            return;
        }
        DamageCounts& damage = outcome.damage;
        if (damage.overrunPackets++ == 0) damage.firstOverrunOffset = packetOffset;
    }

    // Reads bytes[from, to) of a PES header from the source, zeros past the
    // end of input, and parses the header's first `to` bytes.
    void readHeaderBytes(std::uint8_t* bytes, std::size_t from, std::size_t to, PesHeader& header) {
        const std::size_t got = reader.readBytes(bytes + from, to - from);
        std::fill(bytes + from + got, bytes + to, std::uint8_t{0});
        parsePesHeader(std::span<const std::uint8_t>(bytes, to), header);
    }

    // Takes a PES header off the packet's payload: the fixed part always; the
    // flag bytes and PES_header_data_length, then the header data, only while
    // the payload lasts. True when all of it was taken. Parsed in place when
    // the reader's block holds the longest header there can be; else its
    // bytes are read part by part, zeros past the end of input.
    bool takePesHeader(PidState& state, Payload& payload, PesHeader& header) {
        std::uint8_t bytes[kLongestPesHeader];
        const bool inPlace =
            reader.bitIndex == 8 && static_cast<std::size_t>(reader.available()) >= kLongestPesHeader;
        if (inPlace)
            parsePesHeader(
                std::span<const std::uint8_t>(reader.cursor(), static_cast<std::size_t>(reader.available())),
                header);
        else
            readHeaderBytes(bytes, 0, kPesFixedHeader, header);
        state.streamId = header.stream_id;  // PES_packet_length is not used
        payload.remaining -= 6;
        int taken = static_cast<int>(kPesFixedHeader);
        bool whole = false;
        if (!hasNoPesHeader(state.streamId) && !payload.exhausted()) {
            if (!inPlace) readHeaderBytes(bytes, kPesFixedHeader, kPesOptionalHeader, header);
            const int PES_header_data_length = header.PES_header_data_length;
            taken += 3;
            payload.remaining -= PES_header_data_length + 3;
            whole = !payload.exhausted();
            if (whole && !inPlace)
                readHeaderBytes(bytes, kPesOptionalHeader, kPesOptionalHeader + header.PES_header_data_length,
                                header);
            if (whole) taken += PES_header_data_length;
        }
        if (inPlace) reader.skipBytes(taken);
        return whole;
    }

    // Removes the PES header (and for private stream 1 the substream header)
    // at a PES start, taking its bytes off the packet's payload. The first
    // payload byte after it is always the packet's: at least one byte is left.
    void pesHeader(PidState& state, Payload& payload) {
        PesHeader header;
        if (!takePesHeader(state, payload, header)) return;
        if (job.pes != nullptr && header.ptsInHeaderData()) {
            observation.hasPts = true;
            observation.pts = header.pts;
            observation.dts = header.dtsInHeaderData() ? header.dts : header.pts;
        }
        if (state.streamId == kPrivateStream1 && takeSubstreamHeader(payload)) return;
        if (payload.remaining < 0) payload.overran = true;
        if (payload.remaining < 1) payload.remaining = 1;
    }

    // The id byte and header of a DVD substream are removed; the id of any
    // other substream stays in the payload. False when there is none.
    bool takeSubstreamHeader(Payload& payload) {
        const Substream substream = classifySubstream(reader.peekBits(8));
        if (substream.kind == SubstreamClass::Other) return false;
        if (job.pes != nullptr) {
            reader.skipBytes(1);
            for (int i = 0; i < substream.headerBytes; ++i)
                substreamHeader[i] = static_cast<std::uint8_t>(reader.readBits(8));
            observation.substreamHeader = substreamHeader;
            observation.substreamHeaderBytes = static_cast<std::size_t>(substream.headerBytes);
        } else {
            reader.skipBytes(substream.bytesCounted);
        }
        payload.remaining -= substream.bytesCounted;
        return true;
    }

    void packet() {
        // Read whole, in one aligned read.
        const TsPacketHeader header = decodeTsPacketHeader(reader.readBits(24));
        if (!tablesComplete) [[unlikely]]
            tablePacket = checkTablePacket(header);
        std::int32_t adaptationBytes = 0;
        if (header.hasAdaptationField()) {
            if (header.PID() == kNullPid) [[unlikely]] {
                // Discarded unread: an adaptation field there may say anything
                // (tstools writes a length of 255) and must not eat the next packet.
                reader.skipBytes(kTsPayloadBytes);
                return;
            }
            const int adaptation_field_length = static_cast<int>(reader.readBits(8));
            reader.skipBytes(adaptation_field_length);
            adaptationBytes = adaptation_field_length + 1;
        }
        if (!header.hasPayload()) return;

        Payload payload{kTsPayloadBytes - adaptationBytes, isExtractedPid(header.PID())};
        if (payload.remaining != 0 && !payload.exhausted()) carry(header, payload);
        if (payload.overran || payload.remaining < 0) overrun();
    }

    // Until the tables are complete, the packets of their PIDs are checked
    // for continuity; the reader stands after the packet header.
    TablePacket checkTablePacket(TsPacketHeader header) {
        TablePacket table;
        table.is = tables.isTablePid(static_cast<std::uint16_t>(header.PID()));
        if (!table.is || !header.hasPayload()) return table;
        if (header.hasAdaptationField()) {
            // adaptation_field_length, then the flags when it is not 0
            const std::uint32_t start = reader.peekBits(16);
            table.discontinuity = (start >> 8) > 0 && (start & 0x80) != 0;
        }
        table.verdict = counters.check(header.PID(), header.continuity_counter(), table.discontinuity);
        return table;
    }

    // The payload of a packet: a PES header at a PES start taken off it, the
    // rest copied for an extracted PID, read for the tables or skipped.
    void carry(TsPacketHeader header, Payload& payload) {
        const std::uint32_t PID = header.PID();
        if (header.payload_unit_start_indicator() && PID >= kFirstPesPid &&
            reader.peekBits(24) == kStartCodePrefix) {
            PidState& state = pidStates[PID];
            if (job.pes != nullptr) observation = {};
            payload.pesStarted = true;
            pesHeader(state, payload);
            if (job.pes != nullptr) observe(PID, state.streamId, payload);
        }
        if (payload.remaining <= 0) return;
        if (job.pes != nullptr && payload.extracted && !payload.pesStarted)
            continuation(PID, payload.remaining);
        if (payload.extracted)
            copy(PID, payload.remaining);
        else if (!tablesComplete && tablePacket.is && !tablePacket.verdict.duplicate && !payload.pesStarted)
            readTables(header, payload.remaining);
        else
            reader.skipBytes(payload.remaining);
    }

    // The payload of a packet of the program tables: read, not skipped, so
    // that a run can say which streams the tables list. A section whose
    // bytes went missing is dropped.
    void readTables(TsPacketHeader header, std::int32_t n) {
        const auto PID = static_cast<std::uint16_t>(header.PID());
        std::uint8_t bytes[kTsPayloadBytes];
        const std::size_t got = reader.readBytes(bytes, static_cast<std::size_t>(n));
        if (tablePacket.discontinuity || tablePacket.verdict.missing > 0) tables.discontinuity(PID);
        tables.push(PID, std::span<const std::uint8_t>(bytes, got), header.payload_unit_start_indicator());
        // What the tables list is all this walk tells; their later copies are skipped.
        tablesComplete = tables.complete();
    }

    // 192-byte packets: a 0x47 in a packet's 4-byte prefix is taken for a
    // packet start, and the real packet behind it is lost. Counted against
    // the stride that detection found.
    void strideCheck() {
        if (prefixStride == 0) return;
        offStride = true;
        if (packetOffset < expectedSync) return;  // off the stride: a bogus start
        // The packet starts the walk passed over without parsing them are lost.
        const std::uint64_t passed = (packetOffset - expectedSync + prefixStride - 1) / prefixStride;
        outcome.prefixPacketsLost += passed;
        expectedSync += passed * prefixStride;
        offStride = packetOffset != expectedSync;
        if (!offStride) expectedSync += prefixStride;
    }

    void startStrideCheck() {
        if (reader.bitIndex != 8 || reader.atEnd()) return;
        const TsSync sync = detectTsPacketSize(
            std::span<const std::uint8_t>(reader.cursor(), static_cast<std::size_t>(reader.available())),
            reader.blockLength < BitReader::kBlockSize);
        if (sync.status != TsSyncStatus::Found) return;
        outcome.packetSize = sync.packetSize;
        if (sync.packetSize == kM2tsPacketBytes && sync.syncOffset == 0) {
            prefixStride = static_cast<std::uint64_t>(kM2tsPacketBytes);
            expectedSync = reader.position();
            // The first packet's prefix, which detection passed over.
            DamageCounts& damage = outcome.damage;
            if (damage.junkBytes == 4 && damage.firstJunkOffset + 4 == expectedSync) {
                damage = {};
                outcome.prefixBytes = 4;
            }
        }
    }

    // The streams the program tables list, with the file each went to.
    void listTables() {
        for (const auto& [program_number, pmt] : tables.pmts()) {
            PmtRowRules row;
            row.hdmv = prefixStride != 0 || isHdmvProgram(pmt);
            row.chosen = false;  // this walk writes the fixed PIDs, not the tables' streams
            row.program = program_number;
            const SdtService* service = tables.service(program_number);
            if (service != nullptr) row.serviceName = service->service_name;
            for (const PmtStream& entry : pmt.streams) {
                ListedStream listed{identifyPmtStream(entry, row), {}};
                for (const OutputFile& file : sinks.created)
                    if (file.key == entry.elementary_PID) {
                        listed.identity.fileName = file.fileName;
                        listed.identity.writer = StreamWriter::Raw;
                    }
                outcome.tsStreams.push_back(std::move(listed));
            }
        }
        const TableCounters counts = tables.counters();
        outcome.tableSections = counts.sections.sections;
        outcome.tableCrcFailures = counts.sections.crcFailures;
    }

    void continuation(std::uint32_t PID, std::int32_t n) {
        const StreamIdentity& identity = sinks.identity(slotFor(PID));
        PesObservation more;
        more.stream = &identity;
        more.key = PID;
        more.continuation = true;
        more.transportStream = true;
        more.offset = packetOffset;
        more.payloadBytes = static_cast<std::uint32_t>(n);
        if (reader.bitIndex == 8 && !reader.atEnd()) {
            more.head = reader.cursor();
            more.headBytes =
                std::min(static_cast<std::size_t>(reader.available()), static_cast<std::size_t>(n));
        }
        more.written = identity.written();
        job.pes(job.pesContext, more);
        if (more.partAt >= 0) [[unlikely]] {
            partAt = more.partAt;
            partKey = PID;
        }
    }

    void observe(std::uint32_t PID, std::uint32_t streamId, const Payload& payload) {
        const StreamIdentity& identity = sinks.identity(slotFor(PID));
        observation.stream = &identity;
        observation.key = PID;
        observation.streamId = streamId;
        observation.offset = packetOffset;
        observation.payloadBytes = payload.remaining > 0 ? static_cast<std::uint32_t>(payload.remaining) : 0;
        if (reader.bitIndex == 8 && !reader.atEnd()) {
            observation.head = reader.cursor();
            observation.headBytes = std::min(static_cast<std::size_t>(reader.available()),
                                             static_cast<std::size_t>(observation.payloadBytes));
        }
        observation.written = payload.extracted && identity.written();
        observation.transportStream = true;
        job.pes(job.pesContext, observation);
        if (observation.partAt >= 0) [[unlikely]] {
            partAt = observation.partAt;
            partKey = PID;
        }
    }

    // Where the observer asked the stream of the packet observed last to go
    // on in its next part: that many bytes into its payload; -1 for none.
    std::int64_t partAt = -1;
    std::uint32_t partKey = 0;

    void copy(std::uint32_t PID, std::int32_t n) {
        const SinkSlot slot = slotFor(PID);
        std::int64_t left = n;
        if (partAt >= 0 && partKey == PID) [[unlikely]]
            left = partAtGap(slot, left);
        copyPayload(reader, sinks, slot, left, outcome.damage);
    }

    [[gnu::noinline]] std::int64_t partAtGap(SinkSlot slot, std::int64_t n) {
        const std::int64_t before = partAt;
        partAt = -1;
        return copyIntoNextPart(reader, sinks, slot, n, before, packetOffset, outcome.damage);
    }
};

}  // namespace

int parseTransportStream(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job,
                         DemuxOutcome& outcome) {
    Walk walk(reader, sinks, job, outcome);
    walk.startStrideCheck();
    for (;;) {
        walk.packetOffset = reader.position();
        if (reader.readBits(8) == kSyncByte) {
            walk.strideCheck();
            walk.packet();
        } else if (reader.position() > walk.packetOffset) {
            walk.junk(walk.packetOffset);
        }
        if (reader.atEnd()) break;
    }
    walk.listTables();
    return 0;
}

}  // namespace tollvik
