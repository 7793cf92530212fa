/*
 * Builds transport-stream test input from the inside out. Descriptor bytes go into the body of a
 * PAT, PMT or SDT Section, Section::build adds header and CRC, carrySections or carryPes cuts the
 * bytes into payloads, and Packet::build makes each payload 188 bytes. The results can then be
 * joined as they are or in the 192- or 204-byte form. The functions share no state; carryPes alone
 * hands a continuity counter back to its caller. Size limits are checked by assert only, so a
 * build with NDEBUG writes oversized input unchecked.
 */
#include "psi_fixtures.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace psi_fixtures {

namespace {

// Big-endian. Bits above 16 are dropped, so callers can OR marker bits and a length in 32 bits
// first.
void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putCode(Bytes& out, const std::string& code) {
    assert(code.size() == 3);
    out.insert(out.end(), code.begin(), code.end());
}

}  // namespace

// The register starts at all ones, takes each byte from its top bit and gets no final inversion.
// Because of that, running it over a section including its stored CRC gives 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((byte >> bit) & 1) != 0;
            const bool top = (crc & 0x80000000u) != 0;
            crc <<= 1;
            // The polynomial is applied when the bit shifted out differs from the input bit, so
            // top has to be read before the shift.
            if (in != top) crc ^= 0x04C11DB7;
        }
    }
    return crc;
}

// The length field is one byte and counts the body only: a 4-byte body gives tag, 4, body, 6 bytes
// in all.
Bytes descriptor(std::uint8_t tag, const Bytes& body) {
    assert(body.size() <= 255);
    Bytes out{tag, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes iso639Descriptor(const std::string& code, std::uint8_t audioType) {
    Bytes body;
    putCode(body, code);
    body.push_back(audioType);
    return descriptor(0x0A, body);
}

Bytes registrationDescriptor(const char* formatIdentifier) {
    assert(std::strlen(formatIdentifier) == 4);
    // The range ends at the fourth character, which leaves the terminating NUL out.
    return descriptor(0x05, Bytes(formatIdentifier, formatIdentifier + 4));
}

// Provider and name each follow their own length byte. The 255-byte limit in descriptor() covers
// both together, so neither length can overflow its byte there.
Bytes serviceDescriptor(std::uint8_t serviceType, const Bytes& provider, const Bytes& name) {
    Bytes body{serviceType, static_cast<std::uint8_t>(provider.size())};
    body.insert(body.end(), provider.begin(), provider.end());
    body.push_back(static_cast<std::uint8_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    return descriptor(0x48, body);
}

Bytes subtitlingDescriptor(const std::string& code, std::uint8_t subtitlingType,
                           std::uint16_t compositionPage, std::uint16_t ancillaryPage) {
    Bytes body;
    putCode(body, code);
    body.push_back(subtitlingType);
    put16(body, compositionPage);
    put16(body, ancillaryPage);
    return descriptor(0x59, body);
}

Bytes teletextDescriptor(const std::string& code, std::uint8_t teletextType, std::uint8_t magazine,
                         std::uint8_t page) {
    Bytes body;
    putCode(body, code);
    // Type takes the upper 5 bits, magazine the lower 3: type 2, magazine 1 gives 0x11. Magazine 8
    // is masked to 0, which is how teletext codes it.
    body.push_back(static_cast<std::uint8_t>((teletextType << 3) | (magazine & 0x7)));
    body.push_back(page);
    return descriptor(0x56, body);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Section::build() const {
    // Counts what follows the length field: 5 more header bytes, the body and 4 CRC bytes. A PAT
    // with one program has a 4-byte body, so 13 here and 16 bytes in the whole section. The limit
    // of 4093 keeps the whole at 4096.
    const std::size_t section_length = 5 + body.size() + 4;
    assert(section_length <= 4093);
    Bytes out{tableId};
    // section_syntax_indicator 1, '0', reserved 11, section_length 12
    put16(out, 0xB000 | static_cast<std::uint32_t>(section_length));
    put16(out, extension);
    // reserved 11, version_number 5, current_next_indicator 1
    out.push_back(static_cast<std::uint8_t>(0xC0 | ((version & 0x1F) << 1) | (currentNext ? 1 : 0)));
    out.push_back(sectionNumber);
    out.push_back(lastSectionNumber);
    out.insert(out.end(), body.begin(), body.end());
    // Taken after the body is in place and before the CRC is appended, since it covers everything
    // from table_id on.
    const std::uint32_t crc = crc32(out);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
    return out;
}

// Returns the Section unbuilt, so a test can still change fields such as currentNext or the
// section numbers before build() computes the CRC.
Section patSection(std::uint16_t transportStreamId, const std::vector<PatEntry>& programs,
                   std::uint8_t version) {
    Section section;
    section.tableId = 0x00;
    section.extension = transportStreamId;
    section.version = version;
    for (const PatEntry& p : programs) {
        put16(section.body, p.programNumber);
        put16(section.body, 0xE000 | p.pid);  // reserved 3, PID 13
    }
    return section;
}

Section pmtSection(std::uint16_t programNumber, std::uint16_t pcrPid, const Bytes& programInfo,
                   const std::vector<PmtEntry>& streams, std::uint8_t version) {
    Section section;
    section.tableId = 0x02;
    section.extension = programNumber;
    section.version = version;
    Bytes& b = section.body;
    put16(b, 0xE000 | pcrPid);                                          // reserved 3, PCR_PID 13
    // The marker bits fill the top 4 bits and the length the lower 12: 6 bytes of descriptors give
    // 0xF006. The loop below codes each stream's descriptor length the same way.
    put16(b, 0xF000 | static_cast<std::uint32_t>(programInfo.size()));  // reserved 4, program_info_length 12
    b.insert(b.end(), programInfo.begin(), programInfo.end());
    for (const PmtEntry& s : streams) {
        b.push_back(s.streamType);
        put16(b, 0xE000 | s.pid);
        put16(b, 0xF000 | static_cast<std::uint32_t>(s.esInfo.size()));
        b.insert(b.end(), s.esInfo.begin(), s.esInfo.end());
    }
    return section;
}

Section sdtSection(std::uint16_t transportStreamId, std::uint16_t originalNetworkId,
                   const std::vector<SdtEntry>& services, std::uint8_t version) {
    Section section;
    section.tableId = 0x42;
    section.extension = transportStreamId;
    section.version = version;
    Bytes& b = section.body;
    put16(b, originalNetworkId);
    b.push_back(0xFF);  // reserved_future_use
    for (const SdtEntry& s : services) {
        put16(b, s.serviceId);
        // The low two bits are the EIT schedule and present/following flags, both clear here.
        b.push_back(0xFC);  // reserved_future_use 6, EIT flags 0
        // running_status 4 (running), free_CA_mode 0, descriptors_loop_length 12
        put16(b, 0x8000 | static_cast<std::uint32_t>(s.descriptors.size()));
        b.insert(b.end(), s.descriptors.begin(), s.descriptors.end());
    }
    return section;
}

// The payload size decides the layout. 184 bytes without flags need no adaptation field; 183 get a
// lone length byte of 0; 182 get length 1 and a flag byte; an empty payload gets length 183 and
// control 2.
Bytes Packet::build() const {
    Bytes out{0x47};
    const bool flags = pcr.has_value() || randomAccess;
    const bool adaptation = flags || payload.size() < 184;
    assert(payload.size() + (adaptation ? 1 : 0) + (flags ? 1 : 0) + (pcr ? 6 : 0) <= 184);
    std::uint32_t control = payload.empty() ? 2 : adaptation ? 3 : 1;
    // The pid is OR-ed in unmasked, so it must fit 13 bits or it would alter the flags above it.
    put16(out, (transportError ? 0x8000u : 0u) | (payloadUnitStart ? 0x4000u : 0u) | pid);
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(scrambling) << 6) | (control << 4) |
                                            (static_cast<std::uint32_t>(counter) & 0xFu)));
    if (adaptation) {
        const std::size_t adaptation_field_length = 184 - payload.size() - 1;
        out.push_back(static_cast<std::uint8_t>(adaptation_field_length));
        if (adaptation_field_length > 0) {
            // discontinuity 1, random_access 1, priority 1, PCR_flag 1, OPCR, splicing, private, extension
            out.push_back(static_cast<std::uint8_t>((randomAccess ? 0x40 : 0) | (pcr ? 0x10 : 0)));
            if (pcr) {
                // Splits the 27 MHz value into 90 kHz units and a remainder: 1000 gives base 3,
                // extension 100. The field is 48 bits, hence six bytes from shift 40 down.
                const std::uint64_t base = *pcr / 300;
                const std::uint64_t extension = *pcr % 300;
                // program_clock_reference_base 33, reserved 6, extension 9
                const std::uint64_t field = (base << 15) | (0x3Full << 9) | extension;
                for (int shift = 40; shift >= 0; shift -= 8)
                    out.push_back(static_cast<std::uint8_t>(field >> shift));
            }
            while (out.size() < 4 + 1 + adaptation_field_length) out.push_back(0xFF);
        }
    }
    out.insert(out.end(), payload.begin(), payload.end());
    assert(out.size() == 188);
    return out;
}

// 400 bytes become payloads of 184, 184 and 32. An empty PES gives no packets and leaves the
// counter as it was.
std::vector<Bytes> carryPes(std::uint16_t pid, const Bytes& pes, std::uint8_t& counter) {
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < pes.size(); at += 184) {
        Packet packet;
        packet.pid = pid;
        packet.payloadUnitStart = at == 0;
        packet.counter = counter;
        counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
        const std::size_t end = std::min(pes.size(), at + 184);
        packet.payload.assign(pes.begin() + static_cast<std::ptrdiff_t>(at),
                              pes.begin() + static_cast<std::ptrdiff_t>(end));
        packets.push_back(packet.build());
    }
    return packets;
}

std::vector<Bytes> carrySections(std::uint16_t pid, const std::vector<Bytes>& sections,
                                 std::size_t firstChunk, std::uint8_t firstCounter) {
    // At least 1 lets the first packet hold its pointer_field and the first section byte; at most
    // 183 keeps the two within 184.
    assert(firstChunk >= 1 && firstChunk <= 183);
    Bytes stream;
    // Offsets of the section starts in the joined stream, ascending by construction, as the binary
    // search below requires.
    std::vector<std::size_t> starts;
    for (const Bytes& s : sections) {
        starts.push_back(stream.size());
        stream.insert(stream.end(), s.begin(), s.end());
    }
    std::vector<Bytes> packets;
    std::size_t at = 0;
    std::uint8_t counter = firstCounter;
    while (at < stream.size()) {
        // Payload room of this packet; the first one shrinks by adaptation stuffing.
        const std::size_t room = packets.empty() ? firstChunk + 1 : 184;
        // The first section start not yet carried. Later starts in the same packet get no pointer
        // of their own; a reader reaches them through section_length.
        const auto next = std::lower_bound(starts.begin(), starts.end(), at);
        Packet packet;
        packet.pid = pid;
        packet.counter = counter;
        counter = static_cast<std::uint8_t>((counter + 1) & 0xF);
        std::size_t take = room;
        if (next != starts.end() && *next + 1 < at + room) {
            // A section starts in the room left after a pointer_field.
            packet.payloadUnitStart = true;
            // Counts the bytes of the previous section that come before the new one. If a 200-byte
            // section comes first and 183 bytes are already sent, the pointer is 17.
            packet.payload.push_back(static_cast<std::uint8_t>(*next - at));
            take = room - 1;
        } else if (next != starts.end() && *next + 1 == at + room) {
            // It would start in the last byte, which the pointer_field takes: that byte is stuffing.
            take = room - 1;
        }
        // Only the last packet is cut here. Since room is at least 2, take is never 0 and the loop
        // always advances.
        take = std::min(take, stream.size() - at);
        packet.payload.insert(packet.payload.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                              stream.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        // Stuffing: 0xFF to the end of the room (the first packet's room ends at its adaptation field).
        packet.payload.resize(room, 0xFF);
        // With firstChunk 100 the first payload is 101 bytes, so build() adds an adaptation field
        // of length 82; later payloads are a full 184 and get none.
        packets.push_back(packet.build());
    }
    return packets;
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes withPrefixes(const std::vector<Bytes>& packets, const std::vector<Bytes>& prefixes) {
    Bytes out;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // The modulo needs at least one prefix whenever there are packets.
        const Bytes& prefix = prefixes[i % prefixes.size()];
        assert(prefix.size() == 4);
        out.insert(out.end(), prefix.begin(), prefix.end());
        out.insert(out.end(), packets[i].begin(), packets[i].end());
    }
    return out;
}

Bytes withParity(const std::vector<Bytes>& packets, std::uint8_t parityByte) {
    Bytes out;
    for (const Bytes& p : packets) {
        out.insert(out.end(), p.begin(), p.end());
        // The 16 bytes are one repeated value, not a computed Reed-Solomon code, so they only give
        // the packet its 204-byte size.
        out.insert(out.end(), 16, parityByte);
    }
    return out;
}

}  // namespace psi_fixtures
