#include "ps/program_stream.h"

#include <algorithm>
#include <array>
#include <span>

#include "dvd/disc.h"
#include "mpeg/mpeg_ids.h"
#include "mpeg/pes_header.h"
#include "mpeg/pes_observer.h"
#include "mpeg/stream_identity.h"
#include "output/lpcm_wav.h"
#include "output/payload.h"
#include "output/vobsub_writer.h"

namespace tollvik {

namespace {

// kTitle: a DVD title read from its cells, whose timestamps go on its
// timeline and whose streams go on in parts after a join; the walk of any
// other program stream pays nothing for it.
template <bool kTitle>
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
        const std::int32_t slot = slotOfKey[key];
        return slot >= 0 ? static_cast<SinkSlot>(slot) : addSlot(key);
    }

    // A stream met for the first time: its identity, decided here.
    [[gnu::noinline]] SinkSlot addSlot(std::uint32_t key) {
        StreamIdentity identity = identifyKey(key, rules);
        if (title != nullptr) dvd::addDiscFacts(*title, identity);
        const SinkSlot slot = sinks.addStream(std::move(identity));
        slotOfKey[key] = static_cast<std::int32_t>(slot);
        return slot;
    }

    // A DVD title: its streams' facts, and the stretch of its timeline the
    // current packet lies in.
    const dvd::DiscTitle* title = nullptr;
    const TitleTimeline* timeline = nullptr;
    std::size_t stretch = 0;

    void findStretch() { stretch = timeline->stretchAt(packetOffset, stretch); }

    // Before a packet's payload goes to its slot: a stream met again after a
    // join goes on in its next part, video from its first sequence header.
    // partAtJoin, for a packet of n payload bytes: how many of them are left
    // for the new part.
    [[gnu::noinline]] std::int64_t joinPart(SinkSlot slot, std::int64_t n) {
        const std::uint64_t before = reader.position();
        partAtJoin(slot, n);
        return n - static_cast<std::int64_t>(reader.position() - before);
    }

    void partAtJoin(SinkSlot slot, std::int64_t n) {
        StreamSink& sink = sinks.sink(slot);
        if (sink.identity.writer == StreamWriter::VobSub) {
            sink.stretch = stretch;  // its .idx carries the title's times
            return;
        }
        if (sink.identity.kind == StreamKind::Video) {
            const std::int64_t before = bytesBeforeSequenceHeader(n);
            if (before < 0) return;  // not in this packet: the old part takes it
            if (before > 0) {
                copyPayload(reader, sinks, slot, before, outcome.damage);
                n -= before;
            }
        }
        sinks.startPart(slot, packetOffset);
        sink.stretch = stretch;
    }

    // How many of the next n payload bytes come before a sequence header
    // start code, as far as they lie in the block; -1 when none is there.
    std::int64_t bytesBeforeSequenceHeader(std::int64_t n) {
        if (reader.bitIndex != 8 || reader.atEnd()) return -1;
        const std::uint8_t* at = reader.cursor();
        const std::int64_t size = std::min<std::int64_t>(reader.available(), n);
        for (std::int64_t i = 0; i + 3 < size; ++i)
            if (at[i] == 0 && at[i + 1] == 0 && at[i + 2] == 1 && at[i + 3] == 0xB3) return i;
        return -1;
    }

    void overrun() {
        DamageCounts& damage = outcome.damage;
        if (damage.overrunPackets++ == 0) damage.firstOverrunOffset = packetOffset;
    }

    // The packet's PTS while its header is read; pts keeps the last one read.
    // dts: its DTS where it has one, else the PTS.
    bool hasPts = false;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;

    void notePts(const PesHeader& header, bool dtsThere) {
        hasPts = header.hasPts;
        if constexpr (kTitle) {
            if (hasPts) pts = timeline->onTimeline(header.pts, stretch);
            if (hasPts) dts = dtsThere ? timeline->onTimeline(header.dts, stretch) : pts;
        } else {
            if (hasPts) pts = header.pts;
            if (hasPts) dts = dtsThere ? header.dts : pts;
        }
        if (header.PES_scrambling_control != 0 && outcome.scrambledPacks++ == 0)
            outcome.firstScrambledOffset = packetOffset;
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
        observation.pts = hasPts ? pts : 0;
        observation.dts = hasPts ? dts : 0;
        observation.payloadBytes = n > 0 ? static_cast<std::uint32_t>(n) : 0;
        if (reader.bitIndex == 8 && !reader.atEnd()) {
            observation.head = reader.cursor();
            observation.headBytes = static_cast<std::size_t>(
                std::min<std::int64_t>(reader.available(), observation.payloadBytes));
        }
        observation.substreamHeader = substreamHeader;
        observation.substreamHeaderBytes = substreamHeaderBytes;
        observation.written = identity.written();
        observation.stretch = static_cast<std::uint32_t>(stretch);
        job.pes(job.pesContext, observation);
        if (observation.partAt >= 0) [[unlikely]] {
            partAt = observation.partAt;
            partKey = key;
        }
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

    // Where the observer asked the stream of the packet observed last to go
    // on in its next part: that many bytes into its payload; -1 for none.
    std::int64_t partAt = -1;
    std::uint32_t partKey = 0;

    void copy(std::uint32_t key, std::int64_t n) {
        const SinkSlot slot = slotFor(key);
        if (kTitle && sinks.sink(slot).stretch != stretch) n = joinPart(slot, n);
        if (partAt >= 0 && partKey == key) [[unlikely]]
            n = partAtGap(slot, n);
        copyPayload(reader, sinks, slot, n, outcome.damage);
    }

    [[gnu::noinline]] std::int64_t partAtGap(SinkSlot slot, std::int64_t n) {
        const std::int64_t before = partAt;
        partAt = -1;
        return copyIntoNextPart(reader, sinks, slot, n, before, packetOffset, outcome.damage);
    }

    // Tells the sub-picture writer of a packet whose payload of n bytes starts here.
    void noteForSubPictures(std::uint32_t streamId, std::int64_t n) {
        const std::uint8_t* head = nullptr;
        std::size_t headBytes = 0;
        if (streamId == kVideoStream && reader.bitIndex == 8 && !reader.atEnd()) {
            head = reader.cursor();
            headBytes = static_cast<std::size_t>(std::min<std::int64_t>(reader.available(), n));
        }
        subPictures.notePacket(streamId, hasPts, hasPts ? pts : 0, head, headBytes);
    }

    void finishSubPictures() {
        if (!job.subtitles) return;
        if (kTitle) {
            VobSubPalette palette{};
            for (std::size_t i = 0; i < palette.size(); ++i) {
                const std::uint32_t entry = title->palette[i];
                palette[i] =
                    rgbFromYCrCb(static_cast<std::uint8_t>(entry >> 16),
                                 static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry));
            }
            subPictures.finish(sinks, {}, &palette, dvd::titleSetFileName(title->titleSet, 0, "IFO"));
            outcome.subPicturePalette = subPictures.paletteSource();
            return;
        }
        subPictures.finish(sinks, job.inputs.empty() ? std::string() : job.inputs.front(), nullptr, {},
                           job.ifo);
        outcome.subPicturePalette = subPictures.paletteSource();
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
        if constexpr (kTitle) findStretch();
        const int PES_packet_length = static_cast<int>(reader.readBits(16));
        if (hasNoPesHeader(streamId)) {
            reader.skipBytes(PES_packet_length);
            return 0;
        }
        return mpeg2 ? mpeg2Packet(streamId, PES_packet_length) : mpeg1Packet(streamId, PES_packet_length);
    }

    using PesParser = PesParse (*)(std::span<const std::uint8_t>, PesHeader&);

    // Reads the header of a PES packet whose start code and PES_packet_length
    // have just been read, taking from the source exactly the bytes its fields
    // take when they are read as the flags give them: to the end of the header
    // data or of the fields, whichever lies further, or up to a pack header
    // field. Parsed in place when the reader's block holds the whole header;
    // else its bytes are read as the parse asks for them, zeros past the end
    // of input, and MPEG-1 stuffing is skipped as it comes.
    void readPesHeader(PesParser parse, std::uint32_t streamId, int PES_packet_length, PesHeader& header) {
        if (reader.bitIndex == 8 && !reader.atEnd() && reader.bytePos >= static_cast<int>(kPesFixedHeader)) {
            const std::span<const std::uint8_t> bytes(
                reader.cursor() - kPesFixedHeader,
                static_cast<std::size_t>(reader.available()) + kPesFixedHeader);
            parse(bytes, header);
            if (header.needed <= bytes.size() || header.pack_header_field_flag) {
                reader.skipBytes(static_cast<int>(headerExtent(header) - kPesFixedHeader));
                return;
            }
        }
        std::uint8_t bytes[kLongestPesHeader] = {0x00,
                                                 0x00,
                                                 0x01,
                                                 static_cast<std::uint8_t>(streamId),
                                                 static_cast<std::uint8_t>(PES_packet_length >> 8),
                                                 static_cast<std::uint8_t>(PES_packet_length)};
        std::size_t stuffing = 0;
        if (parse == &parseMpeg1PesHeader) {
            for (; reader.peekBits(8) == kStuffingByte; ++stuffing) reader.skipBytes(1);
        }
        std::size_t have = kPesFixedHeader;
        parse(std::span<const std::uint8_t>(bytes, have), header);
        while (header.needed > have && !header.pack_header_field_flag) {
            const std::size_t want = std::min(header.needed, sizeof bytes);
            const std::size_t got = reader.readBytes(bytes + have, want - have);
            std::fill(bytes + have + got, bytes + want, std::uint8_t{0});
            have = want;
            parse(std::span<const std::uint8_t>(bytes, have), header);
        }
        header.stuffingBytes += stuffing;
        header.fieldBytes += stuffing;
        header.headerBytes += stuffing;
    }

    // The bytes of a parsed header that readPesHeader takes from the source.
    static std::size_t headerExtent(const PesHeader& header) {
        return header.pack_header_field_flag ? kPesOptionalHeader + header.fieldBytes : header.needed;
    }

    int mpeg2Packet(std::uint32_t streamId, int PES_packet_length) {
        PesHeader header;
        readPesHeader(&parsePesHeader, streamId, PES_packet_length, header);
        if (header.pack_header_field_flag) {
            // A pack header inside a PES header is not supported.
            outcome.failure = {DemuxStatus::UnsupportedPesHeader, {}, packetOffset, 0, 0};
            return -1;
        }
        notePts(header, header.dtsInHeaderData());
        const int PES_header_data_length = header.PES_header_data_length;
        // The fields as flagged; where they run past the header data, the
        // payload is taken to begin after them.
        const auto count = static_cast<int>(header.fieldBytes);

        // The two flag bytes and PES_header_data_length come before the header data.
        const int L = PES_packet_length - 3 - PES_header_data_length;
        if (L < 1) {
            // Nothing to copy; the header has already reached the packet's end.
            if (L < 0 || count > PES_header_data_length) overrun();
            return 0;
        }
        mpeg2Payload(streamId, L);
        return 0;
    }

    // The L payload bytes of an MPEG-2 PES packet, after its header.
    void mpeg2Payload(std::uint32_t streamId, int L) {
        if (job.subtitles) noteForSubPictures(streamId, L);
        if (streamId == kVideoStream || streamId == kAudioStream) {
            if (job.pes != nullptr) observe(streamId, streamId, L);
            copy(streamId, L);
        } else if (streamId == kPrivateStream1) {
            privateStream1(streamId, L);
        } else {
            if (job.pes != nullptr) observe(streamId, streamId, L);
            reader.skipBytes(L);
        }
    }

    // A DVD substream: its id byte and header, then its payload.
    void privateStream1(std::uint32_t streamId, int L) {
        const std::uint32_t substreamId = reader.readBits(8);
        const Substream substream = classifySubstream(substreamId);
        if (L < substream.bytesCounted) {
            overrun();
            reader.skipBytes(L - 1);  // the rest of a packet too short for its substream header
            return;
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
                return;
            }
        } else {
            reader.skipBytes(substream.headerBytes);
        }
        if (job.subtitles && substream.kind == SubstreamClass::SubPicture)
            subPictures.packet(sinks, slotFor(key), key, hasPts, pts, L - substream.bytesCounted,
                               packetOffset, [&](std::int64_t bytes) { copy(key, bytes); });
        else
            copy(key, L - substream.bytesCounted);
    }

    int mpeg1Packet(std::uint32_t streamId, int PES_packet_length) {
        PesHeader header;
        readPesHeader(&parseMpeg1PesHeader, streamId, PES_packet_length, header);
        if (header.badMarker) {
            // Neither timestamps nor the '0000 1111' byte.
            outcome.failure = {DemuxStatus::UnsupportedPesHeader, {}, packetOffset, 0, 0};
            return -1;
        }
        notePts(header, header.hasDts);
        // 64 bits: a long enough run of stuffing bytes would overflow 32.
        const std::int64_t L = PES_packet_length - static_cast<std::int64_t>(header.fieldBytes);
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

template <bool kTitle>
int walkProgramStream(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job, DemuxOutcome& outcome) {
    Walk<kTitle> walk{
        reader, sinks, job, outcome, {sinks.baseName, false, job.videoDisabled, job.wav, job.subtitles}};
    if constexpr (kTitle) {
        walk.title = &job.disc->titles[static_cast<std::size_t>(job.title) - 1];
        walk.timeline = &outcome.timeline;
    }
    DamageCounts& damage = outcome.damage;
    for (;;) {
        walk.packetOffset = reader.position();
        const std::uint32_t code = reader.readBits(32);
        if (code == kEndCode) {
            // A title's cells go on after a VOB id's end code.
            if constexpr (kTitle) continue;
            break;
        }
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
            damage.junk(walk.packetOffset, reader.position() - walk.packetOffset);
        }
        if (reader.atEnd()) break;
    }
    walk.finishSubPictures();
    return 0;
}

}  // namespace

int parseProgramStream(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job,
                       DemuxOutcome& outcome) {
    const bool title = job.disc != nullptr && job.title >= 1 &&
                       static_cast<std::size_t>(job.title) <= job.disc->titles.size();
    return title ? walkProgramStream<true>(reader, sinks, job, outcome)
                 : walkProgramStream<false>(reader, sinks, job, outcome);
}

}  // namespace tollvik
