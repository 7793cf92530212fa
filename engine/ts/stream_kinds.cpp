/*
 * Turns a PMT entry into a description of the stream: its codec, the kind and reader hint that
 * follow from it, and the writer and file name when it is to be written. stream_type, the ES_info
 * descriptors and the Blu-ray flag select a row of kRules. That row's TableCodec then indexes
 * kClasses for a label and file extension, and drives the kindOf and writerOf switches.
 * identifyPmtStream joins these steps, and identifyAc3Core derives a second identity from a
 * finished one. No state is kept between calls; the tables are constexpr.
 */
#include "ts/stream_kinds.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tollvik {

namespace {

// A condition on the row, tested against the m2ts argument of classifyStream. Stream type 0x83 is
// TrueHd when m2ts is true and falls through to Unknown when it is false, while 0x81 gives Ac3 in
// both cases.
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
    // Compared with registrationOf, which gives 0 when there is no registration descriptor, so a
    // row that asks for a format can't match a stream without one.
    std::uint32_t formatIdentifier;  // 0: none needed
    TableCodec kind;
};

constexpr std::uint8_t kPrivateData = 0x06;  // PES packets containing private data

// Order matters among rows sharing a stream_type, since the first match wins. A 0x06 stream with
// both an AC-3 descriptor and an "EAC3" registration becomes Ac3, because the descriptor rows
// stand before the registration rows. Likewise, audio rows win over the subtitling and teletext
// rows.
constexpr Rule kRules[] = {
    {0x01, Where::Any, 0, 0, TableCodec::Mpeg12Video},  // ISO/IEC 11172-2 video
    {0x02, Where::Any, 0, 0, TableCodec::Mpeg12Video},  // ISO/IEC 13818-2 video
    {0x03, Where::Any, 0, 0, TableCodec::MpegAudio},    // ISO/IEC 11172-3 audio
    {0x04, Where::Any, 0, 0, TableCodec::MpegAudio},    // ISO/IEC 13818-3 audio
    {0x0F, Where::Any, 0, 0, TableCodec::AacAdts},      // ISO/IEC 13818-7 audio, ADTS
    {0x11, Where::Any, 0, 0, TableCodec::AacLatm},      // ISO/IEC 14496-3 audio, LATM
    {0x1B, Where::Any, 0, 0, TableCodec::H264},         // AVC
    {0x24, Where::Any, 0, 0, TableCodec::Hevc},         // HEVC
    {0x80, Where::M2ts, 0, 0, TableCodec::BluRayLpcm},
    {0x81, Where::Any, 0, 0, TableCodec::Ac3},  // ATSC and HDMV alike
    // DTS on Blu-ray; ffmpeg's mpegts muxer writes it in plain transport streams too.
    {0x82, Where::Any, 0, 0, TableCodec::Dts},
    {0x83, Where::M2ts, 0, 0, TableCodec::TrueHd},  // with an AC-3 core in the same PID
    {0x84, Where::M2ts, 0, 0, TableCodec::Eac3},    // Dolby Digital Plus
    {0x85, Where::M2ts, 0, 0, TableCodec::Dts},     // DTS-HD High Resolution
    {0x86, Where::M2ts, 0, 0, TableCodec::Dts},     // DTS-HD Master Audio
    {0x87, Where::Any, 0, 0, TableCodec::Eac3},     // ATSC E-AC-3
    {0x90, Where::Any, 0, 0, TableCodec::Pgs},      // presentation graphics
    {0xA1, Where::M2ts, 0, 0, TableCodec::Eac3},    // secondary audio
    {0xA2, Where::M2ts, 0, 0, TableCodec::Dts},     // secondary audio
    {kPrivateData, Where::Any, kAc3Descriptor, 0, TableCodec::Ac3},
    {kPrivateData, Where::Any, kEnhancedAc3Descriptor, 0, TableCodec::Eac3},
    {kPrivateData, Where::Any, kDtsDescriptor, 0, TableCodec::Dts},
    {kPrivateData, Where::Any, 0, fourCc("AC-3"), TableCodec::Ac3},
    {kPrivateData, Where::Any, 0, fourCc("EAC3"), TableCodec::Eac3},
    {kPrivateData, Where::Any, 0, fourCc("DTS1"), TableCodec::Dts},  // 512 samples a frame
    {kPrivateData, Where::Any, 0, fourCc("DTS2"), TableCodec::Dts},  // 1024
    {kPrivateData, Where::Any, 0, fourCc("DTS3"), TableCodec::Dts},  // 2048
    {kPrivateData, Where::Any, 0, fourCc("BSSD"), TableCodec::Smpte302m},
    {kPrivateData, Where::Any, kSubtitlingDescriptor, 0, TableCodec::DvbSubtitles},
    {kPrivateData, Where::Any, kTeletextDescriptor, 0, TableCodec::Teletext},
};

// Indexed by TableCodec.
constexpr StreamClass kClasses[] = {
    {TableCodec::Unknown, nullptr, "unknown"},
    {TableCodec::Mpeg12Video, "m2v", "MPEG-1/2 video"},
    {TableCodec::MpegAudio, "m2a", "MPEG audio"},
    {TableCodec::AacAdts, "aac", "AAC (ADTS)"},
    {TableCodec::AacLatm, "latm", "AAC (LATM)"},
    {TableCodec::H264, "h264", "H.264"},
    {TableCodec::Hevc, "hevc", "HEVC"},
    {TableCodec::Ac3, "ac3", "AC-3"},
    {TableCodec::Eac3, "eac3", "E-AC-3"},
    {TableCodec::Dts, "dts", "DTS"},
    {TableCodec::BluRayLpcm, "wav", "Blu-ray LPCM"},
    {TableCodec::Pgs, "sup", "PGS subtitles"},
    {TableCodec::DvbSubtitles, nullptr, "DVB subtitles"},
    {TableCodec::Teletext, nullptr, "teletext"},
    {TableCodec::TrueHd, "thd", "TrueHD"},
    {TableCodec::Smpte302m, "wav", "SMPTE 302M"},
    {TableCodec::Ac4, nullptr, "AC-4"},
};

// The last index must be that of Ac4: 17 rows for values 0 to 16. An enumerator added after Ac4
// escapes this check until Ac4 is replaced here by the new last one.
static_assert(std::size(kClasses) == static_cast<std::size_t>(TableCodec::Ac4) + 1);

// A DVB extension descriptor (the extension told by its first byte) in ES_info.
bool hasExtension(const std::vector<Descriptor>& ES_info, std::uint8_t extension) {
    return std::any_of(ES_info.begin(), ES_info.end(), [extension](const Descriptor& d) {
        // The empty test must come before front(), which is undefined on a descriptor of length 0.
        return d.tag == kExtensionDescriptor && !d.body.empty() && d.body.front() == extension;
    });
}
static_assert(std::all_of(std::begin(kClasses), std::end(kClasses), [](const StreamClass& c) {
    // Each row must sit at the index of its own kind, for example Ac3 at 7, or describeKind would
    // return another codec's row. The lambda takes its row by reference because the subtraction
    // needs the address inside kClasses, not that of a copy.
    return &c - kClasses == static_cast<std::ptrdiff_t>(c.kind);
}));

}  // namespace

// Indexes without a bounds check, so kind must be a declared enumerator; the assertions above tie
// those to the rows.
StreamClass describeKind(TableCodec kind) { return kClasses[static_cast<std::size_t>(kind)]; }

// The extension descriptors are tested before the table because a Rule can match a tag but not the
// first byte of its body, and 0x7F alone does not tell DTS-HD from AC-4. They therefore also win
// over the 0x06 rows: a stream with both the 0x0E extension and an AC-3 descriptor is Dts.
StreamClass classifyStream(std::uint8_t stream_type, const std::vector<Descriptor>& ES_info, bool m2ts) {
    // DTS-HD and AC-4 (DVB): extension descriptors.
    if (stream_type == kPrivateData && hasExtension(ES_info, kDtsHdExtension))
        return describeKind(TableCodec::Dts);
    if (stream_type == kPrivateData && hasExtension(ES_info, kAc4Extension))
        return describeKind(TableCodec::Ac4);
    const std::uint32_t format_identifier = registrationOf(ES_info);
    // The conditions of a row are joined by and; a failed one moves on to the next row, so one
    // stream_type can have several alternatives. A 0x06 stream with no known descriptor or
    // registration passes them all and ends as Unknown.
    for (const Rule& rule : kRules) {
        if (rule.stream_type != stream_type) continue;
        if (rule.where == Where::M2ts && !m2ts) continue;
        if (rule.descriptorTag != 0 && findDescriptor(ES_info, rule.descriptorTag) == nullptr) continue;
        if (rule.formatIdentifier != 0 && rule.formatIdentifier != format_identifier) continue;
        return describeKind(rule.kind);
    }
    return describeKind(TableCodec::Unknown);
}

// Looks at the program-level registration, not at those in the streams' ES_info; a PMT without one
// holds 0 and gives false.
bool isHdmvProgram(const Pmt& pmt) { return pmt.format_identifier == fourCc("HDMV"); }

namespace {

struct KindAndHint {
    StreamKind kind;
    FormatHint hint;
};

// The kind the report gives a codec of the tables, and the format reader to
// try first on its bytes.
KindAndHint kindOf(TableCodec codec) {
    switch (codec) {
        case TableCodec::Mpeg12Video:
            return {StreamKind::Video, FormatHint::MpegVideo};
        case TableCodec::H264:
            return {StreamKind::Video, FormatHint::H264};
        case TableCodec::Hevc:
            return {StreamKind::Video, FormatHint::Hevc};
        case TableCodec::MpegAudio:
            return {StreamKind::MpegAudio, FormatHint::MpegAudio};
        case TableCodec::AacAdts:
            return {StreamKind::Audio, FormatHint::Adts};
        case TableCodec::AacLatm:
            return {StreamKind::Audio, FormatHint::Latm};
        case TableCodec::Ac3:
        case TableCodec::Eac3:
            return {StreamKind::Ac3, FormatHint::Ac3};
        case TableCodec::Dts:
            return {StreamKind::Dts, FormatHint::Dts};
        case TableCodec::BluRayLpcm:
            return {StreamKind::Audio, FormatHint::BlurayLpcm};
        case TableCodec::TrueHd:
            return {StreamKind::Audio, FormatHint::TrueHd};
        case TableCodec::Smpte302m:
            return {StreamKind::Audio, FormatHint::Smpte302m};
        case TableCodec::Ac4:
            return {StreamKind::Audio, FormatHint::None};
        case TableCodec::Pgs:
        case TableCodec::DvbSubtitles:
            return {StreamKind::Subtitle, FormatHint::None};
        case TableCodec::Teletext:
            return {StreamKind::Teletext, FormatHint::None};
        // There is no default label, so a compiler that checks switches over enumerations can
        // report a codec left out here. Unknown leaves the switch for the return below.
        case TableCodec::Unknown:
            break;
    }
    return {StreamKind::Other, FormatHint::None};
}

StreamWriter writerOf(TableCodec codec) {
    switch (codec) {
        case TableCodec::BluRayLpcm:
            return StreamWriter::BlurayWav;
        case TableCodec::Pgs:
            return StreamWriter::Pgs;
        case TableCodec::TrueHd:
            return StreamWriter::TrueHd;
        case TableCodec::Smpte302m:
            return StreamWriter::S302mWav;
        // Codecs not named here are written as Raw, including ones that have no file extension;
        // identifyPmtStream avoids those by testing the extension first.
        default:
            return StreamWriter::Raw;
    }
}

// The PID is written in lower-case hexadecimal without padding: base name "film", PID 0x1011 and
// "ac3" give "film_1011.ac3". The buffer holds seven digits and the terminator, and a 13-bit PID
// needs at most four. extension must not be null, as it is appended to a std::string.
std::string pidFileName(const std::string& baseName, std::uint32_t pid, const char* extension) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(pid));
    return baseName + "_" + text + "." + extension;
}

}  // namespace

StreamIdentity identifyPmtStream(const PmtStream& entry, const PmtRowRules& rules) {
    const StreamClass row = classifyStream(entry, rules.hdmv);
    const KindAndHint kind = kindOf(row.kind);
    StreamIdentity identity;
    identity.key = entry.elementary_PID;
    identity.kind = kind.kind;
    identity.hint = kind.hint;
    identity.fromTables = true;
    identity.label = row.label;
    identity.transport.program = rules.program;
    identity.transport.streamType = entry.stream_type;
    // With several language entries the first in descriptor order is reported; with none, the
    // field keeps its default.
    if (!entry.languages.empty()) identity.transport.language = entry.languages.front().code;
    identity.transport.serviceName = rules.serviceName;
    identity.videoOff = rules.videoDisabled && kind.kind == StreamKind::Video;
    // writer and fileName are set together or both left at their defaults. Besides an unchosen
    // program and disabled video, a null extension blocks them: DVB subtitles, teletext, AC-4 and
    // unknown streams are identified but get no file.
    if (rules.chosen && !identity.videoOff && row.extension != nullptr) {
        identity.writer = writerOf(row.kind);
        identity.fileName = pidFileName(rules.baseName, entry.elementary_PID, row.extension);
    }
    return identity;
}

// Starts from a copy, so the program, language and service name of the TrueHD stream carry over,
// and then replaces what differs. trueHd must be the identity of the PID itself, since its key
// goes into the file name.
StreamIdentity identifyAc3Core(const StreamIdentity& trueHd, const std::string& baseName) {
    StreamIdentity core = trueHd;
    // Both streams share one PID, so the added bit keeps their keys apart.
    core.key = kAc3CoreKeyBit | trueHd.key;
    core.kind = StreamKind::Ac3;
    core.hint = FormatHint::Ac3;
    core.label = "AC-3 core";
    core.writer = trueHd.written() ? StreamWriter::Raw : StreamWriter::None;
    // Uses trueHd.key rather than core.key, so the marker bit stays out of the name. Both files
    // then show the same PID and differ by extension, as in "film_1100.thd" and "film_1100.ac3".
    core.fileName = trueHd.written() ? pidFileName(baseName, trueHd.key, "ac3") : std::string();
    return core;
}

}  // namespace tollvik
