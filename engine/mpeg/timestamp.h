// Presentation and decoding timestamps (ISO/IEC 13818-1 2.4.3.7): 33 bits at 90 kHz.
#pragma once

#include <cstdint>

namespace tollvik {

inline constexpr std::uint64_t kTimestampModulus = std::uint64_t{1} << 33;
inline constexpr std::uint64_t kTimestampMask = kTimestampModulus - 1;
inline constexpr std::int64_t kTicksPerMillisecond = 90;

// PTS or DTS from its five bytes ('001x' or '0010'/'0011' prefix, three
// marker bits); the markers are not checked.
inline std::uint64_t readTimestamp(const std::uint8_t* five) {
    return (static_cast<std::uint64_t>(five[0] >> 1) & 0x07) << 30 |
           static_cast<std::uint64_t>(five[1]) << 22 |
           (static_cast<std::uint64_t>(five[2] >> 1) & 0x7F) << 15 |
           static_cast<std::uint64_t>(five[3]) << 7 | (static_cast<std::uint64_t>(five[4] >> 1) & 0x7F);
}

}  // namespace tollvik
