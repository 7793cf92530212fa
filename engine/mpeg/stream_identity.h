// What a stream is, decided once, where a walk first meets it: from the stream
// id and the substream table in a program stream (and from the PID the same
// way in the fixed-PID transport walk), from its PMT row in a transport stream
// read through its tables. The sink table holds it in the stream's slot, and
// every PES observation and output file carries it; nothing downstream works
// a stream's kind out again from its key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tollvik {

// What the container says a stream is. The codec actually found in its bytes
// is the report's business.
enum class StreamKind : std::uint8_t {
    Video,             // 0xE0-0xEF; any video the tables list
    MpegAudio,         // 0xC0-0xDF; MPEG-1/2 audio the tables list
    Ac3,               // substreams 0x80-0x87; AC-3 and E-AC-3 the tables list
    Dts,               // substreams 0x88-0x8F; DTS the tables list
    Lpcm,              // substreams 0xA0-0xAF
    SubPicture,        // substreams 0x20-0x3F
    PrivateStream1,    // 0xBD written whole (MPEG-1 syntax, the fixed-PID transport walk)
    PrivateSubstream,  // any other substream
    Audio,             // from the tables: audio of another kind (AAC, Blu-ray LPCM)
    Subtitle,          // from the tables: DVB or PGS subtitles
    Teletext,          // from the tables
    Other,
};

// The format reader to try first on a stream's bytes.
enum class FormatHint : std::uint8_t {
    None,
    MpegVideo,
    MpegAudio,
    Ac3,
    Dts,
    H264,
    Hevc,
    Adts,
    Latm,
    BlurayLpcm,
    TrueHd,    // access units with a major sync (F8 72 6F BA) at their fifth byte
    Smpte302m  // the 4-byte AES3 header at the start of each PES payload
};

// How a stream's payload becomes its file. The WAV writers stand side by
// side, so that one range test tells a stream written as WAV.
enum class StreamWriter : std::uint8_t {
    None,       // not written: its payload is taken and dropped
    Raw,        // the payload as the multiplex carries it
    DvdWav,     // DVD LPCM as RIFF WAVE, its sample format from each packet's substream header
    BlurayWav,  // Blu-ray LPCM as RIFF WAVE, its sample format from each PES payload's header
    S302mWav,   // SMPTE 302M (AES3 in PES) as RIFF WAVE, its sample format from each PES payload's header
    VobSub,     // DVD sub-pictures, each packet as 2048-byte packs (.sub, and an .idx at the end)
    Pgs,        // Blu-ray PG segments, each behind "PG" and its PES's timestamps (.sup)
    TrueHd,     // a Blu-ray TrueHD PID: its TrueHD units to the slot, its AC-3 core frames to a second
};

// The key of the AC-3 core a TrueHD PID carries beside its TrueHD units: the
// PID with this bit, so that the core is a stream of its own in the sink
// table and the report; shown as the PID.
inline constexpr std::uint32_t kAc3CoreKeyBit = 0x10000;

// Where a stream of a transport stream read through its tables was declared.
struct TransportInfo {
    int program = -1;           // program_number
    std::vector<int> programs;  // every program whose PMT lists it, in order of program_number
    int streamType = -1;        // stream_type in the PMT
    std::string language;       // ISO 639 code, "" when none
    std::string serviceName;    // from the SDT, "" when none
};

// A stream of a DVD title: what the title set's IFO says of it.
struct DiscStreamInfo {
    bool listed = false;   // the title's program chain lists it
    int number = -1;       // the title set's stream number (audio 0-7, sub-picture 0-31)
    std::string language;  // ISO 639-1, "" when none
};

struct StreamIdentity {
    // The stream's name in file names and the report: the stream id or
    // 0x100 plus the substream id in a program stream, the PID in a transport
    // stream.
    std::uint32_t key = 0;
    StreamKind kind = StreamKind::Other;
    FormatHint hint = FormatHint::None;
    StreamWriter writer = StreamWriter::None;
    // The file it goes to; empty when it is not written.
    std::string fileName;
    // Not written because video is switched off (its bytes are dropped
    // quietly; other unwritten streams refuse theirs).
    bool videoOff = false;
    // Transport streams read through their tables: the PMT row and the words
    // for its stream_type ("H.264 video", "AC-3 audio", ...).
    bool fromTables = false;
    TransportInfo transport;
    std::string label;
    // DVD titles read from their IFOs.
    DiscStreamInfo disc;

    bool written() const { return writer != StreamWriter::None; }
};

// What decides the identity of a stream met by its key: the job's choices.
struct KeyRules {
    std::string baseName;
    bool transportStream = false;  // keys are PIDs: no substreams
    bool videoDisabled = false;
    bool wav = false;          // DVD LPCM to WAV instead of raw .pcm
    bool subPictures = false;  // sub-pictures to VobSub instead of dropped
};

// A program stream's key (stream id, or 0x100 plus a substream id), or a PID
// of the fixed-PID transport walk: which of 0xE0, 0xC0 and 0xBD (and, in a
// program stream, which substreams) are written, and to "<base>_<key>.<ext>".
StreamIdentity identifyKey(std::uint32_t key, const KeyRules& rules);

// "<base>_<key>.<ext>" with the key as "%02x" (e0, 180, 1a0).
std::string keyFileName(const std::string& baseName, std::uint32_t key, const char* extension);

}  // namespace tollvik
