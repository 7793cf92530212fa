// Writers of transport-stream test items: PAT, PMT and SDT sections with
// their CRC_32, descriptors, 188-byte packets with adaptation fields, the
// 192- and 204-byte packet forms, and the carriage of sections in packets.
// Everything here is written from ISO/IEC 13818-1 and ETSI EN 300 468 field by
// field, without the engine's code (its CRC is computed bit by bit, the
// engine's from a table).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace psi_fixtures {

using Bytes = std::vector<std::uint8_t>;

// CRC-32/MPEG-2, one bit at a time.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// --- descriptors -------------------------------------------------------------

Bytes descriptor(std::uint8_t tag, const Bytes& body);
Bytes iso639Descriptor(const std::string& code, std::uint8_t audioType = 0);
Bytes registrationDescriptor(const char* formatIdentifier);  // four characters
Bytes serviceDescriptor(std::uint8_t serviceType, const Bytes& provider, const Bytes& name);
Bytes subtitlingDescriptor(const std::string& code, std::uint8_t subtitlingType,
                           std::uint16_t compositionPage, std::uint16_t ancillaryPage);
Bytes teletextDescriptor(const std::string& code, std::uint8_t teletextType, std::uint8_t magazine,
                         std::uint8_t page);
Bytes text(const std::string& s);

// --- sections ----------------------------------------------------------------

// A long-form section (section_syntax_indicator 1): the 8 header bytes, the
// body, CRC_32.
struct Section {
    std::uint8_t tableId = 0;
    std::uint16_t extension = 0;  // table_id_extension
    std::uint8_t version = 0;
    bool currentNext = true;
    std::uint8_t sectionNumber = 0;
    std::uint8_t lastSectionNumber = 0;
    Bytes body;
    Bytes build() const;
};

struct PatEntry {
    std::uint16_t programNumber;
    std::uint16_t pid;  // program_map_PID, or network_PID for program 0
};
Section patSection(std::uint16_t transportStreamId, const std::vector<PatEntry>& programs,
                   std::uint8_t version = 0);

struct PmtEntry {
    std::uint8_t streamType;
    std::uint16_t pid;
    Bytes esInfo;  // descriptors
};
Section pmtSection(std::uint16_t programNumber, std::uint16_t pcrPid, const Bytes& programInfo,
                   const std::vector<PmtEntry>& streams, std::uint8_t version = 0);

struct SdtEntry {
    std::uint16_t serviceId;
    Bytes descriptors;
};
Section sdtSection(std::uint16_t transportStreamId, std::uint16_t originalNetworkId,
                   const std::vector<SdtEntry>& services, std::uint8_t version = 0);

// --- packets -----------------------------------------------------------------

// One 188-byte transport packet. An adaptation field is written when a PCR
// or a flag asks for one or when the payload is shorter than 184 bytes; its
// stuffing fills the packet.
struct Packet {
    std::uint16_t pid = 0;
    bool payloadUnitStart = false;
    bool transportError = false;
    std::uint8_t scrambling = 0;       // transport_scrambling_control
    std::uint8_t counter = 0;          // continuity_counter
    std::optional<std::uint64_t> pcr;  // 27 MHz
    bool randomAccess = false;
    Bytes payload;  // at most 184 bytes (182 with a flag byte, 176 with a PCR)
    Bytes build() const;
};

// The section bytes, one section after another, carried in packets of one PID
// as a muxer does it: a packet in which a section starts sets
// payload_unit_start_indicator and a pointer_field, the others continue; the
// last packet is filled with 0xFF. The first packet takes only `firstChunk`
// bytes of the sections (1 to 183) behind adaptation-field stuffing, which
// moves every packet boundary by that much.
std::vector<Bytes> carrySections(std::uint16_t pid, const std::vector<Bytes>& sections,
                                 std::size_t firstChunk = 183, std::uint8_t firstCounter = 0);

// The PES bytes cut into packets of one PID, 184 bytes of payload in each
// (the last one shorter, padded by the packet's own builder), the first with
// payload_unit_start_indicator, counting on from `counter`.
std::vector<Bytes> carryPes(std::uint16_t pid, const Bytes& pes, std::uint8_t& counter);

Bytes concat(const std::vector<Bytes>& parts);

// The same packets in the 192-byte form, behind the given 4-byte prefixes
// (one per packet, reused from the start when fewer).
Bytes withPrefixes(const std::vector<Bytes>& packets, const std::vector<Bytes>& prefixes);
// The same packets in the 204-byte form, each followed by 16 parity bytes.
Bytes withParity(const std::vector<Bytes>& packets, std::uint8_t parityByte = 0x5A);

}  // namespace psi_fixtures
