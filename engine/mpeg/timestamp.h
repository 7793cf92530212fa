// Presentation and decoding timestamps (ISO/IEC 13818-1 2.4.3.7): 33 bits at 90 kHz.
#pragma once

#include <cstdint>

namespace tollvik {

inline constexpr std::uint64_t kTimestampModulus = std::uint64_t{1} << 33;
inline constexpr std::uint64_t kTimestampMask = kTimestampModulus - 1;
inline constexpr std::int64_t kTicksPerMillisecond = 90;

// (a - b) modulo 2^33, as a signed number in [-2^32, 2^32): the distance
// from one timestamp to another across the 33-bit wrap.
inline std::int64_t timestampDifference(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t d = (a - b) & kTimestampMask;
    return d >= kTimestampModulus / 2
               ? static_cast<std::int64_t>(d) - static_cast<std::int64_t>(kTimestampModulus)
               : static_cast<std::int64_t>(d);
}

// PTS or DTS from its five bytes ('001x' or '0010'/'0011' prefix, three
// marker bits); the markers are not checked.
inline std::uint64_t readTimestamp(const std::uint8_t* five) {
    return (static_cast<std::uint64_t>(five[0] >> 1) & 0x07) << 30 |
           static_cast<std::uint64_t>(five[1]) << 22 |
           (static_cast<std::uint64_t>(five[2] >> 1) & 0x7F) << 15 |
           static_cast<std::uint64_t>(five[3]) << 7 | (static_cast<std::uint64_t>(five[4] >> 1) & 0x7F);
}

}  // namespace tollvik
