// splitmix64 (Steele, Lea and Flood): a seeded generator that gives the same
// bytes on every machine, for pseudo-random test and benchmark inputs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fixtures {

struct SplitMix64 {
    std::uint64_t state = 0;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // n bytes, each word least significant byte first.
    void fill(std::uint8_t* to, std::size_t n) {
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t word = next();
            for (std::size_t b = 0; b < 8 && i + b < n; ++b)
                to[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
};

}  // namespace fixtures
