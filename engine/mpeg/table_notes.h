// Program tables of a transport stream taken against what their own fields
// say, as captures need it: told to the report, one note per table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tollvik {

// The copies of a PMT section that failed its CRC_32 compared: taken when
// they agree, or their byte-wise majority when they do not.
inline constexpr std::size_t kTableCopiesCompared = 3;

struct TableNote {
    enum class Kind : std::uint8_t {
        // A PMT section that failed its CRC_32 and came unchanged again and
        // again: taken as it is.
        TakenDespiteCrc,
        // PMT sections that failed their CRC_32, each damaged elsewhere: the
        // byte-wise majority of three, whose CRC_32 passes, taken.
        TakenByMajority,
        // A section whose content changed under the same version_number:
        // taken as a new version.
        ChangedWithoutVersion,
    };
    Kind kind = Kind::TakenDespiteCrc;
    std::uint8_t table_id = 0;         // 0x00 PAT, 0x02 PMT, 0x42 SDT
    std::uint16_t program_number = 0;  // of a PMT
    std::uint64_t count = 0;           // the PMT's sections that failed their CRC_32, or the changes taken
    std::uint64_t firstOffset = 0;     // of the packet that ended the first section taken so
};

}  // namespace tollvik
