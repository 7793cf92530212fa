// The stream kinds, row by row: each stream_type with the descriptors and the
// packet form that make it one kind or another.
#include "ts/stream_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tollvik::Descriptor;
using tollvik::TableCodec;

// The payload is a single zero byte, so rows built with this helper test the tag alone. Rows whose
// payload matters, such as those for 0x7F, spell out the Descriptor instead.
Descriptor tag(std::uint8_t t) { return {t, {0x00}}; }
// Copies exactly four characters and leaves out the terminating zero, so id must point to at least
// four. "AC-3" becomes the payload 41 43 2D 33 under tag 0x05.
Descriptor registration(const char* id) { return {0x05, std::vector<std::uint8_t>(id, id + 4)}; }

// The rows fill this by position, so a change in the order of the fields must be carried through
// the whole table.
struct Case {
    std::uint8_t stream_type;
    std::vector<Descriptor> ES_info;
    // Can change the answer for the same type: 0x80 is BluRayLpcm when true and Unknown when
    // false, while 0x82 is Dts either way.
    bool m2ts;
    TableCodec kind;
    // Null does not imply an Unknown kind: Ac4, DvbSubtitles and Teletext are recognised and still
    // have no extension.
    const char* extension;  // nullptr: not written
};

TEST(StreamKinds, ByStreamTypeDescriptorsAndPacketForm) {
    // Descriptors settle the kind for type 0x06, and a language descriptor (0x0A) ahead of the
    // telling one must not hide it. For 0x7F the first payload byte counts: {0x15, 0x80} is Ac4,
    // but {0x06, 0x15} is Unknown although 0x15 follows.
    const Case cases[] = {
        {0x01, {}, false, TableCodec::Mpeg12Video, "m2v"},
        {0x02, {}, true, TableCodec::Mpeg12Video, "m2v"},
        {0x03, {}, false, TableCodec::MpegAudio, "m2a"},
        {0x04, {tag(0x0A)}, false, TableCodec::MpegAudio, "m2a"},
        {0x0F, {tag(0x7C)}, false, TableCodec::AacAdts, "aac"},
        {0x11, {}, false, TableCodec::AacLatm, "latm"},
        {0x1B, {}, false, TableCodec::H264, "h264"},
        {0x1B, {}, true, TableCodec::H264, "h264"},
        {0x24, {}, false, TableCodec::Hevc, "hevc"},
        {0x81, {}, false, TableCodec::Ac3, "ac3"},
        {0x81, {}, true, TableCodec::Ac3, "ac3"},
        {0x87, {}, false, TableCodec::Eac3, "eac3"},
        {0x84, {}, true, TableCodec::Eac3, "eac3"},
        {0x84, {}, false, TableCodec::Unknown, nullptr},
        {0xA1, {}, true, TableCodec::Eac3, "eac3"},
        {0x82, {}, true, TableCodec::Dts, "dts"},
        {0x82, {}, false, TableCodec::Dts, "dts"},  // as ffmpeg writes DTS in a plain transport stream
        {0x85, {}, true, TableCodec::Dts, "dts"},
        {0x86, {}, true, TableCodec::Dts, "dts"},
        {0x86, {}, false, TableCodec::Unknown, nullptr},  // SCTE-35 outside Blu-ray
        {0x80, {}, true, TableCodec::BluRayLpcm, "wav"},
        {0x80, {}, false, TableCodec::Unknown, nullptr},
        {0x90, {}, true, TableCodec::Pgs, "sup"},
        {0x90, {}, false, TableCodec::Pgs, "sup"},
        {0x06, {tag(0x0A), tag(0x6A)}, false, TableCodec::Ac3, "ac3"},
        {0x06, {tag(0x7A)}, false, TableCodec::Eac3, "eac3"},
        {0x06, {tag(0x7B)}, false, TableCodec::Dts, "dts"},
        // The DVB extension descriptor 0x7F: DTS-HD (extension 0x0E), AC-4 (0x15,
        // reported only); another extension is neither.
        {0x06, {Descriptor{0x7F, {0x0E, 0x80}}}, false, TableCodec::Dts, "dts"},
        {0x06, {Descriptor{0x7F, {0x15, 0x80}}}, false, TableCodec::Ac4, nullptr},
        {0x06, {Descriptor{0x7F, {0x06, 0x15}}}, false, TableCodec::Unknown, nullptr},
        {0x06, {registration("BSSD")}, false, TableCodec::Smpte302m, "wav"},
        {0x06, {registration("BSSD")}, true, TableCodec::Smpte302m, "wav"},
        {0x06, {registration("AC-3")}, false, TableCodec::Ac3, "ac3"},
        {0x06, {registration("EAC3")}, false, TableCodec::Eac3, "eac3"},
        {0x06, {registration("DTS1")}, false, TableCodec::Dts, "dts"},
        {0x06, {registration("DTS3")}, true, TableCodec::Dts, "dts"},
        {0x06, {registration("Opus")}, false, TableCodec::Unknown, nullptr},
        {0x06, {tag(0x59)}, false, TableCodec::DvbSubtitles, nullptr},
        {0x06, {tag(0x0A), tag(0x56)}, false, TableCodec::Teletext, nullptr},
        {0x06, {}, false, TableCodec::Unknown, nullptr},
        {0x06, {tag(0x7C)}, false, TableCodec::Unknown, nullptr},
        {0x1B,
         {tag(0x6A)},
         false,
         TableCodec::H264,
         "h264"},                                     // the type decides where it is not private data
        {0x83, {}, true, TableCodec::TrueHd, "thd"},  // its AC-3 core goes to a file of its own
        {0x83, {}, false, TableCodec::Unknown, nullptr},
        {0x00, {}, false, TableCodec::Unknown, nullptr},
        {0xFF, {}, true, TableCodec::Unknown, nullptr},
    };
    for (const Case& c : cases) {
        // The type is widened to int because a uint8_t would print as a character. std::hex stays
        // in force on the stream, hence std::dec before the descriptor count.
        SCOPED_TRACE(testing::Message() << "stream_type 0x" << std::hex << int{c.stream_type} << " m2ts "
                                        << c.m2ts << " descriptors " << std::dec << c.ES_info.size());
        const tollvik::StreamClass got = tollvik::classifyStream(c.stream_type, c.ES_info, c.m2ts);
        EXPECT_EQ(got.kind, c.kind);
        // A row without an extension demands a null pointer, so an empty string would fail.
        // Otherwise the characters are compared, not the addresses.
        if (c.extension == nullptr)
            EXPECT_EQ(got.extension, nullptr);
        else
            EXPECT_STREQ(got.extension, c.extension);
        // Unknown rows need a label too, and strlen requires it to be non-null.
        EXPECT_GT(std::strlen(got.label), 0u);
    }
}

// A TrueHD PID's AC-3 core: a stream of its own, written beside the TrueHD
// file when that is written, named by the PID.
TEST(StreamKinds, ATrueHdPidHasItsAc3CoreBesideIt) {
    tollvik::PmtStream entry;
    entry.stream_type = 0x83;
    entry.elementary_PID = 0x1100;
    // Only chosen differs between the passes, so any change in the file names comes from it.
    for (const bool chosen : {true, false}) {
        SCOPED_TRACE(chosen ? "chosen" : "another program");
        tollvik::PmtRowRules rules;
        rules.baseName = "out/disc";
        // In the table above, 0x83 is TrueHd only with the m2ts form.
        rules.hdmv = true;
        rules.chosen = chosen;
        rules.program = 1;
        const tollvik::StreamIdentity thd = tollvik::identifyPmtStream(entry, rules);
        EXPECT_EQ(thd.hint, tollvik::FormatHint::TrueHd);
        // The core is derived from the TrueHD identity, not from the PMT entry, so that identity
        // has to be made first.
        const tollvik::StreamIdentity core = tollvik::identifyAc3Core(thd, rules.baseName);
        EXPECT_NE(core.key, thd.key);
        // The keys must differ, yet the core's low 16 bits still hold the PID, so whatever sets it
        // apart cannot disturb them.
        EXPECT_EQ(core.key & 0xFFFF, 0x1100u);
        EXPECT_EQ(core.kind, tollvik::StreamKind::Ac3);
        // The core keeps the type of the PID that carries it, so its Ac3 kind cannot be read back
        // from streamType.
        EXPECT_EQ(core.transport.streamType, 0x83);
        // The name is the base, an underscore, the PID in hex and the extension: 0x1100 gives
        // "_1100". A stream that is not chosen keeps its identity but has an empty name.
        EXPECT_EQ(thd.fileName, chosen ? "out/disc_1100.thd" : "");
        EXPECT_EQ(core.fileName, chosen ? "out/disc_1100.ac3" : "");
        EXPECT_EQ(core.written(), chosen);
    }
}

}  // namespace
