// What both walks share: moving payload from the reader to the sink table, and
// the classes of private-stream-1 substreams.
#pragma once

#include <cstdint>

#include "bit_reader.h"
#include "stream_sinks.h"

namespace tollvik {

// Hands the next n bytes of input to the sink under key, in order, exactly as
// n 8-bit reads each followed by putByte would; past the end of input the
// missing bytes are zeros. Runs of bytes move straight from the reader's block
// into the sink's buffer.
// Built with TOLLVIK_BYTEWISE_PAYLOAD, it takes the byte-at-a-time path
// always: the reference that the fast path is measured and checked against.
inline void copyPayload(BitReader& reader, StreamSinkTable& sinks, StreamKey key, std::int64_t n) {
    if (n <= 0) return;
#ifdef TOLLVIK_BYTEWISE_PAYLOAD
    constexpr bool bytewise = true;
#else
    constexpr bool bytewise = false;
#endif
    if (bytewise || reader.bitIndex != 8) {
        for (; n > 0; --n) sinks.putByte(key, static_cast<std::uint8_t>(reader.readBits(8)));
        return;
    }
    while (n > 0 && !reader.atEnd()) {
        const std::int32_t available = reader.available();
        const std::int32_t take = n < available ? static_cast<std::int32_t>(n) : available;
        sinks.putBytes(key, reader.cursor(), static_cast<std::size_t>(take));
        reader.consume(take);
        n -= take;
    }
    if (n > 0) sinks.putZeros(key, static_cast<std::size_t>(n));
}

inline constexpr std::uint32_t kPrivateStream1 = 0xBD;

enum class SubstreamClass { Ac3, Dts, Lpcm, SubPicture, Other };

struct SubstreamRange {
    std::uint32_t first;
    std::uint32_t last;
    SubstreamClass kind;
    int headerBytes;  // skipped after the substream id byte
};

// Tested in this order; the ranges do not overlap.
inline constexpr SubstreamRange kSubstreamRanges[] = {
    {0x80, 0x87, SubstreamClass::Ac3, 3},
    {0x88, 0x8F, SubstreamClass::Dts, 3},
    {0xA0, 0xAF, SubstreamClass::Lpcm, 6},
    {0x20, 0x3F, SubstreamClass::SubPicture, 0},
};

struct Substream {
    SubstreamClass kind;
    int headerBytes;   // after the id byte
    int bytesCounted;  // the id byte and its header
};

inline constexpr Substream classifySubstream(std::uint32_t id) {
    for (const SubstreamRange& range : kSubstreamRanges)
        if (id >= range.first && id <= range.last) return {range.kind, range.headerBytes, range.headerBytes + 1};
    return {SubstreamClass::Other, 0, 1};
}

// Stream ids for which ISO/IEC 13818-1 defines no optional PES header.
inline constexpr bool hasNoPesHeader(std::uint32_t streamId) {
    switch (streamId) {
        case 0xBC:  // program_stream_map
        case 0xBE:  // padding_stream
        case 0xBF:  // private_stream_2
        case 0xF0:  // ECM_stream
        case 0xF1:  // EMM_stream
        case 0xF2:  // DSMCC_stream
        case 0xF8:  // ITU-T Rec. H.222.1 type E stream
        case 0xFF:  // program_stream_directory
            return true;
        default:
            return false;
    }
}

}  // namespace tollvik
