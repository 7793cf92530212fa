#include "ts/stream_kinds.h"

#include <algorithm>
#include <iterator>

namespace tollvik {

namespace {

enum class Where : std::uint8_t {
    Any,
    M2ts,  // Blu-ray (HDMV) stream types: 192-byte packets or an "HDMV" registration
};

// One row: a stream_type, where it applies, and what ES_info must hold
// besides (a descriptor tag, a registration's format_identifier, or neither).
struct Rule {
    std::uint8_t stream_type;
    Where where;
    std::uint8_t descriptorTag;      // 0: none needed
    std::uint32_t formatIdentifier;  // 0: none needed
    StreamKind kind;
};

constexpr std::uint8_t kPrivateData = 0x06;  // PES packets containing private data

constexpr Rule kRules[] = {
    {0x01, Where::Any, 0, 0, StreamKind::Mpeg12Video},  // ISO/IEC 11172-2 video
    {0x02, Where::Any, 0, 0, StreamKind::Mpeg12Video},  // ISO/IEC 13818-2 video
    {0x03, Where::Any, 0, 0, StreamKind::MpegAudio},    // ISO/IEC 11172-3 audio
    {0x04, Where::Any, 0, 0, StreamKind::MpegAudio},    // ISO/IEC 13818-3 audio
    {0x0F, Where::Any, 0, 0, StreamKind::AacAdts},      // ISO/IEC 13818-7 audio, ADTS
    {0x11, Where::Any, 0, 0, StreamKind::AacLatm},      // ISO/IEC 14496-3 audio, LATM
    {0x1B, Where::Any, 0, 0, StreamKind::H264},         // AVC
    {0x24, Where::Any, 0, 0, StreamKind::Hevc},         // HEVC
    {0x80, Where::M2ts, 0, 0, StreamKind::BluRayLpcm},
    {0x81, Where::Any, 0, 0, StreamKind::Ac3},  // ATSC and HDMV alike
    // DTS on Blu-ray; ffmpeg's mpegts muxer writes it in plain transport streams too.
    {0x82, Where::Any, 0, 0, StreamKind::Dts},
    {0x84, Where::M2ts, 0, 0, StreamKind::Eac3},  // Dolby Digital Plus
    {0x85, Where::M2ts, 0, 0, StreamKind::Dts},   // DTS-HD High Resolution
    {0x86, Where::M2ts, 0, 0, StreamKind::Dts},   // DTS-HD Master Audio
    {0x87, Where::Any, 0, 0, StreamKind::Eac3},   // ATSC E-AC-3
    {0x90, Where::Any, 0, 0, StreamKind::Pgs},    // presentation graphics
    {0xA1, Where::M2ts, 0, 0, StreamKind::Eac3},  // secondary audio
    {0xA2, Where::M2ts, 0, 0, StreamKind::Dts},   // secondary audio
    {kPrivateData, Where::Any, kAc3Descriptor, 0, StreamKind::Ac3},
    {kPrivateData, Where::Any, kEnhancedAc3Descriptor, 0, StreamKind::Eac3},
    {kPrivateData, Where::Any, kDtsDescriptor, 0, StreamKind::Dts},
    {kPrivateData, Where::Any, 0, fourCc("AC-3"), StreamKind::Ac3},
    {kPrivateData, Where::Any, 0, fourCc("EAC3"), StreamKind::Eac3},
    {kPrivateData, Where::Any, 0, fourCc("DTS1"), StreamKind::Dts},  // 512 samples a frame
    {kPrivateData, Where::Any, 0, fourCc("DTS2"), StreamKind::Dts},  // 1024
    {kPrivateData, Where::Any, 0, fourCc("DTS3"), StreamKind::Dts},  // 2048
    {kPrivateData, Where::Any, kSubtitlingDescriptor, 0, StreamKind::DvbSubtitles},
    {kPrivateData, Where::Any, kTeletextDescriptor, 0, StreamKind::Teletext},
};

// Indexed by StreamKind.
constexpr StreamClass kClasses[] = {
    {StreamKind::Unknown, nullptr, "unknown"},
    {StreamKind::Mpeg12Video, "m2v", "MPEG-1/2 video"},
    {StreamKind::MpegAudio, "m2a", "MPEG audio"},
    {StreamKind::AacAdts, "aac", "AAC (ADTS)"},
    {StreamKind::AacLatm, "latm", "AAC (LATM)"},
    {StreamKind::H264, "h264", "H.264"},
    {StreamKind::Hevc, "hevc", "HEVC"},
    {StreamKind::Ac3, "ac3", "AC-3"},
    {StreamKind::Eac3, "eac3", "E-AC-3"},
    {StreamKind::Dts, "dts", "DTS"},
    {StreamKind::BluRayLpcm, "wav", "Blu-ray LPCM"},
    {StreamKind::Pgs, "sup", "PGS subtitles"},
    {StreamKind::DvbSubtitles, nullptr, "DVB subtitles"},
    {StreamKind::Teletext, nullptr, "teletext"},
};

static_assert(std::size(kClasses) == static_cast<std::size_t>(StreamKind::Teletext) + 1);
static_assert(std::all_of(std::begin(kClasses), std::end(kClasses), [](const StreamClass& c) {
    return &c - kClasses == static_cast<std::ptrdiff_t>(c.kind);
}));

}  // namespace

StreamClass describeKind(StreamKind kind) { return kClasses[static_cast<std::size_t>(kind)]; }

StreamClass classifyStream(std::uint8_t stream_type, const std::vector<Descriptor>& ES_info, bool m2ts) {
    const std::uint32_t format_identifier = registrationOf(ES_info);
    for (const Rule& rule : kRules) {
        if (rule.stream_type != stream_type) continue;
        if (rule.where == Where::M2ts && !m2ts) continue;
        if (rule.descriptorTag != 0 && findDescriptor(ES_info, rule.descriptorTag) == nullptr) continue;
        if (rule.formatIdentifier != 0 && rule.formatIdentifier != format_identifier) continue;
        return describeKind(rule.kind);
    }
    return describeKind(StreamKind::Unknown);
}

bool isHdmvProgram(const Pmt& pmt) { return pmt.format_identifier == fourCc("HDMV"); }

}  // namespace tollvik
