/*
 * Checks how a numeric stream key, together with a job's rules, becomes a kind, a writer and an
 * output file name. Each test starts from the same plain rules and changes only the switches it is
 * about, so differences from the table of range edges come from those switches. A stream can be
 * recognised and still not be written, which is why kind and file name are checked separately.
 */
#include "mpeg/stream_identity.h"

#include <gtest/gtest.h>

#include <string>

using tollvik::identifyKey;
using tollvik::KeyRules;
using tollvik::StreamKind;
using tollvik::StreamWriter;

namespace {

KeyRules rules() {
    KeyRules r;
    r.baseName = "Out";
    return r;
}

}  // namespace

// The DVD's key ranges at their edges: the kind, and the file ("" when not written).
TEST(StreamIdentity, ProgramStreamKeysAtTheRangeEdges) {
    struct Case {
        std::uint32_t key;
        StreamKind kind;
        const char* file;
    };
    // Rows come in pairs on either side of a boundary, such as 0x187 (AC-3) and 0x188 (DTS), so a
    // limit off by one fails. Of the video and MPEG audio keys, only 0xE0 and 0xC0 get a file;
    // their neighbours keep the kind but have an empty name.
    const Case cases[] = {
        {0x0E0, StreamKind::Video, "Out_e0.m2v"},
        {0x0E1, StreamKind::Video, ""},
        {0x0EF, StreamKind::Video, ""},
        {0x0C0, StreamKind::MpegAudio, "Out_c0.m2a"},
        {0x0C1, StreamKind::MpegAudio, ""},
        {0x0DF, StreamKind::MpegAudio, ""},
        {0x0BD, StreamKind::PrivateStream1, "Out_bd.mpg"},
        {0x0BC, StreamKind::Other, ""},
        {0x000, StreamKind::Other, ""},
        {0x100, StreamKind::PrivateSubstream, ""},
        {0x11F, StreamKind::PrivateSubstream, ""},
        {0x120, StreamKind::SubPicture, ""},
        {0x13F, StreamKind::SubPicture, ""},
        {0x140, StreamKind::PrivateSubstream, ""},
        {0x17F, StreamKind::PrivateSubstream, ""},
        {0x180, StreamKind::Ac3, "Out_180.ac3"},
        {0x187, StreamKind::Ac3, "Out_187.ac3"},
        {0x188, StreamKind::Dts, "Out_188.dts"},
        {0x18F, StreamKind::Dts, "Out_18f.dts"},
        {0x190, StreamKind::PrivateSubstream, "Out_190.mpg"},
        {0x19F, StreamKind::PrivateSubstream, "Out_19f.mpg"},
        {0x1A0, StreamKind::Lpcm, "Out_1a0.pcm"},
        {0x1AF, StreamKind::Lpcm, "Out_1af.pcm"},
        {0x1B0, StreamKind::PrivateSubstream, "Out_1b0.mpg"},
        {0x1FF, StreamKind::PrivateSubstream, "Out_1ff.mpg"},
    };
    for (const Case& c : cases) {
        const tollvik::StreamIdentity identity = identifyKey(c.key, rules());
        EXPECT_EQ(identity.key, c.key);
        EXPECT_EQ(identity.kind, c.kind) << std::hex << c.key;
        EXPECT_EQ(identity.fileName, c.file) << std::hex << c.key;
        // An empty expected name also means not written, so the flag and the name cannot disagree.
        EXPECT_EQ(identity.written(), *c.file != '\0') << std::hex << c.key;
        EXPECT_FALSE(identity.fromTables);
    }
}

TEST(StreamIdentity, TheJobsChoicesDecideWavSubPicturesAndVideo) {
    // All three switches are set at once, and each must touch only its own range.
    KeyRules r = rules();
    r.wav = true;
    r.subPictures = true;
    r.videoDisabled = true;
    EXPECT_EQ(identifyKey(0x1A3, r).fileName, "Out_1a3.wav");
    EXPECT_EQ(identifyKey(0x1A3, r).writer, StreamWriter::DvdWav);
    EXPECT_EQ(identifyKey(0x120, r).fileName, "Out_120.sub");
    EXPECT_EQ(identifyKey(0x120, r).writer, StreamWriter::VobSub);
    EXPECT_EQ(identifyKey(0x11F, r).writer, StreamWriter::None) << "only 0x20-0x3F are sub-pictures";
    // videoOff tells a stream the job switched off from one that is not written anyway: both 0xE0
    // and 0xE1 go unwritten here, but only 0xE0 sets it.
    const tollvik::StreamIdentity video = identifyKey(0xE0, r);
    EXPECT_FALSE(video.written());
    EXPECT_TRUE(video.videoOff);
    EXPECT_FALSE(identifyKey(0xE1, r).videoOff) << "only the written video stream is switched off";
}

// The same number means something else here: 0x180 is AC-3 in the edge table, but as a PID it is
// Other and gets no file.
TEST(StreamIdentity, TransportStreamPidsHaveNoSubstreams) {
    KeyRules r = rules();
    r.transportStream = true;
    EXPECT_EQ(identifyKey(0x0BD, r).fileName, "Out_bd.mpg");
    EXPECT_EQ(identifyKey(0x180, r).kind, StreamKind::Other);
    EXPECT_FALSE(identifyKey(0x180, r).written());
    EXPECT_FALSE(identifyKey(0x1A0, r).written());
}

TEST(StreamIdentity, KeysPrintInLowercaseHexWithAtLeastTwoDigits) {
    EXPECT_EQ(tollvik::keyFileName("Out", 0x05, "mpg"), "Out_05.mpg");
    EXPECT_EQ(tollvik::keyFileName("Out", 0x1A0, "pcm"), "Out_1a0.pcm");
    // A long base name must come through whole, with the key and extension still behind it.
    const std::string longest(255, 'a');
    EXPECT_EQ(tollvik::keyFileName(longest, 0x1A0, "pcm"), longest + "_1a0.pcm");
}
