// Moving payload from the reader to the sink table: the one route every
// payload byte of both walks takes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "io/bit_reader.h"
#include "mpeg/damage_counts.h"
#include "output/stream_sinks.h"

namespace tollvik {

// Hands the next n bytes of input to the sink slot, in order, exactly as
// n 8-bit reads each followed by putByte would; past the end of input the
// missing bytes are zeros. Runs of bytes move straight from the reader's block
// into the sink's buffer. Returns how many of the n bytes were such zeros.
// Built with TOLLVIK_BYTEWISE_PAYLOAD, it takes the byte-at-a-time path
// always: the reference that the fast path is measured and checked against.
inline std::int64_t copyPayload(BitReader& reader, StreamSinkTable& sinks, SinkSlot slot, std::int64_t n) {
    if (n <= 0) return 0;
#ifdef TOLLVIK_BYTEWISE_PAYLOAD
    constexpr bool bytewise = true;
#else
    constexpr bool bytewise = false;
#endif
    if (bytewise || reader.bitIndex != 8) {
        std::int64_t zeros = 0;
        for (; n > 0; --n) {
            if (reader.atEnd()) ++zeros;
            sinks.putByte(slot, static_cast<std::uint8_t>(reader.readBits(8)));
        }
        return zeros;
    }
    while (n > 0 && !reader.atEnd()) {
        const std::int32_t inBlock = reader.available();
        const std::int32_t take = n < inBlock ? static_cast<std::int32_t>(n) : inBlock;
        sinks.putBytes(slot, reader.cursor(), static_cast<std::size_t>(take));
        reader.consume(take);
        n -= take;
    }
    if (n > 0) sinks.putZeros(slot, static_cast<std::size_t>(n));
    return n;
}

// copyPayload, counting the zeros written for a source that ended inside the
// payload; they can only come at its end, so that is where they start.
inline void copyPayload(BitReader& reader, StreamSinkTable& sinks, SinkSlot slot, std::int64_t n,
                        DamageCounts& damage) {
    const std::int64_t zeros = copyPayload(reader, sinks, slot, n);
    if (zeros > 0) [[unlikely]] {
        if (damage.zeroFilledBytes == 0) damage.firstZeroFillOffset = reader.position();
        damage.zeroFilledBytes += static_cast<std::uint64_t>(zeros);
    }
}

// The first `before` of the next n payload bytes end the slot's part; the
// rest begin its next part, from the source offset. How many are left for it.
inline std::int64_t copyIntoNextPart(BitReader& reader, StreamSinkTable& sinks, SinkSlot slot, std::int64_t n,
                                     std::int64_t before, std::uint64_t sourceOffset, DamageCounts& damage) {
    before = std::min(before, n);
    if (before > 0) copyPayload(reader, sinks, slot, before, damage);
    sinks.startPart(slot, sourceOffset);
    return n - before;
}

}  // namespace tollvik
