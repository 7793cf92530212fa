// The tests' reference reader on streams written out here byte by byte, each
// field's bits worked out by hand from the syntax tables of ISO/IEC 13818-1
// and 11172-1 (the comments give the fields), so that what the other tests
// learn from it rests on the standard and not on a writer of ours.
#include "reference_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using reference::PesPacket;
using reference::ReadEnd;

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes bytesOf(reference::ByteSpan span) { return Bytes(span.begin(), span.end()); }

// --- program streams -------------------------------------------------------------

// An MPEG-2 pack: '01', SCR base 0x123456789 and extension 0x1AB with their
// markers, program_mux_rate 25200, markers, reserved, pack_stuffing_length 2.
const Bytes kMpeg2Pack = {0x00, 0x00, 0x01, 0xBA, 0x66, 0x34, 0x57, 0x3C,
                          0x4F, 0x57, 0x01, 0x89, 0xC3, 0xFA, 0xFF, 0xFF};
// A system header of two streams: header_length 12; marker, rate_bound
// 50000, marker; audio_bound 2, fixed 0, CSPS 1; both locks, marker,
// video_bound 1; restriction 0, reserved. Then E0 ('11', scale 1, bound 232)
// and C0 ('11', scale 0, bound 32).
const Bytes kSystemHeader = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x81, 0x86, 0xA1,
                             0x09, 0xE1, 0x7F, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};
// Video with PTS 0x1ABCDEF01 and DTS 0x0ABCDEF00: '10', data_alignment and
// original set; PTS_DTS_flags '11'; 12 header bytes (10 of timestamps, 2 of
// stuffing); PES_packet_length 3 + 12 + 5.
const Bytes kVideoPes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x14, 0x85, 0xC0, 0x0C, 0x3D, 0xAF, 0x37, 0xDE,
                         0x03, 0x15, 0xAF, 0x37, 0xDE, 0x01, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55};
// Private stream 1 with PTS 90000, its data a DVD AC-3 substream: id 0x80,
// one frame, first access unit pointer 1, then two bytes.
const Bytes kPrivatePes = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x0E, 0x81, 0x80, 0x05, 0x21,
                           0x00, 0x05, 0xBF, 0x21, 0x80, 0x01, 0x00, 0x01, 0xAA, 0xBB};
const Bytes kEndCode = {0x00, 0x00, 0x01, 0xB9};

TEST(ReferenceReader, Mpeg2PackWithSystemHeaderAndTwoPesPackets) {
    const Bytes stream = join({kMpeg2Pack, kSystemHeader, kVideoPes, kPrivatePes, kEndCode});
    std::vector<reference::Pack> packs;
    const ReadEnd end = reference::forEachPack(
        stream, [&](const reference::Pack& pack) { packs.push_back(pack); }, {.substreams = true});
    EXPECT_EQ(end.error, "");
    EXPECT_TRUE(end.endCode);
    EXPECT_EQ(end.offset, stream.size());
    ASSERT_EQ(packs.size(), 1u);
    const reference::Pack& pack = packs[0];
    EXPECT_TRUE(pack.mpeg2);
    EXPECT_EQ(pack.scrBase, 0x123456789u);
    EXPECT_EQ(pack.scrExtension, 0x1ABu);
    EXPECT_EQ(pack.muxRate, 25200u);
    EXPECT_EQ(pack.stuffingLength, 2u);
    EXPECT_EQ(pack.header.size(), 16u);
    EXPECT_EQ(pack.bytes.size(), stream.size() - 4);

    ASSERT_TRUE(pack.systemHeader.has_value());
    const reference::SystemHeader& system = *pack.systemHeader;
    EXPECT_EQ(system.offset, 16u);
    EXPECT_EQ(system.headerLength, 12u);
    EXPECT_EQ(system.rateBound, 50000u);
    EXPECT_EQ(system.audioBound, 2u);
    EXPECT_EQ(system.videoBound, 1u);
    ASSERT_EQ(system.streams.size(), 2u);
    EXPECT_EQ(system.streams[0].streamId, 0xE0);
    EXPECT_TRUE(system.streams[0].bufferBoundScale);
    EXPECT_EQ(system.streams[0].bufferSizeBound, 232u);
    EXPECT_EQ(system.streams[1].streamId, 0xC0);
    EXPECT_FALSE(system.streams[1].bufferBoundScale);
    EXPECT_EQ(system.streams[1].bufferSizeBound, 32u);

    ASSERT_EQ(pack.packets.size(), 2u);
    const PesPacket& video = pack.packets[0];
    EXPECT_EQ(video.offset, 34u);
    EXPECT_EQ(video.streamId, 0xE0);
    EXPECT_EQ(video.syntax, reference::PesSyntax::Mpeg2);
    EXPECT_EQ(video.packetLength, 20u);
    EXPECT_TRUE(video.dataAlignment);
    EXPECT_TRUE(video.original);
    EXPECT_FALSE(video.copyright);
    EXPECT_EQ(video.ptsDtsFlags, 3u);
    EXPECT_EQ(video.headerDataLength, 12u);
    EXPECT_EQ(video.pts, 0x1ABCDEF01u);
    EXPECT_EQ(video.dts, 0x0ABCDEF00u);
    EXPECT_EQ(bytesOf(video.stuffing), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(video.header.size(), 21u);
    EXPECT_EQ(bytesOf(video.payload), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_FALSE(video.substreamId.has_value());

    const PesPacket& audio = pack.packets[1];
    EXPECT_EQ(audio.offset, 60u);
    EXPECT_EQ(audio.streamId, 0xBD);
    EXPECT_EQ(audio.pts, 90000u);
    EXPECT_FALSE(audio.dts.has_value());
    EXPECT_EQ(audio.substreamId, 0x80);
    EXPECT_EQ(bytesOf(audio.payload), (Bytes{0x80, 0x01, 0x00, 0x01, 0xAA, 0xBB}));
    EXPECT_EQ(bytesOf(audio.bytes), kPrivatePes);
}

// An MPEG-1 pack: '0010', SCR 0x0FEDCBA98 with its markers, a marker,
// mux_rate 3521, a marker.
const Bytes kMpeg1Pack = {0x00, 0x00, 0x01, 0xBA, 0x27, 0xFB, 0x73, 0x75, 0x31, 0x80, 0x1B, 0x83};

TEST(ReferenceReader, Mpeg1PacketsWithStuffingStdBufferAndTimestamps) {
    // Audio: three stuffing bytes, STD buffer '01' scale 1 size 1234, PTS
    // 0x100000000, two data bytes. Video: 0x0F, one data byte. Padding:
    // padding bytes only. Then a second pack without a system header.
    const Bytes audio = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0C, 0xFF, 0xFF, 0xFF,
                         0x64, 0xD2, 0x29, 0x00, 0x01, 0x00, 0x01, 0x01, 0x02};
    const Bytes video = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x02, 0x0F, 0x07};
    const Bytes padding = {0x00, 0x00, 0x01, 0xBE, 0x00, 0x03, 0xFF, 0xFF, 0xFF};
    const Bytes stream = join({kMpeg1Pack, audio, video, padding, kMpeg1Pack, video});
    std::vector<reference::Pack> packs;
    const ReadEnd end =
        reference::forEachPack(stream, [&](const reference::Pack& pack) { packs.push_back(pack); });
    EXPECT_EQ(end.error, "");
    EXPECT_FALSE(end.endCode);
    EXPECT_EQ(end.offset, stream.size());
    ASSERT_EQ(packs.size(), 2u);
    EXPECT_FALSE(packs[0].mpeg2);
    EXPECT_EQ(packs[0].scrBase, 0x0FEDCBA98u);
    EXPECT_EQ(packs[0].muxRate, 3521u);
    EXPECT_FALSE(packs[0].systemHeader.has_value());
    ASSERT_EQ(packs[0].packets.size(), 3u);
    ASSERT_EQ(packs[1].packets.size(), 1u);
    EXPECT_EQ(packs[1].offset, 12u + audio.size() + video.size() + padding.size());

    const PesPacket& a = packs[0].packets[0];
    EXPECT_EQ(a.syntax, reference::PesSyntax::Mpeg1);
    EXPECT_EQ(a.stuffing.size(), 3u);
    EXPECT_TRUE(a.stdBufferScale);
    EXPECT_EQ(a.stdBufferSize, 1234u);
    EXPECT_EQ(a.pts, 0x100000000u);
    EXPECT_EQ(bytesOf(a.payload), (Bytes{0x01, 0x02}));
    const PesPacket& v = packs[0].packets[1];
    EXPECT_FALSE(v.pts.has_value());
    EXPECT_FALSE(v.stdBufferSize.has_value());
    EXPECT_EQ(bytesOf(v.payload), (Bytes{0x07}));
    const PesPacket& p = packs[0].packets[2];
    EXPECT_EQ(p.syntax, reference::PesSyntax::None);
    EXPECT_EQ(p.payload.size(), 3u);

    // The same packets one at a time, in order.
    std::vector<std::size_t> offsets;
    EXPECT_EQ(reference::forEachPesPacket(stream,
                                          [&](const PesPacket& packet) { offsets.push_back(packet.offset); })
                  .error,
              "");
    EXPECT_EQ(offsets, (std::vector<std::size_t>{12, 30, 38, 59}));
}

TEST(ReferenceReader, ProgramStreamFaultsStopTheWalkWhereTheyAre) {
    Bytes badPts = kVideoPes;
    badPts[9] = 0x2D;  // '0010' where PTS_DTS_flags '11' asks for '0011'
    Bytes badStuffing = kVideoPes;
    badStuffing[19] = 0xFE;
    Bytes mpeg1Bad = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x02, 0x0E, 0x07};
    const struct {
        const char* name;
        Bytes stream;
        std::string error;
        std::size_t wholePacks;  // handed on before the fault; a pack with a fault is not
    } cases[] = {
        {"no pack first", kVideoPes, "start code 0xe0 where a pack header belongs at byte 0", 0},
        {"junk between packets", join({kMpeg2Pack, Bytes{0xAA}, kVideoPes}), "no start code at byte 16", 1},
        {"a packet past the end", join({kMpeg2Pack, Bytes(kVideoPes.begin(), kVideoPes.end() - 1)}),
         "a PES packet of 26 bytes with 25 left at byte 16", 0},
        {"a wrong PTS prefix", join({kMpeg2Pack, badPts}),
         "a PTS prefix of 0x2 for PTS_DTS_flags '11' at byte 25", 0},
        {"stuffing that is not 0xFF", join({kMpeg2Pack, badStuffing}),
         "a stuffing byte 0xfe in the PES header at byte 35", 0},
        {"MPEG-1 without 0x0F", join({kMpeg1Pack, mpeg1Bad}),
         "a byte 0xe where 11172-1 has timestamps or 0x0F at byte 18", 0},
        {"bytes after the end code", join({kMpeg2Pack, kEndCode, Bytes{0x00}}),
         "bytes after MPEG_program_end_code at byte 20", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t packs = 0;
        const ReadEnd end = reference::forEachPack(c.stream, [&](const reference::Pack&) { ++packs; });
        EXPECT_EQ(end.error, c.error);
        EXPECT_EQ(packs, c.wholePacks);
    }
}

// --- transport streams ------------------------------------------------------------

// A packet with an adaptation field only (adaptation_field_control '10',
// length 183): discontinuity and random access set, a PCR of base
// 0x12345678A and extension 0x155 (reserved bits all 1), then stuffing.
Bytes adaptationOnlyPacket() {
    Bytes p = {0x47, 0x01, 0x00, 0x2A, 183, 0xD0, 0x91, 0xA2, 0xB3, 0xC5, 0x7F, 0x55};
    p.resize(188, 0xFF);
    return p;
}

// A PES start on PID 0x100 with an adaptation field of 7 bytes ('11'):
// flags 0x10, a PCR of base 27000000 and extension 299. Transport priority
// set, continuity_counter 5; the payload a PES header (unbounded video, PTS
// 90000) and counting bytes to the end.
Bytes pesStartPacket() {
    Bytes p = {0x47, 0x61, 0x00, 0x35, 7,    0x10, 0x00, 0xCD, 0xFE, 0x60, 0x7F, 0x2B, 0x00,
               0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 0x05, 0x21, 0x00, 0x05, 0xBF, 0x21};
    for (std::uint8_t b = 1; p.size() < 188; ++b) p.push_back(b);
    return p;
}

// PID 0x100 going on, payload only, continuity_counter 6.
Bytes continuationPacket(std::uint8_t fill) {
    Bytes p = {0x47, 0x01, 0x00, 0x16};
    p.resize(188, fill);
    return p;
}

TEST(ReferenceReader, TransportPacketsWithAdaptationFieldsPayloadsAndPrefixes) {
    const Bytes packets = join({adaptationOnlyPacket(), pesStartPacket(), continuationPacket(0x33)});
    // The same in 192-byte packets behind the prefix: copy_permission_indicator
    // 1, arrival_time_stamp 0x2345678; and in 204-byte packets with parity.
    const Bytes prefix = {0x42, 0x34, 0x56, 0x78};
    Bytes m2ts;
    Bytes parity;
    for (std::size_t at = 0; at < packets.size(); at += 188) {
        m2ts.insert(m2ts.end(), prefix.begin(), prefix.end());
        m2ts.insert(m2ts.end(), packets.begin() + static_cast<std::ptrdiff_t>(at),
                    packets.begin() + static_cast<std::ptrdiff_t>(at + 188));
        parity.insert(parity.end(), packets.begin() + static_cast<std::ptrdiff_t>(at),
                      packets.begin() + static_cast<std::ptrdiff_t>(at + 188));
        parity.insert(parity.end(), 16, 0x5A);
    }
    const struct {
        int size;
        const Bytes& bytes;
    } forms[] = {{188, packets}, {192, m2ts}, {204, parity}};
    for (const auto& [size, bytes] : forms) {
        SCOPED_TRACE(std::to_string(size) + "-byte packets");
        std::vector<reference::TsPacket> seen;
        const ReadEnd end =
            reference::forEachTsPacket(bytes, size, [&](const reference::TsPacket& t) { seen.push_back(t); });
        EXPECT_EQ(end.error, "");
        EXPECT_EQ(end.offset, bytes.size());
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[1].offset, static_cast<std::size_t>(size));
        EXPECT_EQ(seen[0].prefix.size(), size == 192 ? 4u : 0u);
        EXPECT_EQ(seen[0].parity.size(), size == 204 ? 16u : 0u);
        if (size == 192) {
            EXPECT_EQ(seen[2].copyPermission, 1u);
            EXPECT_EQ(seen[2].arrivalTimeStamp, 0x2345678u);
        }

        const reference::TsPacket& a = seen[0];
        EXPECT_EQ(a.pid, 0x100u);
        EXPECT_FALSE(a.unitStart);
        EXPECT_EQ(a.adaptationFieldControl, 2u);
        EXPECT_EQ(a.continuityCounter, 0xAu);
        ASSERT_TRUE(a.adaptationField.has_value());
        EXPECT_EQ(a.adaptationField->length, 183u);
        EXPECT_TRUE(a.adaptationField->discontinuity);
        EXPECT_TRUE(a.adaptationField->randomAccess);
        EXPECT_EQ(a.adaptationField->pcrBase, 0x12345678Au);
        EXPECT_EQ(a.adaptationField->pcrExtension, 0x155u);
        EXPECT_FALSE(a.adaptationField->opcrBase.has_value());
        EXPECT_TRUE(a.payload.empty());

        const reference::TsPacket& s = seen[1];
        EXPECT_TRUE(s.unitStart);
        EXPECT_TRUE(s.priority);
        EXPECT_EQ(s.adaptationFieldControl, 3u);
        EXPECT_EQ(s.continuityCounter, 5u);
        ASSERT_TRUE(s.adaptationField.has_value());
        EXPECT_EQ(s.adaptationField->length, 7u);
        EXPECT_FALSE(s.adaptationField->discontinuity);
        EXPECT_EQ(s.adaptationField->pcrBase, 27000000u);
        EXPECT_EQ(s.adaptationField->pcrExtension, 299u);
        EXPECT_EQ(s.payload.size(), 188u - 12u);
        EXPECT_EQ(s.payload[3], 0xE0);

        EXPECT_FALSE(seen[2].adaptationField.has_value());
        EXPECT_EQ(seen[2].payload.size(), 184u);
    }
}

TEST(ReferenceReader, TransportFaultsStopTheWalk) {
    Bytes lostSync = join({continuationPacket(1), continuationPacket(2)});
    lostSync[188] = 0x46;
    Bytes longField = continuationPacket(1);
    longField[3] = 0x30;  // '11' with adaptation_field_length 183: no room for the payload it announces
    longField[4] = 183;
    const struct {
        const char* name;
        Bytes bytes;
        int size;
        std::string error;
    } cases[] = {
        {"a lost sync byte", lostSync, 188, "no sync_byte at byte 188"},
        {"a partial packet", Bytes(lostSync.begin(), lostSync.begin() + 200), 188,
         "a partial packet of 12 bytes at byte 188"},
        {"an adaptation field past its range", longField, 188,
         "adaptation_field_length 183 with adaptation_field_control 3 at byte 4"},
        {"a packet size of no kind", continuationPacket(1), 190, "no transport packets of 190 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference::forEachTsPacket(c.bytes, c.size, [](const reference::TsPacket&) {}).error,
                  c.error);
    }
}

TEST(ReferenceReader, PesPacketsGatheredFromTheirPidsPackets) {
    // PID 0x100: an unbounded PES over three packets, the middle one an
    // adaptation field only, with a table (pointer_field, PAT) on PID 0 and
    // a bounded PES on PID 0x101 between them. A packet with
    // transport_error_indicator set and one scrambled are passed over.
    Bytes pat = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D};
    pat.resize(188, 0xFF);
    Bytes audio = {0x47, 0x41, 0x01, 0x30, 166, 0x00};  // 167 bytes of adaptation field, then the PES
    audio.resize(5 + 166, 0xFF);
    const Bytes audioPes = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0B, 0x81, 0x80, 0x05,
                            0x21, 0x00, 0x05, 0xBF, 0x21, 0x61, 0x62, 0x63};
    audio.insert(audio.end(), audioPes.begin(), audioPes.end());
    Bytes damaged = continuationPacket(0x99);
    damaged[1] |= 0x80;
    Bytes scrambled = continuationPacket(0x98);
    scrambled[3] |= 0x80;
    const Bytes stream = join(
        {pat, pesStartPacket(), audio, adaptationOnlyPacket(), damaged, scrambled, continuationPacket(0x44)});

    std::vector<PesPacket> video;
    Bytes videoPayload;
    ReadEnd end = reference::forEachTsPes(stream, 188, 0x100, [&](const PesPacket& p) {
        video.push_back(p);
        videoPayload = bytesOf(p.payload);
    });
    EXPECT_EQ(end.error, "");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].offset, 188u);
    EXPECT_EQ(video[0].pid, 0x100u);
    EXPECT_EQ(video[0].streamId, 0xE0);
    EXPECT_EQ(video[0].packetLength, 0u);
    EXPECT_EQ(video[0].pts, 90000u);
    Bytes expected;
    for (std::uint8_t b = 1; expected.size() < 188 - 26; ++b) expected.push_back(b);
    expected.insert(expected.end(), 184, 0x44);
    EXPECT_EQ(videoPayload, expected);

    // Every PID: the table's unit is passed over; both PES packets end with
    // the stream, so they come in PID order.
    std::vector<std::pair<std::uint8_t, Bytes>> all;
    end = reference::forEachTsPes(
        stream, 188, {}, [&](const PesPacket& p) { all.emplace_back(p.streamId, bytesOf(p.payload)); });
    EXPECT_EQ(end.error, "");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, 0xE0);
    EXPECT_EQ(all[1], (std::pair<std::uint8_t, Bytes>{0xC0, Bytes{0x61, 0x62, 0x63}}));

    // Asked for the table's PID, the reader says it holds no PES packet.
    EXPECT_EQ(reference::forEachTsPes(stream, 188, 0x000, [](const PesPacket&) {}).error,
              "the PES packet of PID 0x0 from the packet at byte 0: no PES start code");
}

}  // namespace
