#include "ps/program_stream.h"

#include <algorithm>
#include <array>

#include "mpeg/mpeg_ids.h"
#include "mpeg/pes_observer.h"
#include "mpeg/stream_identity.h"
#include "mpeg/timestamp.h"
#include "output/lpcm_wav.h"
#include "output/payload.h"
#include "output/vobsub_writer.h"

namespace tollvik {

namespace {

struct Walk {
    BitReader& reader;
    StreamSinkTable& sinks;
    const DemuxJob& job;
    DemuxOutcome& outcome;
    const KeyRules rules;
    bool firstPack = true;
    bool mpeg2 = false;
    std::uint64_t packetOffset = 0;  // of the current packet's start code
    VobSubWriter subPictures{};      // used while job.subtitles is set
    // The sink slot of each key met so far (stream ids, 0x100 plus substream
    // ids), its identity decided when it is first met.
    std::array<std::int32_t, kLastSubstreamKey + 1> slotOfKey = makeSlotMap();

    static std::array<std::int32_t, kLastSubstreamKey + 1> makeSlotMap() {
        std::array<std::int32_t, kLastSubstreamKey + 1> map{};
        map.fill(-1);
        return map;
    }

    SinkSlot slotFor(std::uint32_t key) {
        std::int32_t& slot = slotOfKey[key];
        if (slot < 0) slot = static_cast<std::int32_t>(sinks.addStream(identifyKey(key, rules)));
        return static_cast<SinkSlot>(slot);
    }

    void overrun() {
        DamageCounts& damage = outcome.damage;
        if (damage.overrunPackets++ == 0) damage.firstOverrunOffset = packetOffset;
    }

    // The packet's PTS while its header is read.
    bool hasPts = false;
    std::uint8_t pts[5] = {};

    void readPts(int bytes) {
        hasPts = true;
        // Past the end of input the bytes read as zeros, as everywhere.
        const std::size_t got = reader.readBytes(pts, sizeof pts);
        std::fill(pts + got, pts + sizeof pts, std::uint8_t{0});
        reader.skipBytes(bytes - static_cast<int>(sizeof pts));  // a DTS after it
    }

    // Tells the observer of a packet whose payload of n bytes starts here.
    void observe(std::uint32_t streamId, std::uint32_t key, std::int64_t n,
                 const std::uint8_t* substreamHeader = nullptr, std::size_t substreamHeaderBytes = 0) {
        const StreamIdentity& identity = sinks.identity(slotFor(key));
        PesObservation observation;
        observation.stream = &identity;
        observation.key = key;
        observation.streamId = streamId;
        observation.offset = packetOffset;
        observation.hasPts = hasPts;
        observation.pts = hasPts ? readTimestamp(pts) : 0;
        observation.payloadBytes = n > 0 ? static_cast<std::uint32_t>(n) : 0;
        if (reader.bitIndex == 8 && !reader.atEnd()) {
            observation.head = reader.cursor();
            observation.headBytes = static_cast<std::size_t>(
                std::min<std::int64_t>(reader.available(), observation.payloadBytes));
        }
        observation.substreamHeader = substreamHeader;
        observation.substreamHeaderBytes = substreamHeaderBytes;
        observation.written = identity.written();
        job.pes(job.pesContext, observation);
    }

    // The sample format a DVD LPCM packet's header gives, for the WAV writer.
    // False for a reserved sample size: that packet's samples cannot be written.
    bool lpcmFormat(std::uint32_t key, const std::uint8_t* header) {
        LpcmFormat format;
        if (!parseDvdLpcmParameters(header + kLpcmParameterOffset, format)) {
            overrun();
            return false;
        }
        sinks.setWavFormat(slotFor(key), LpcmPacking::Dvd, format, packetOffset);
        return true;
    }

    void copy(std::uint32_t key, std::int64_t n) {
        copyPayload(reader, sinks, slotFor(key), n, outcome.damage);
    }

    // Tells the sub-picture writer of a packet whose payload of n bytes starts here.
    void noteForSubPictures(std::uint32_t streamId, std::int64_t n) {
        const std::uint8_t* head = nullptr;
        std::size_t headBytes = 0;
        if (streamId == kVideoStream && reader.bitIndex == 8 && !reader.atEnd()) {
            head = reader.cursor();
            headBytes = static_cast<std::size_t>(std::min<std::int64_t>(reader.available(), n));
        }
        subPictures.notePacket(streamId, hasPts, hasPts ? readTimestamp(pts) : 0, head, headBytes);
    }

    void finishSubPictures() {
        if (job.subtitles) subPictures.finish(sinks, job.inputs.empty() ? std::string() : job.inputs.front());
    }

    void packHeader() {
        if (firstPack) {
            mpeg2 = reader.peekBits(2) == 0x1;  // '01' MPEG-2, '0010' MPEG-1
            firstPack = false;
        }
        reader.skipBytes(8);  // SCR and the start of program_mux_rate (MPEG-1: the whole header)
        if (mpeg2) {
            reader.readBits(13);  // program_mux_rate end, marker bits, reserved
            const int pack_stuffing_length = static_cast<int>(reader.readBits(3));
            reader.skipBytes(pack_stuffing_length);
        }
    }

    void systemHeader() {
        reader.skipBytes(8);                                  // header_length and the fixed fields
        while (reader.peekBits(1) == 1) reader.skipBytes(3);  // one stream entry
    }

    int pesPacket(std::uint32_t streamId) {
        const int PES_packet_length = static_cast<int>(reader.readBits(16));
        if (hasNoPesHeader(streamId)) {
            reader.skipBytes(PES_packet_length);
            return 0;
        }
        return mpeg2 ? mpeg2Packet(streamId, PES_packet_length) : mpeg1Packet(streamId, PES_packet_length);
    }

    int mpeg2Packet(std::uint32_t streamId, int PES_packet_length) {
        reader.readBits(2);  // '10'
        reader.readBits(2);  // PES_scrambling_control
        reader.readBits(4);  // PES_priority, data_alignment_indicator, copyright, original_or_copy
        const std::uint32_t PTS_DTS_flags = reader.readBits(2);
        const int ESCR_flag = reader.readBit();
        const int ES_rate_flag = reader.readBit();
        const int DSM_trick_mode_flag = reader.readBit();
        const int additional_copy_info_flag = reader.readBit();
        const int PES_CRC_flag = reader.readBit();
        const int PES_extension_flag = reader.readBit();
        const int PES_header_data_length = static_cast<int>(reader.readBits(8));

        int count = 0;
        auto field = [&](bool present, int bytes) {
            if (!present) return;
            reader.skipBytes(bytes);
            count += bytes;
        };
        hasPts = false;
        if (PTS_DTS_flags == 2 || PTS_DTS_flags == 3) {
            const int bytes = PTS_DTS_flags == 3 ? 10 : 5;  // PTS, and the DTS after it
            readPts(bytes);
            count += bytes;
        }
        field(ESCR_flag == 1, 6);
        field(ES_rate_flag == 1, 3);
        field(DSM_trick_mode_flag == 1, 1);
        field(additional_copy_info_flag == 1, 1);
        field(PES_CRC_flag == 1, 2);  // previous_PES_packet_CRC
        if (PES_extension_flag == 1) {
            const int PES_private_data_flag = reader.readBit();
            const int pack_header_field_flag = reader.readBit();
            const int program_packet_sequence_counter_flag = reader.readBit();
            const int P_STD_buffer_flag = reader.readBit();
            reader.readBits(3);  // reserved
            const int PES_extension_flag_2 = reader.readBit();
            count += 1;
            field(PES_private_data_flag == 1, 16);
            if (pack_header_field_flag == 1) {
                // A pack header inside a PES header is not supported.
                outcome.failure = {DemuxStatus::UnsupportedPesHeader, {}, packetOffset, 0, 0};
                return -1;
            }
            field(program_packet_sequence_counter_flag == 1, 2);
            field(P_STD_buffer_flag == 1, 2);
            if (PES_extension_flag_2 == 1) {
                reader.readBits(1);  // marker_bit
                const int PES_extension_field_length = static_cast<int>(reader.readBits(7));
                reader.skipBytes(PES_extension_field_length);
                count += PES_extension_field_length + 1;
            }
        }
        reader.skipBytes(PES_header_data_length - count);  // stuffing and unparsed fields

        // The two flag bytes and PES_header_data_length come before the header data.
        const int L = PES_packet_length - 3 - PES_header_data_length;
        if (L < 1) {
            // Nothing to copy; the header has already reached the packet's end.
            if (L < 0 || count > PES_header_data_length) overrun();
            return 0;
        }

        if (job.subtitles) noteForSubPictures(streamId, L);
        if (streamId == kVideoStream || streamId == kAudioStream) {
            if (job.pes != nullptr) observe(streamId, streamId, L);
            copy(streamId, L);
        } else if (streamId == kPrivateStream1) {
            const std::uint32_t substreamId = reader.readBits(8);
            const Substream substream = classifySubstream(substreamId);
            if (L < substream.bytesCounted) {
                overrun();
                reader.skipBytes(L - 1);  // the rest of a packet too short for its substream header
                return 0;
            }
            const std::uint32_t key = kSubstreamKeyBase + substreamId;
            const bool toWav = sinks.writesWav(slotFor(key));
            if (job.pes != nullptr || toWav) {
                std::uint8_t header[kLongestSubstreamHeader] = {};
                for (int i = 0; i < substream.headerBytes; ++i)
                    header[i] = static_cast<std::uint8_t>(reader.readBits(8));
                if (job.pes != nullptr)
                    observe(streamId, key, L - substream.bytesCounted, header,
                            static_cast<std::size_t>(substream.headerBytes));
                if (toWav && !lpcmFormat(key, header)) {
                    reader.skipBytes(L - substream.bytesCounted);
                    return 0;
                }
            } else {
                reader.skipBytes(substream.headerBytes);
            }
            if (job.subtitles && substream.kind == SubstreamClass::SubPicture)
                subPictures.packet(sinks, slotFor(key), key, hasPts, readTimestamp(pts),
                                   L - substream.bytesCounted, [&](std::int64_t bytes) { copy(key, bytes); });
            else
                copy(key, L - substream.bytesCounted);
        } else {
            if (job.pes != nullptr) observe(streamId, streamId, L);
            reader.skipBytes(L);
        }
        return 0;
    }

    int mpeg1Packet(std::uint32_t streamId, int PES_packet_length) {
        // 64 bits: a long enough run of stuffing bytes would overflow 32.
        std::int64_t count = 0;
        while (reader.peekBits(8) == kStuffingByte) {
            reader.skipBytes(1);
            count += 1;
        }
        if (reader.peekBits(2) == 0x1) {  // STD_buffer_scale, STD_buffer_size
            reader.skipBytes(2);
            count += 2;
        }
        const std::uint32_t marker = reader.peekBits(4);
        hasPts = false;
        if (marker == 0x2) {  // PTS
            readPts(5);
            count += 5;
        } else if (marker == 0x3) {  // PTS and DTS
            readPts(10);
            count += 10;
        } else {
            if (reader.readBits(8) != kNoTimestampsByte) {
                // Neither timestamps nor the '0000 1111' byte.
                outcome.failure = {DemuxStatus::UnsupportedPesHeader, {}, packetOffset, 0, 0};
                return -1;
            }
            count += 1;
        }
        const std::int64_t L = PES_packet_length - count;
        if (L <= 0) {
            if (L < 0) overrun();
            return 0;
        }
        const bool extracted =
            streamId == kVideoStream || streamId == kAudioStream || streamId == kPrivateStream1;
        if (job.pes != nullptr) observe(streamId, streamId, L);
        if (extracted)
            copy(streamId, L);
        else
            reader.skipBytes(static_cast<int>(L));
        return 0;
    }
};

}  // namespace

int parseProgramStream(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job,
                       DemuxOutcome& outcome) {
    Walk walk{
        reader, sinks, job, outcome, {sinks.baseName, false, job.videoDisabled, job.wav, job.subtitles}};
    DamageCounts& damage = outcome.damage;
    for (;;) {
        walk.packetOffset = reader.position();
        const std::uint32_t code = reader.readBits(32);
        if (code == kEndCode) break;
        if (code == kPackStartCode) {
            walk.packHeader();
        } else if (code == kSystemHeaderStartCode) {
            walk.systemHeader();
        } else if ((code >> 8) == kStartCodePrefix) {
            if (walk.pesPacket(code & 0xFF) != 0) {
                walk.finishSubPictures();
                return -1;
            }
        } else if (reader.position() > walk.packetOffset) {
            // Not a start code: its four bytes are dropped.
            if (damage.junkBytes == 0) damage.firstJunkOffset = walk.packetOffset;
            damage.junkBytes += reader.position() - walk.packetOffset;
        }
        if (reader.atEnd()) break;
    }
    walk.finishSubPictures();
    return 0;
}

}  // namespace tollvik
