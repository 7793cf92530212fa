// The fuzz target's mutations made to pass the CRC_32 of the transport
// stream's tables: without it, a mutated PAT, PMT or SDT is dropped at its
// CRC and the parsers behind it are never reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tollvik::fuzz {

// Walks bytes as transport packets (188, 192 or 204 bytes apart, found from
// the first two sync bytes in a row; a lost sync is looked for again) and
// gives every section that starts in a packet with payload_unit_start_indicator
// on PID 0, a PMT PID (from the PATs among them) or 0x11 the CRC_32 its bytes
// call for, when it has section_syntax_indicator set and lies whole in the
// packet. Returns the sections given a new CRC_32; sections, when given, gets
// where each such section lies.
struct SectionSpan {
    std::size_t offset = 0;  // of its table_id
    std::size_t length = 0;  // to the end of its CRC_32
};
std::size_t fixSectionCrcs(std::uint8_t* bytes, std::size_t size,
                           std::vector<SectionSpan>* sections = nullptr);

}  // namespace tollvik::fuzz
