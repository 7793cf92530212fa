// The tests' own reader of program and transport streams, written from the
// syntax of ISO/IEC 13818-1 (pack header, system header, PES packet,
// transport packet and adaptation field) and ISO/IEC 11172-1 (the MPEG-1 pack
// and packet), and from nothing of the engine's: the oracle that test and
// fuzz checks work out their expected streams with, and read outputs back by.
//
// It reads well-formed streams and says where one is not: each walk stops at
// the first byte it cannot place and returns the offset and the cause, so a
// check that asserts on ReadEnd::error learns of a fault instead of reading
// past it. Marker bits are not checked; fixed bit patterns ('01' of an MPEG-2
// pack header, '10' of an MPEG-2 PES header, the timestamp prefixes) are.
//
//   reference::forEachPesPacket(vob, [&](const reference::PesPacket& p) { ... },
//                               {.substreams = true});
//   reference::forEachTsPes(m2ts, 192, 0x1100, [&](const reference::PesPacket& p) { ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reference {

using ByteSpan = std::span<const std::uint8_t>;

// Where a walk stopped: at the end of its bytes, after an
// MPEG_program_end_code, or at the first fault, which `error` then names
// with its offset.
struct ReadEnd {
    std::size_t offset = 0;
    std::string error;
    bool endCode = false;  // stopped after MPEG_program_end_code
};

// --- PES packets ---------------------------------------------------------------

enum class PesSyntax {
    None,   // no header fields: PES_packet_length is followed by the data (padding, private stream 2, ...)
    Mpeg1,  // ISO/IEC 11172-1 packet: stuffing, STD buffer, timestamps or 0x0F
    Mpeg2,  // ISO/IEC 13818-1 PES header: '10', flags, PES_header_data_length
};

struct PesPacket {
    std::size_t offset = 0;  // of its start code; in a transport stream, of the packet it starts in
    std::uint16_t pid = 0;   // in a transport stream, the PID that carried it
    std::uint8_t streamId = 0;
    std::uint16_t packetLength = 0;  // PES_packet_length (0: unbounded, in a transport stream only)
    PesSyntax syntax = PesSyntax::None;

    // The MPEG-2 header's fields.
    std::uint8_t scramblingControl = 0;
    bool priority = false;
    bool dataAlignment = false;
    bool copyright = false;
    bool original = false;
    std::uint8_t ptsDtsFlags = 0;
    bool escrFlag = false;
    bool esRateFlag = false;
    bool trickModeFlag = false;
    bool additionalCopyInfoFlag = false;
    bool crcFlag = false;
    bool extensionFlag = false;
    std::uint8_t headerDataLength = 0;  // PES_header_data_length

    // The MPEG-1 packet's STD buffer fields, when present.
    std::optional<std::uint16_t> stdBufferSize;
    bool stdBufferScale = false;

    std::optional<std::uint64_t> pts;
    std::optional<std::uint64_t> dts;

    ByteSpan bytes;     // the whole packet, from its start code
    ByteSpan header;    // from the start code to the first data byte
    ByteSpan stuffing;  // the header's stuffing bytes (MPEG-2: after its fields; MPEG-1: before them)
    ByteSpan payload;   // PES_packet_data_byte (padding_byte for the padding stream)

    // Private stream 1's first data byte, when the walk was asked for
    // substreams (DVD-Video's convention, in MPEG-2 syntax only). The payload
    // still holds it.
    std::optional<std::uint8_t> substreamId;
};

// Whether a stream id's packets carry the MPEG-2 header fields (table 2-18's
// list of those that do not: program_stream_map, padding, private stream 2,
// ECM, EMM, program_stream_directory, DSMCC, H.222.1 type E).
bool hasPesHeader(std::uint8_t streamId);

// Reads the PES packet at the start of `bytes` (its start code first) in the
// given syntax for the stream ids that have a header (the others are read as
// PesSyntax::None whatever is asked). The packet ends PES_packet_length bytes
// after that field; a length of 0 with a header to follow is open, and the
// packet ends with `bytes`. Returns
// the fault, or an empty text; `offset` is added to the offsets it names.
std::string readPesPacket(ByteSpan bytes, PesSyntax syntax, PesPacket& packet, std::size_t offset = 0);

// --- program streams -------------------------------------------------------------

struct SystemHeader {
    struct Stream {
        std::uint8_t streamId = 0;
        bool bufferBoundScale = false;      // P-STD_buffer_bound_scale
        std::uint16_t bufferSizeBound = 0;  // P-STD_buffer_size_bound
    };
    std::size_t offset = 0;
    std::uint16_t headerLength = 0;
    std::uint32_t rateBound = 0;
    std::uint8_t audioBound = 0;
    std::uint8_t videoBound = 0;
    std::vector<Stream> streams;
    ByteSpan bytes;
};

struct Pack {
    std::size_t offset = 0;
    bool mpeg2 = false;  // '01' after pack_start_code; MPEG-1's is '0010'
    std::uint64_t scrBase = 0;
    std::uint16_t scrExtension = 0;   // MPEG-2 only
    std::uint32_t muxRate = 0;        // program_mux_rate, in 50 bytes a second
    std::uint8_t stuffingLength = 0;  // pack_stuffing_length (MPEG-2)
    ByteSpan header;                  // the pack header with its stuffing
    std::optional<SystemHeader> systemHeader;
    std::vector<PesPacket> packets;  // in the pack's syntax
    ByteSpan bytes;                  // from pack_start_code to the end of its last packet
};

struct ProgramStreamOptions {
    bool substreams = false;  // set PesPacket::substreamId for private stream 1 (MPEG-2 syntax)
};

// Walks a program stream that starts with a pack: each pack, its system
// header and PES packets. Packets follow the pack's syntax; the padding
// stream's bytes are padding in both (11172-1 gives it a packet header, which
// is padding too). Reading ends at the end of the bytes, at a fault, or at
// MPEG_program_end_code unless another pack follows it.
ReadEnd forEachPack(ByteSpan bytes, const std::function<void(const Pack&)>& onPack,
                    ProgramStreamOptions options = {});
// The same walk, one PES packet at a time.
ReadEnd forEachPesPacket(ByteSpan bytes, const std::function<void(const PesPacket&)>& onPacket,
                         ProgramStreamOptions options = {});

// --- transport streams ------------------------------------------------------------

struct AdaptationField {
    std::uint8_t length = 0;  // adaptation_field_length
    bool discontinuity = false;
    bool randomAccess = false;
    bool esPriority = false;
    std::optional<std::uint64_t> pcrBase;
    std::uint16_t pcrExtension = 0;
    std::optional<std::uint64_t> opcrBase;
    std::uint16_t opcrExtension = 0;
    std::optional<std::int8_t> spliceCountdown;
    ByteSpan privateData;  // transport_private_data
    bool extensionFlag = false;
    ByteSpan bytes;  // the adaptation_field_length bytes after that field
};

struct TsPacket {
    std::size_t offset = 0;  // of the packet's first byte: its prefix in 192-byte packets
    // 192-byte packets: the 4-byte TP_extra_header before the packet.
    ByteSpan prefix;
    std::uint8_t copyPermission = 0;
    std::uint32_t arrivalTimeStamp = 0;
    // 204-byte packets: the 16 bytes after the packet.
    ByteSpan parity;

    bool transportError = false;
    bool unitStart = false;  // payload_unit_start_indicator
    bool priority = false;
    std::uint16_t pid = 0;
    std::uint8_t scramblingControl = 0;
    std::uint8_t adaptationFieldControl = 0;
    std::uint8_t continuityCounter = 0;
    std::optional<AdaptationField> adaptationField;
    ByteSpan payload;  // data_byte; empty when the packet carries none
    ByteSpan bytes;    // the 188 bytes from sync_byte
};

// Walks packets of 188, 192 (a 4-byte prefix first) or 204 (16 bytes after)
// bytes from the start of `bytes`, which must hold whole packets, each with
// its sync byte in place.
ReadEnd forEachTsPacket(ByteSpan bytes, int packetSize, const std::function<void(const TsPacket&)>& onPacket);

// The PES packets of one PID (or of every PID when `pid` is empty), each
// gathered from the payloads from a payload_unit_start_indicator to the next
// one of its PID or the end, read in MPEG-2 syntax; the packet's spans point
// into the gathered bytes, valid during the call. Bytes before a PID's first
// unit start are passed over, and so are packets with transport_error_indicator
// set or a scrambled payload. A unit that is no PES packet (a table's) is a
// fault on the one PID asked for, and passed over among every PID's; so is
// the null PID. Every PID's packets come in the order in which they end.
ReadEnd forEachTsPes(ByteSpan bytes, int packetSize, std::optional<std::uint16_t> pid,
                     const std::function<void(const PesPacket&)>& onPacket);

}  // namespace reference
