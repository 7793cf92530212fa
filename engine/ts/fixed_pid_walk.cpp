#include "ts/fixed_pid_walk.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "mpeg/mpeg_ids.h"
#include "mpeg/pes_observer.h"
#include "mpeg/stream_identity.h"
#include "mpeg/timestamp.h"
#include "output/payload.h"
#include "ts/packet_size.h"
#include "ts/psi_sections.h"
#include "ts/stream_kinds.h"

namespace tollvik {

namespace {

// The 24 bits after the sync byte, taken apart (ISO/IEC 13818-1 2.4.3.2).
struct TsHeader {
    bool payload_unit_start_indicator = false;
    std::uint32_t PID = 0;
    std::uint32_t adaptation_field_control = 0;

    bool hasAdaptationField() const { return adaptation_field_control == 2 || adaptation_field_control == 3; }
    bool hasPayload() const { return adaptation_field_control == 1 || adaptation_field_control == 3; }
};

TsHeader readTsHeader(BitReader& reader) {
    // Read whole, in one aligned read.
    const std::uint32_t bits = reader.readBits(24);
    TsHeader header;
    // transport_error_indicator 1, then:
    header.payload_unit_start_indicator = ((bits >> 22) & 0x1) != 0;  // 1
    // transport_priority 1, then:
    header.PID = (bits >> 8) & 0x1FFF;  // 13
    // transport_scrambling_control 2, then:
    header.adaptation_field_control = (bits >> 4) & 0x3;  // 2
    // continuity_counter 4: not used
    return header;
}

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
    std::uint64_t prefixStride = 0;  // 192 when the source has 4-byte prefixes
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
        DamageCounts& damage = outcome.damage;
        if (damage.junkBytes++ == 0) damage.firstJunkOffset = offset;
    }

    void overrun() {
        DamageCounts& damage = outcome.damage;
        if (damage.overrunPackets++ == 0) damage.firstOverrunOffset = packetOffset;
    }

    // Removes the PES header (and for private stream 1 the substream header)
    // at a PES start, taking its bytes off the packet's payload. The first
    // payload byte after it is always the packet's: at least one byte is left.
    void pesHeader(PidState& state, Payload& payload) {
        state.streamId = reader.readBits(32) & 0xFF;  // packet_start_code_prefix 24, stream_id 8
        reader.readBits(16);                          // PES_packet_length 16, not used
        payload.remaining -= 6;
        if (hasNoPesHeader(state.streamId) || payload.exhausted()) return;

        const std::uint32_t flags = reader.readBits(16);  // the two flag bytes
        const std::uint32_t PTS_DTS_flags = (flags >> 6) & 0x3;
        const int PES_header_data_length = static_cast<int>(reader.readBits(8));
        payload.remaining -= PES_header_data_length + 3;
        if (payload.exhausted()) return;
        if (job.pes != nullptr && (PTS_DTS_flags & 0x2) != 0 && PES_header_data_length >= 5) {
            std::uint8_t pts[5];
            for (std::uint8_t& byte : pts) byte = static_cast<std::uint8_t>(reader.readBits(8));
            observation.hasPts = true;
            observation.pts = readTimestamp(pts);
            reader.skipBytes(PES_header_data_length - 5);
        } else {
            reader.skipBytes(PES_header_data_length);
        }

        if (state.streamId == kPrivateStream1) {
            const Substream substream = classifySubstream(reader.peekBits(8));
            if (substream.kind != SubstreamClass::Other) {
                // The id byte and its header are removed; the id of any other
                // substream stays in the payload.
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
                return;
            }
        }
        if (payload.remaining < 0) payload.overran = true;
        if (payload.remaining < 1) payload.remaining = 1;
    }

    void packet() {
        const TsHeader header = readTsHeader(reader);
        PidState& state = pidStates[header.PID];

        std::int32_t adaptationBytes = 0;
        if (header.hasAdaptationField()) {
            const int adaptation_field_length = static_cast<int>(reader.readBits(8));
            reader.skipBytes(adaptation_field_length);
            adaptationBytes = adaptation_field_length + 1;
        }
        if (!header.hasPayload()) return;

        Payload payload{kTsPayloadBytes - adaptationBytes, isExtractedPid(header.PID)};
        if (payload.remaining != 0 && !payload.exhausted()) {
            if (header.payload_unit_start_indicator && header.PID >= kFirstPesPid &&
                reader.peekBits(24) == kStartCodePrefix) {
                if (job.pes != nullptr) observation = {};
                payload.pesStarted = true;
                pesHeader(state, payload);
                if (job.pes != nullptr) observe(header.PID, state.streamId, payload);
            }
            if (payload.remaining > 0) {
                if (job.pes != nullptr && payload.extracted && !payload.pesStarted)
                    continuation(header.PID, payload.remaining);
                if (payload.extracted)
                    copy(header.PID, payload.remaining);
                else if (!tablesComplete && tables.isTablePid(static_cast<std::uint16_t>(header.PID)) &&
                         !payload.pesStarted)
                    readTables(header, payload.remaining);
                else
                    reader.skipBytes(payload.remaining);
            }
        }
        if (payload.overran || payload.remaining < 0) overrun();
    }

    // The payload of a packet of the program tables: read, not skipped, so
    // that a run can say which streams the tables list.
    void readTables(const TsHeader& header, std::int32_t n) {
        std::uint8_t bytes[kTsPayloadBytes];
        const std::size_t got = reader.readBytes(bytes, static_cast<std::size_t>(n));
        tables.push(static_cast<std::uint16_t>(header.PID), std::span<const std::uint8_t>(bytes, got),
                    header.payload_unit_start_indicator);
        // What the tables list is all this walk tells; their later copies are skipped.
        tablesComplete = tables.complete();
    }

    // 192-byte packets: a 0x47 in a packet's 4-byte prefix is taken for a
    // packet start, and the real packet behind it is lost. Counted against
    // the stride that detection found.
    void strideCheck() {
        if (prefixStride == 0 || packetOffset < expectedSync) return;  // off the stride: a bogus start
        // The packet starts the walk passed over without parsing them are lost.
        const std::uint64_t passed = (packetOffset - expectedSync + prefixStride - 1) / prefixStride;
        outcome.prefixPacketsLost += passed;
        expectedSync += passed * prefixStride;
        if (packetOffset == expectedSync) expectedSync += prefixStride;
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
    }

    void copy(std::uint32_t PID, std::int32_t n) {
        copyPayload(reader, sinks, slotFor(PID), n, outcome.damage);
    }
};

}  // namespace

void announceTransportStream(const DemuxJob& job) {
    std::FILE* to = job.announcement != nullptr ? job.announcement : stdout;
    std::fprintf(to, "File %s is an MPEG-2 Transport Stream\n\n", job.inputs.front().c_str());
    std::fflush(to);
}

int parseTransportStream(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job,
                         DemuxOutcome& outcome) {
    Walk walk(reader, sinks, job, outcome);
    walk.startStrideCheck();
    bool announced = false;
    for (;;) {
        walk.packetOffset = reader.position();
        if (reader.readBits(8) == kSyncByte) {
            if (!announced) {
                announceTransportStream(job);
                announced = true;
            }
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
