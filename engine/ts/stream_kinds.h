// What an elementary stream of a transport stream is, from its stream_type and
// descriptors, and the extension of the file it goes to: one table of rules,
// read first to last (stream_kinds.cpp), the first matching row wins. From it,
// the stream's identity for the walk that reads the tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpeg/stream_identity.h"
#include "ts/psi_sections.h"

namespace tollvik {

enum class TableCodec : std::uint8_t {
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
    TrueHd,     // with its AC-3 core, each to a file of its own
    Smpte302m,  // AES3 audio, written as WAV
    Ac4,        // reported, not written
};

struct StreamClass {
    TableCodec kind = TableCodec::Unknown;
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
StreamClass describeKind(TableCodec kind);

bool isHdmvProgram(const Pmt& pmt);

// What decides the identity of a stream a PMT row lists.
struct PmtRowRules {
    std::string baseName;
    bool hdmv = false;   // the Blu-ray stream types apply (see classifyStream)
    bool chosen = true;  // of a program the run writes
    bool videoDisabled = false;
    std::uint16_t program = 0;  // program_number
    std::string serviceName;    // from the SDT, "" when none
};

// The identity of the stream a PMT row lists: its kind and format hint from
// the row's codec, written (to "<base>_<PID in hex>.<ext>") when its program
// is chosen, its codec has a file extension and it is not switched-off video.
StreamIdentity identifyPmtStream(const PmtStream& entry, const PmtRowRules& rules);

// The AC-3 core of a TrueHD stream (StreamWriter::TrueHd), a stream of
// its own beside it: key kAc3CoreKeyBit plus the PID, written beside the
// TrueHD file to "<base>_<PID in hex>.ac3" when the TrueHD stream is written.
StreamIdentity identifyAc3Core(const StreamIdentity& trueHd, const std::string& baseName);

}  // namespace tollvik
