// Fixture writers: program-stream and transport-stream items built byte by
// byte from named fields, for the tests, the fuzz seeds and the benchmarks.
// Every field has a default, so a fixture names only what it is about:
//
//   Mpeg2Pes{.streamId = 0xC0, .payload = data}.build()
//   TsPacket{.pid = 0xC0, .adaptationFieldControl = 3, .adaptationFieldLength = 7}.build()
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);
Bytes& operator+=(Bytes& a, const Bytes& b);
Bytes repeat(std::uint8_t value, std::size_t count);
// count bytes 0, 1, 2, ... (mod 251, so runs of them never look like start codes).
Bytes counting(std::size_t count, std::uint8_t start = 1);

// --- program streams -------------------------------------------------------

Bytes startCode(std::uint8_t code);  // 00 00 01 code
// MPEG-2 pack header with the given pack_stuffing_length (stuffing bytes 0xFF).
Bytes mpeg2Pack(int stuffing = 0);
// MPEG-1 pack header (12 bytes).
Bytes mpeg1Pack();
// System header with the given number of 3-byte stream entries.
Bytes systemHeader(int streamEntries);
Bytes endCode();

// A PTS field of a PES header: '0010', PTS[32..30], marker, PTS[29..15],
// marker, PTS[14..0], marker; the marker bits 0 when `markers` is false.
Bytes ptsField(std::uint64_t pts, bool markers = true);

// An MPEG-2 PES packet: flag bytes, optional PTS, header data, payload.
struct Mpeg2Pes {
    std::uint8_t streamId = 0xE0;
    bool pts = true;
    std::uint64_t ptsValue = 0;    // the PTS written when pts is set
    std::uint8_t flags2Extra = 0;  // OR-ed into the second flag byte (ESCR, ES_rate, ..., extension)
    Bytes extraHeader = {};        // the fields flags2Extra announces, counted in PES_header_data_length
    int stuffing = 0;              // 0xFF bytes at the end of the header data
    Bytes payload = {};
    int lengthAdjust = 0;        // added to the true PES_packet_length
    int headerLengthAdjust = 0;  // added to the true PES_header_data_length
    bool unbounded = false;      // PES_packet_length 0, as video in a transport stream may have it
    Bytes build() const;
};

// An MPEG-1 PES packet: stuffing, optional STD buffer, then a PTS, a PTS and
// DTS, or the byte 0x0F, then the payload.
struct Mpeg1Pes {
    enum Timestamps { None, Pts, PtsDts };
    std::uint8_t streamId = 0xC0;
    int stuffing = 0;
    bool stdBuffer = false;
    Timestamps timestamps = Pts;
    Bytes payload = {};
    int lengthAdjust = 0;
    Bytes build() const;
};

// A PES packet of a stream id without header fields (padding, navigation, ...).
Bytes plainPes(std::uint8_t streamId, const Bytes& body);

// Padding packets (0xBE) of exactly `size` bytes, which is 0 or at least 6.
Bytes paddingPackets(std::size_t size);

// --- transport streams -----------------------------------------------------

struct TsPacket {
    std::uint16_t pid = 0xE0;
    bool payloadUnitStart = false;
    int adaptationFieldControl = 1;
    int adaptationFieldLength = -1;  // -1: none written (control 1 or 0)
    Bytes payload = {};  // the rest of the 188 bytes; shorter is padded with 0xAA, longer is an error
    Bytes build() const;
};

// The start of a PES packet as found in a transport-stream payload.
Bytes tsPesHeader(std::uint8_t streamId, int PES_header_data_length);

}  // namespace fixtures
