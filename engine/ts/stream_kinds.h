// What an elementary stream of a transport stream is, from its stream_type and
// descriptors, and the extension of the file it goes to: one table of rules,
// read first to last (stream_kinds.cpp), the first matching row wins.
#pragma once

#include <cstdint>
#include <vector>

#include "ts/psi_sections.h"

namespace tollvik {

enum class StreamKind : std::uint8_t {
    Unknown,
    Mpeg12Video,
    MpegAudio,
    AacAdts,
    AacLatm,
    H264,
    Hevc,
    Ac3,
    Eac3,
    Dts,
    BluRayLpcm,
    Pgs,
    DvbSubtitles,
    Teletext,
};

struct StreamClass {
    StreamKind kind = StreamKind::Unknown;
    const char* extension = nullptr;  // of the output file; nullptr: reported, not written
    const char* label = "";           // for the report
};

// The kind of an elementary stream from its stream_type and ES_info
// descriptors. `m2ts` says the Blu-ray (HDMV) stream types apply: the caller
// passes true for 192-byte packets or a program whose program_info registers
// "HDMV" (see isHdmvProgram).
StreamClass classifyStream(std::uint8_t stream_type, const std::vector<Descriptor>& ES_info, bool m2ts);
inline StreamClass classifyStream(const PmtStream& stream, bool m2ts) {
    return classifyStream(stream.stream_type, stream.ES_info, m2ts);
}
// The report's words and the extension of a kind.
StreamClass describeKind(StreamKind kind);

bool isHdmvProgram(const Pmt& pmt);

}  // namespace tollvik
