/*
 * Turns a stream's key into its identity: kind, format hint, writer and, when it is written, file
 * name. identifyKey sends the key to the substream rules or the stream id rules, then applies the
 * video switch, and names the file last, because the extension can depend on the writer chosen
 * before. Nothing is kept between calls, so the same key and rules give the same identity.
 */
#include "mpeg/stream_identity.h"

#include <cstdio>

#include "mpeg/mpeg_ids.h"

namespace tollvik {

namespace {

constexpr std::size_t kFileNameCapacity = 300;

bool inRange(std::uint32_t key, std::uint32_t first, std::uint32_t last) {
    return key >= first && key <= last;
}

// The kind of a stream id (or PID) below 0x100, and whether it is one the walks write.
StreamIdentity identifyStreamId(std::uint32_t key) {
    StreamIdentity identity;
    identity.key = key;
    if (inRange(key, kVideoStream, kLastVideoStream)) {
        identity.kind = StreamKind::Video;
        identity.hint = FormatHint::MpegVideo;
    } else if (inRange(key, kAudioStream, kLastAudioStream)) {
        identity.kind = StreamKind::MpegAudio;
        identity.hint = FormatHint::MpegAudio;
    } else if (key == kPrivateStream1) {
        identity.kind = StreamKind::PrivateStream1;
        // What ffmpeg and DVD authoring put in a private stream 1 written whole.
        identity.hint = FormatHint::Ac3;
    }
    // Kind and writer are separate decisions: 0xE1 is still Video with the MPEG video hint, but
    // its writer stays None and it gets no file.
    if (key == kVideoStream || key == kAudioStream || key == kPrivateStream1)
        identity.writer = StreamWriter::Raw;
    return identity;
}

StreamIdentity identifySubstream(std::uint32_t key, const KeyRules& rules) {
    StreamIdentity identity;
    identity.key = key;
    identity.kind = StreamKind::PrivateSubstream;
    identity.writer = StreamWriter::Raw;
    switch (classifySubstream(key - kSubstreamKeyBase).kind) {
        case SubstreamClass::Ac3:
            identity.kind = StreamKind::Ac3;
            identity.hint = FormatHint::Ac3;
            break;
        case SubstreamClass::Dts:
            identity.kind = StreamKind::Dts;
            identity.hint = FormatHint::Dts;
            break;
        case SubstreamClass::Lpcm:
            identity.kind = StreamKind::Lpcm;
            // Otherwise the writer stays Raw, and extensionOf picks pcm instead of wav.
            if (rules.wav) identity.writer = StreamWriter::DvdWav;
            break;
        case SubstreamClass::SubPicture:
            identity.kind = StreamKind::SubPicture;
            identity.writer = rules.subPictures ? StreamWriter::VobSub : StreamWriter::None;
            break;
        case SubstreamClass::Other:
            break;
    }
    // The substream ids below 0x80 that are not sub-pictures are not written.
    if (identity.kind == StreamKind::PrivateSubstream && key - kSubstreamKeyBase < kFirstWrittenSubstreamId)
        identity.writer = StreamWriter::None;
    return identity;
}

const char* extensionOf(const StreamIdentity& identity) {
    switch (identity.kind) {
        case StreamKind::Video:
            return "m2v";
        case StreamKind::MpegAudio:
            return "m2a";
        case StreamKind::SubPicture:
            return "sub";
        case StreamKind::Ac3:
            return "ac3";
        case StreamKind::Dts:
            return "dts";
        case StreamKind::Lpcm:
            return identity.writer == StreamWriter::DvdWav ? "wav" : "pcm";
        default:
            return "mpg";
    }
}

}  // namespace

std::string keyFileName(const std::string& baseName, std::uint32_t key, const char* extension) {
    char name[kFileNameCapacity];
    std::snprintf(name, sizeof name, "%s_%02x.%s", baseName.c_str(), static_cast<unsigned>(key), extension);
    return name;
}

StreamIdentity identifyKey(std::uint32_t key, const KeyRules& rules) {
    // PIDs reach 0x1FFF, so in a transport stream 0x1A0 is an ordinary PID, not an LPCM substream;
    // it goes to identifyStreamId, matches no range and stays Other, unwritten.
    StreamIdentity identity = !rules.transportStream && inRange(key, kSubstreamKeyBase, kLastSubstreamKey)
                                  ? identifySubstream(key, rules)
                                  : identifyStreamId(key);
    // The written() test keeps videoOff for streams the switch itself turned off: 0xE1 had no
    // writer to lose and is not marked.
    if (identity.kind == StreamKind::Video && identity.written() && rules.videoDisabled) {
        identity.writer = StreamWriter::None;
        identity.videoOff = true;
    }
    if (identity.written()) identity.fileName = keyFileName(rules.baseName, key, extensionOf(identity));
    return identity;
}

}  // namespace tollvik
