// Text in DVB service information (ETSI EN 300 468 annex A): service and
// provider names, as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tollvik {

// A DVB text field as UTF-8: a leading character-table byte is removed;
// table 0x15 (UTF-8) is kept as it is, table 0x11 (two-byte ISO/IEC 10646) is
// converted, every other table is read as ISO 8859-1 (exact for 0x10 0x00
// 0x01, close for the default table and the other 8859 parts); control codes
// 0x80-0x9F are dropped, 0x8A (line break) becomes '\n'.
std::string dvbText(std::span<const std::uint8_t> bytes);

}  // namespace tollvik
