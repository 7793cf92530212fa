#include "ts/table_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mpeg/mpeg_ids.h"
#include "mpeg/pes_observer.h"
#include "mpeg/timestamp.h"
#include "output/lpcm_wav.h"
#include "ts/packet_size.h"
#include "ts/psi_sections.h"
#include "ts/stream_kinds.h"
#include "ts/ts_window.h"

namespace tollvik {

namespace {

constexpr std::size_t kNoStream = ~std::size_t{0};

bool isVideoKind(StreamKind kind) {
    return kind == StreamKind::Mpeg12Video || kind == StreamKind::H264 || kind == StreamKind::Hevc;
}

// One elementary stream of the tables, and its PES packet in progress.
struct Stream {
    TsStreamInfo info;
    StreamKind kind = StreamKind::Unknown;
    bool written = false;
    StreamKey slot = 0;
    int lastCc = -1;

    bool inPes = false;
    std::uint8_t header[kPesOptionalHeader + 255] = {};
    std::size_t headerHave = 0;
    std::size_t headerNeed = kPesFixedHeader;
    bool headerDone = false;
    bool bounded = false;
    std::int64_t payloadLeft = 0;
    bool hasPts = false;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;
    std::uint64_t pesOffset = 0;
    // Blu-ray LPCM: the 4-byte header at the start of each PES payload.
    std::uint8_t lpcmHeader[kBlurayLpcmHeader] = {};
    std::size_t lpcmHave = 0;
    bool lpcmUsable = false;
    // PGS: the PES payload, written as segments when the PES ends.
    std::vector<std::uint8_t> pgs;
    bool observed = false;    // the observer has been told of the PES in progress
    bool pesCounted = false;  // the PES in progress is counted as damaged already
};

void count(std::uint64_t& counter, std::uint64_t& firstOffset, std::uint64_t offset, std::uint64_t n = 1) {
    if (counter == 0) firstOffset = offset;
    counter += n;
}

// A PES packet is counted once as damaged, whatever befell it.
void damagedPes(Stream& stream, std::uint64_t offset) {
    if (stream.pesCounted) return;
    stream.pesCounted = true;
    count(stream.info.pesDamage, stream.info.firstPesDamageOffset, offset);
}

std::string hexPid(std::uint16_t pid) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(pid));
    return text;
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
    std::int32_t packetSize = 0;
    bool m2ts = false;
    StreamKey nextSlot = 0;
    std::uint64_t packetOffset = 0;

    Walk(BitReader& r, StreamSinkTable& s, const DemuxJob& j, DemuxOutcome& o)
        : reader(r), sinks(s), job(j), outcome(o), window(r) {}

    void junk(std::uint64_t offset, std::uint64_t n) {
        if (n > 0) count(outcome.damage.junkBytes, outcome.damage.firstJunkOffset, offset, n);
    }

    // --- framing ------------------------------------------------------------

    // Stands the window on the first sync byte (found: the packet size from
    // the stride) or, after a lost sync byte, on the next run of packets.
    bool seekSync(bool first) {
        for (;;) {
            window.fill();
            const TsSync sync = first ? detectTsPacketSize(window.rest(), window.ended())
                                      : resyncTs(window.rest(), 0, packetSize, window.ended());
            if (sync.status == TsSyncStatus::Found) {
                std::size_t prefix = 0;
                if (first) {
                    packetSize = sync.packetSize;
                    m2ts = packetSize == kM2tsPacketBytes;
                    // The prefix in front of the first sync byte is the packet's, not junk.
                    prefix = std::min(sync.syncOffset, static_cast<std::size_t>(tsSyncPosition(packetSize)));
                }
                junk(window.offset(), sync.syncOffset - prefix);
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

    // The sink table gives some keys rules of their own (switched-off video,
    // refused substream keys, LPCM as WAV, sub-pictures): the streams of the
    // tables take the others. False when none is left.
    bool nextFreeSlot() {
        const auto special = [](StreamKey key) {
            return key == kVideoKey ||
                   (key >= kSubstreamKeyBase && key < kSubstreamKeyBase + kFirstWrittenSubstreamId) ||
                   (key >= kFirstLpcmKey && key <= kLastLpcmKey);
        };
        while (nextSlot < static_cast<StreamKey>(StreamSinkTable::kSlotCount) && special(nextSlot))
            ++nextSlot;
        return nextSlot < static_cast<StreamKey>(StreamSinkTable::kSlotCount);
    }

    void takeTables() {
        tablesSeen = tables.generation();
        for (const auto& [program_number, pmt] : tables.pmts()) {
            // The other programs' streams are reported, not written.
            const bool chosen = job.program < 0 || program_number == job.program;
            const bool hdmv = m2ts || isHdmvProgram(pmt);
            const SdtService* service = tables.service(program_number);
            for (const PmtStream& entry : pmt.streams) {
                if (entry.elementary_PID >= kPidCount || streamOfPid[entry.elementary_PID] != kNoStream)
                    continue;
                const StreamClass kind = classifyStream(entry, hdmv);
                auto stream = std::make_unique<Stream>();
                stream->kind = kind.kind;
                stream->info.program = program_number;
                stream->info.serviceName = service != nullptr ? service->service_name : std::string();
                stream->info.PID = entry.elementary_PID;
                stream->info.streamType = entry.stream_type;
                stream->info.kind = kind.label;
                if (!entry.languages.empty()) stream->info.language = entry.languages.front().code;
                const bool videoOff = job.videoDisabled && isVideoKind(kind.kind);
                if (chosen && !videoOff && kind.extension != nullptr && nextFreeSlot()) {
                    stream->written = true;
                    stream->slot = nextSlot++;
                    stream->info.file = std::string(sinks.baseName) + "_" + hexPid(entry.elementary_PID) +
                                        "." + kind.extension;
                    sinks.nameSlot(stream->slot, stream->info.file, kind.kind == StreamKind::BluRayLpcm);
                }
                streamOfPid[entry.elementary_PID] = streams.size();
                streams.push_back(std::move(stream));
            }
        }
    }

    // --- packets ------------------------------------------------------------

    void packet(const std::uint8_t* p) {
        const bool transport_error_indicator = (p[1] & 0x80) != 0;
        const bool payload_unit_start_indicator = (p[1] & 0x40) != 0;
        const auto PID = static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
        const unsigned transport_scrambling_control = p[3] >> 6;
        const unsigned adaptation_field_control = (p[3] >> 4) & 0x3;
        const int continuity_counter = p[3] & 0xF;

        const std::size_t streamIndex = streamOfPid[PID];
        Stream* stream = streamIndex != kNoStream ? streams[streamIndex].get() : nullptr;
        if (stream != nullptr) ++stream->info.packets;
        if (transport_error_indicator) {
            if (stream != nullptr)
                count(stream->info.errorPackets, stream->info.firstErrorOffset, packetOffset);
            return;
        }
        std::size_t start = 4;
        bool discontinuity_indicator = false;
        if ((adaptation_field_control & 0x2) != 0) {
            const std::size_t adaptation_field_length = p[4];
            discontinuity_indicator = adaptation_field_length > 0 && (p[5] & 0x80) != 0;
            start = 5 + adaptation_field_length;
            if (start > static_cast<std::size_t>(kTsPacketBytes)) {
                count(outcome.damage.overrunPackets, outcome.damage.firstOverrunOffset, packetOffset);
                return;
            }
        }
        if ((adaptation_field_control & 0x1) == 0) return;  // no payload, and the counter stays
        const std::span<const std::uint8_t> payload(p + start,
                                                    static_cast<std::size_t>(kTsPacketBytes) - start);

        if (tables.isTablePid(PID)) {
            if (discontinuity_indicator) tables.discontinuity(PID);
            tables.push(PID, payload, payload_unit_start_indicator);
            if (tables.generation() != tablesSeen) takeTables();
            return;
        }
        if (stream == nullptr) return;

        if (stream->lastCc >= 0 && !discontinuity_indicator) {
            const int expected = (stream->lastCc + 1) & 0xF;
            if (continuity_counter == stream->lastCc) return;  // a duplicate packet
            if (continuity_counter != expected) {
                count(stream->info.continuityGaps, stream->info.firstGapOffset, packetOffset,
                      static_cast<std::uint64_t>((continuity_counter - expected) & 0xF));
                if (stream->inPes) {
                    // The PES in progress has lost bytes: it goes on, marked as damaged.
                    damagedPes(*stream, packetOffset);
                }
            }
        }
        stream->lastCc = continuity_counter;
        if (transport_scrambling_control != 0) {
            count(stream->info.scrambledPackets, stream->info.firstScrambledOffset, packetOffset);
            return;
        }
        pes(*stream, payload, payload_unit_start_indicator);
    }

    // --- PES assembly ---------------------------------------------------------

    void pes(Stream& stream, std::span<const std::uint8_t> data, bool unitStart) {
        if (unitStart) {
            if (stream.inPes) endPes(stream, true);
            stream.inPes = true;
            stream.headerHave = 0;
            stream.headerNeed = kPesFixedHeader;
            stream.headerDone = false;
            stream.pesOffset = packetOffset;
            stream.pesCounted = false;
        }
        if (!stream.inPes) {
            // Payload of a PES whose start came before the walk found the stream.
            damagedPes(stream, packetOffset);
            return;
        }
        while (!data.empty()) {
            if (!stream.headerDone) {
                const std::size_t take = std::min(stream.headerNeed - stream.headerHave, data.size());
                std::memcpy(stream.header + stream.headerHave, data.data(), take);
                stream.headerHave += take;
                data = data.subspan(take);
                if (stream.headerHave < stream.headerNeed) return;
                if (!headerStep(stream)) return;
                continue;
            }
            std::size_t take = data.size();
            if (stream.bounded)
                take =
                    static_cast<std::size_t>(std::min(stream.payloadLeft, static_cast<std::int64_t>(take)));
            deliver(stream, data.first(take));
            data = data.subspan(take);
            if (stream.bounded) {
                stream.payloadLeft -= static_cast<std::int64_t>(take);
                if (stream.payloadLeft == 0) {
                    endPes(stream, false);
                    if (!data.empty()) {
                        // Bytes after the PES's stated end, before the next start.
                        damagedPes(stream, packetOffset);
                    }
                    return;
                }
            }
        }
    }

    // The header has headerNeed bytes: either asks for more or begins the payload.
    static bool headerStep(Stream& stream) {
        const std::uint8_t* h = stream.header;
        if (stream.headerNeed == kPesFixedHeader) {
            const std::uint32_t prefix =
                static_cast<std::uint32_t>(h[0]) << 16 | static_cast<std::uint32_t>(h[1]) << 8 | h[2];
            if (prefix != kStartCodePrefix) {
                damagedPes(stream, stream.pesOffset);
                stream.inPes = false;
                return false;
            }
            if (!hasNoPesHeader(h[3])) {
                stream.headerNeed = kPesOptionalHeader;
                return true;
            }
        } else if (stream.headerNeed == kPesOptionalHeader) {
            stream.headerNeed = kPesOptionalHeader + h[8];  // PES_header_data_length
            if (stream.headerNeed > kPesOptionalHeader) return true;
        }
        stream.headerDone = true;
        const std::uint32_t PES_packet_length = static_cast<std::uint32_t>(h[4]) << 8 | h[5];
        stream.bounded = PES_packet_length != 0;
        stream.payloadLeft = static_cast<std::int64_t>(PES_packet_length) -
                             static_cast<std::int64_t>(stream.headerNeed - kPesFixedHeader);
        if (stream.bounded && stream.payloadLeft <= 0) {
            if (stream.payloadLeft < 0) damagedPes(stream, stream.pesOffset);
            stream.inPes = false;
            return false;
        }
        stream.hasPts = false;
        stream.dts = 0;
        if (stream.headerNeed >= kPesOptionalHeader + 5) {
            const unsigned PTS_DTS_flags = h[7] >> 6;
            if ((PTS_DTS_flags & 0x2) != 0) {
                stream.hasPts = true;
                stream.pts = readTimestamp(h + kPesOptionalHeader);
                stream.dts = stream.pts;
                if (PTS_DTS_flags == 3 && stream.headerNeed >= kPesOptionalHeader + 10)
                    stream.dts = readTimestamp(h + kPesOptionalHeader + 5);
            }
        }
        ++stream.info.pesPackets;
        if (stream.hasPts && !stream.info.hasPts) {
            stream.info.hasPts = true;
            stream.info.firstPts = stream.pts;
        }
        stream.lpcmHave = 0;
        stream.pgs.clear();
        stream.observed = false;
        return true;
    }

    // Tells the observer of the PES packet whose payload starts with these
    // bytes, or of more of its payload.
    void observe(Stream& stream, std::span<const std::uint8_t> bytes) {
        PesObservation observation;
        observation.key = stream.info.PID;
        observation.transportStream = true;
        observation.tsKind = static_cast<int>(stream.kind);
        observation.offset = stream.observed ? packetOffset : stream.pesOffset;
        observation.head = bytes.data();
        observation.headBytes = bytes.size();
        observation.payloadBytes = static_cast<std::uint32_t>(bytes.size());
        observation.written = stream.written;
        if (stream.observed) {
            observation.continuation = true;
        } else {
            observation.streamId = stream.header[3];
            observation.hasPts = stream.hasPts;
            observation.pts = stream.pts;
            stream.observed = true;
        }
        job.pes(job.pesContext, observation);
    }

    void endPes(Stream& stream, bool byNextStart) {
        if (byNextStart && stream.bounded && stream.headerDone && stream.payloadLeft > 0)
            damagedPes(stream, stream.pesOffset);  // ended short
        if (stream.kind == StreamKind::Pgs && stream.headerDone) writePgs(stream);
        stream.inPes = false;
    }

    void deliver(Stream& stream, std::span<const std::uint8_t> bytes) {
        stream.info.payloadBytes += bytes.size();
        if (job.pes != nullptr) observe(stream, bytes);
        if (!stream.written || bytes.empty()) return;
        switch (stream.kind) {
            case StreamKind::BluRayLpcm:
                deliverLpcm(stream, bytes);
                return;
            case StreamKind::Pgs:
                stream.pgs.insert(stream.pgs.end(), bytes.begin(), bytes.end());
                return;
            default:
                sinks.putBytes(stream.slot, bytes.data(), bytes.size());
                return;
        }
    }

    // Each Blu-ray LPCM PES payload opens with a 4-byte header that gives the
    // sample format of the samples behind it.
    void deliverLpcm(Stream& stream, std::span<const std::uint8_t> bytes) {
        if (stream.lpcmHave < kBlurayLpcmHeader) {
            const std::size_t take = std::min(kBlurayLpcmHeader - stream.lpcmHave, bytes.size());
            std::memcpy(stream.lpcmHeader + stream.lpcmHave, bytes.data(), take);
            stream.lpcmHave += take;
            bytes = bytes.subspan(take);
            if (stream.lpcmHave < kBlurayLpcmHeader) return;
            LpcmFormat format;
            stream.lpcmUsable = parseBlurayLpcmHeader(stream.lpcmHeader, format);
            if (stream.lpcmUsable)
                sinks.setWavFormat(stream.slot, LpcmPacking::Bluray, format, stream.pesOffset);
            else
                damagedPes(stream, stream.pesOffset);
        }
        if (stream.lpcmUsable && !bytes.empty()) sinks.putBytes(stream.slot, bytes.data(), bytes.size());
    }

    // A .sup file holds each segment behind "PG", its PES's PTS and DTS (the
    // low 32 bits of each, 90 kHz).
    void writePgs(Stream& stream) {
        const std::vector<std::uint8_t>& data = stream.pgs;
        std::size_t at = 0;
        while (data.size() - at >= kPgsSegmentHeader) {
            const std::size_t segment_length = static_cast<std::size_t>(data[at + 1]) << 8 | data[at + 2];
            const std::size_t size = kPgsSegmentHeader + segment_length;
            if (size > data.size() - at) {
                damagedPes(stream, stream.pesOffset);
                break;
            }
            const std::uint32_t pts = static_cast<std::uint32_t>(stream.pts);
            const std::uint32_t dts = static_cast<std::uint32_t>(stream.dts);
            const std::uint8_t header[10] = {'P',
                                             'G',
                                             static_cast<std::uint8_t>(pts >> 24),
                                             static_cast<std::uint8_t>(pts >> 16),
                                             static_cast<std::uint8_t>(pts >> 8),
                                             static_cast<std::uint8_t>(pts),
                                             static_cast<std::uint8_t>(dts >> 24),
                                             static_cast<std::uint8_t>(dts >> 16),
                                             static_cast<std::uint8_t>(dts >> 8),
                                             static_cast<std::uint8_t>(dts)};
            sinks.putBytes(stream.slot, header, sizeof header);
            sinks.putBytes(stream.slot, data.data() + at, size);
            at += size;
        }
        stream.pgs.clear();
    }

    // --- the walk ---------------------------------------------------------------

    void run() {
        const std::uint64_t start = reader.position();
        if (!seekSync(true)) return;
        // Detection passed over the first packet's prefix as if it were junk.
        DamageCounts& damage = outcome.damage;
        if (m2ts && start <= static_cast<std::uint64_t>(kM2tsPrefixBytes) && damage.junkBytes == start)
            damage.junkBytes = 0;
        outcome.packetSize = packetSize;
        // From one sync byte to the next: the packet, and a 4-byte prefix or 16 bytes of parity.
        const auto stride = static_cast<std::size_t>(packetSize);
        for (;;) {
            const std::size_t have = window.ensure(stride);
            if (have < static_cast<std::size_t>(kTsPacketBytes)) {
                // A source cut inside its last packet: the part is dropped.
                junk(window.offset(), have);
                break;
            }
            if (window.at()[0] != kSyncByte) {
                if (!seekSync(false)) break;
                continue;
            }
            packetOffset = window.offset();
            packet(window.at());
            window.skip(stride);
        }
        for (const auto& stream : streams)
            if (stream->inPes) endPes(*stream, true);
        for (const auto& stream : streams) outcome.tsStreams.push_back(stream->info);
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
