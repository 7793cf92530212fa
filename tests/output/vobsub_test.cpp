// Sub-pictures as VobSub pairs: the bytes of a .sub pack, the IFO palette,
// the .idx text, and a walk with sub-pictures on.
#include "output/vobsub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "byte_difference.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"
#include "reference_reader.h"
#include "run_helpers.h"

namespace {

using fixtures::Bytes;
using fixtures::operator+;
using tollvik::VobSubPalette;

// Trims the fixed buffer to the length the builder returns. 64 bytes leave room to spare: the
// longest header these tests meet is 29 bytes with a PTS plus 5 of stuffing, 34 in all.
Bytes header(std::uint64_t scr, bool hasPts, std::uint64_t pts, std::size_t payloadBytes) {
    std::uint8_t out[64];
    const std::size_t n = tollvik::buildVobSubPackHeader(out, scr, hasPts, pts, payloadBytes);
    return Bytes(out, out + n);
}

// One pack of a .sub as a reader of the format sees it.
struct Pack {
    // Tells a pack without a PTS from one whose PTS is 0: readPacks sets pts to 0 in both cases.
    bool hasPts = false;
    std::uint64_t pts = 0;
    std::uint8_t substreamId = 0;
    // The bytes after the substream id, so that the payloads of successive packs join up into the
    // unit again.
    Bytes payload;
};

// The MPEG-2 PES header a .sub's packet has: '10', not scrambled, original,
// and no flag but PTS_DTS_flags, '10' or '00'.
bool vobSubPesFlags(const reference::PesPacket& pes) {
    // ptsDtsFlags holds the two bits as a number: 2 is '10' (PTS only) and 0 is '00'. A value of
    // 3, PTS and DTS, is refused.
    return pes.scramblingControl == 0 && !pes.priority && !pes.dataAlignment && !pes.copyright &&
           pes.original && (pes.ptsDtsFlags == 2 || pes.ptsDtsFlags == 0) && !pes.escrFlag &&
           !pes.esRateFlag && !pes.trickModeFlag && !pes.additionalCopyInfoFlag && !pes.crcFlag &&
           !pes.extensionFlag;
}

// What is wrong with one pack of a .sub, or an empty text.
std::string packFault(const reference::Pack& pack) {
    // The first fault found is the one reported, and the order matters: the later checks look into
    // packets[0] and rely on the earlier ones having returned.
    if (pack.offset % 2048 != 0 || pack.bytes.size() != 2048) return "a pack that is not 2048 bytes";
    // '01' and the marker bit after SCR_base[32..30].
    if (!pack.mpeg2 || (pack.header[4] & 0xC4) != 0x44 || pack.stuffingLength != 0 || pack.systemHeader)
        return "no MPEG-2 pack header without stuffing";
    // The test for an empty list has to come first, since the rest of the condition reads
    // packets[0].
    if (pack.packets.empty() || pack.packets[0].streamId != 0xBD || !vobSubPesFlags(pack.packets[0]))
        return "no private stream 1 packet";
    // readPacks dereferences substreamId without a test of its own, so a pack lacking one must be
    // turned away here.
    if (!pack.packets[0].substreamId)
        return "packet length " + std::to_string(pack.packets[0].packetLength) + " does not fit";
    // One packet alone is right when payload or stuffing reaches the end of the pack; a second one
    // may only be padding, stream id 0xBE.
    if (pack.packets.size() > 2 || (pack.packets.size() == 2 && pack.packets[1].streamId != 0xBE))
        return "no padding packet to the end of the pack";
    return {};
}

// Splits a .sub into its 2048-byte packs, checking each field a reader relies
// on: the 14-byte pack header, one private-stream-1 packet with flag bytes
// 0x81 and PTS only, stuffing 0xFF (the reference reader's own check), then a
// padding packet (or nothing) that ends the pack exactly.
std::vector<Pack> readPacks(const Bytes& sub, std::string& error) {
    // `error` is read as well as written and is not cleared here. A caller that passes in a text
    // from an earlier call gets no packs back and keeps that text, so several calls can share one
    // check at the end.
    std::vector<Pack> packs;
    if (sub.size() % 2048 != 0) error = "size " + std::to_string(sub.size()) + " is no whole number of packs";
    const reference::ReadEnd end = reference::forEachPack(
        sub,
        [&](const reference::Pack& pack) {
            // After the first fault the remaining packs are skipped, so the result holds just the
            // packs before it and the message names the earliest offset.
            if (!error.empty()) return;
            error = packFault(pack);
            if (!error.empty()) {
                error = "pack at " + std::to_string(pack.offset) + ": " + error;
                return;
            }
            // packFault returned an empty text, so packets[0] exists and its substreamId has a
            // value.
            const reference::PesPacket& pes = pack.packets[0];
            packs.push_back({.hasPts = pes.pts.has_value(),
                             .pts = pes.pts.value_or(0),
                             .substreamId = *pes.substreamId,
                             .payload = Bytes(pes.payload.begin() + 1, pes.payload.end())});
        },
        {.substreams = true});
    // The reader's own complaint counts only when no pack was at fault, so it cannot hide the more
    // exact message.
    if (error.empty()) error = end.error;
    return packs;
}

// --- the pack ---------------------------------------------------------------

TEST(VobSubPack, HeaderBytesAreThoseOfMkvextractsSubFiles) {
    // The first pack of the .sub that mkvextract writes for a sub-picture at
    // PTS 93600 whose 1186 bytes take one pack: pack header with SCR 93600 and
    // mux rate 25200, PES header with the PTS, substream id 0x20, and a
    // padding packet of 827 bytes.
    const Bytes expected = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x17, 0x6D, 0x04, 0x01,
                            0x01, 0x89, 0xC3, 0xF8, 0x00, 0x00, 0x01, 0xBD, 0x04, 0xAB,
                            0x81, 0x80, 0x05, 0x21, 0x00, 0x05, 0xDB, 0x41, 0x20};
    // The packet length 0x04AB is 1195: 3 bytes of flags and header length, 5 of PTS, 1 of
    // substream id and 1186 of payload. A match gives an empty text, and otherwise the text
    // becomes the failure message.
    EXPECT_EQ(fixtures::describeDifference(expected, header(93600, true, 93600, 1186)), "");
    const Bytes padding = tollvik::vobSubPackPadding(expected.size(), 1186);
    // 2048 - 29 - 1186 = 833 bytes are left: 6 of start code and length, then 827 (0x033B) of
    // filling.
    ASSERT_EQ(padding.size(), 833u);
    EXPECT_EQ(Bytes(padding.begin(), padding.begin() + 6), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x03, 0x3B}));
    EXPECT_EQ(padding.back(), 0xFF);
}

// The fields split the 33 bits into groups of 3, 15 and 15 with a marker bit after each, so a
// shift done in 32 bits would lose the top bit. All ones shows a lost bit, and a sparse value
// shows a misplaced one.
TEST(VobSubPack, AllThirtyThreeBitsOfTheTimestampsAreKept) {
    const Bytes bytes = header(0x1FFFFFFFF, true, 0x1FFFFFFFF, 10);
    // SCR base all ones with its markers, extension 0.
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 10), (Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFC, 0x01}));
    // The PTS starts at byte 23, after 14 bytes of pack header and 9 of PES header. Its first byte
    // is '0010', the three top bits and a marker: 0010 111 1 is 0x2F.
    EXPECT_EQ(Bytes(bytes.begin() + 23, bytes.begin() + 28), (Bytes{0x2F, 0xFF, 0xFF, 0xFF, 0xFF}));
    // PTS 2^32 + 1: only the top bit and the lowest.
    const Bytes top = header(0, true, 0x100000001, 10);
    // Bits 32..30 are 100, which gives 0010 100 1 = 0x29. The lowest bit sits just above the last
    // marker and gives 0x03; the 0x01 in the middle is a marker alone.
    EXPECT_EQ(Bytes(top.begin() + 23, top.begin() + 28), (Bytes{0x29, 0x00, 0x01, 0x00, 0x03}));
}

TEST(VobSubPack, EveryPayloadSizeFillsExactlyOnePack) {
    // Full, a padding packet of length 0, and the sizes that leave 1 to 5
    // bytes over, too few for a padding packet: they go into the PES header.
    struct Case {
        // Whether the pack carries a PTS, which costs 5 bytes of its room.
        bool hasPts;
        std::size_t payload;
        std::size_t stuffing;  // in the PES header
        // Whether bytes are left after the payload for a separate padding packet, which needs at
        // least 6.
        bool padded;
    };
    // 2019 bytes with a PTS and 2024 without. The terms below are the pack header, the PES header
    // (9 bytes, or 14 with the PTS) and the substream id.
    const std::size_t withPts = tollvik::vobSubPackCapacity(true);
    const std::size_t without = tollvik::vobSubPackCapacity(false);
    EXPECT_EQ(withPts, 2048u - 14 - 14 - 1);
    EXPECT_EQ(without, 2048u - 14 - 9 - 1);
    // The cases stand on both sides of the limit. With a PTS, 2014 bytes leave 5 over, so the
    // header grows from 29 to 34 and 34 + 2014 = 2048. With 2013 bytes 6 are left, just enough for
    // an empty padding packet, and the header stays at 29.
    const Case cases[] = {
        {true, withPts, 0, false},
        {true, withPts - 1, 1, false},
        {true, withPts - 5, 5, false},
        {true, withPts - 6, 0, true},
        {true, 1, 0, true},
        {false, without, 0, false},
        {false, without - 3, 3, false},
        {false, without - 6, 0, true},
        {false, 100, 0, true},
    };
    for (const Case& c : cases) {
        const Bytes payload = fixtures::counting(c.payload);
        // SCR and PTS differ here, so a builder that wrote one in place of the other would fail
        // the PTS check below.
        const Bytes head = header(5000, c.hasPts, 7000, c.payload);
        const Bytes pack = head + payload + [&] {
            // The padding is computed from the real header size, which already includes any
            // stuffing; with stuffing nothing is left to pad.
            const std::vector<std::uint8_t> pad = tollvik::vobSubPackPadding(head.size(), c.payload);
            return Bytes(pad.begin(), pad.end());
        }();
        std::string error;
        const std::vector<Pack> packs = readPacks(pack, error);
        SCOPED_TRACE("payload " + std::to_string(c.payload) + (c.hasPts ? " with PTS" : " without PTS"));
        EXPECT_EQ(error, "");
        // Has to stop the test on failure, because packs[0] is read below.
        ASSERT_EQ(packs.size(), 1u);
        EXPECT_EQ(packs[0].hasPts, c.hasPts);
        if (c.hasPts) {
            EXPECT_EQ(packs[0].pts, 7000u);
        }
        EXPECT_EQ(packs[0].substreamId, 0x20);
        EXPECT_EQ(packs[0].payload, payload);
        // Byte 22 is the ninth of the PES header: 14 + 8. The length it holds counts the PTS and
        // the stuffing, e.g. 5 + 5 = 10 for a payload 5 bytes short of full.
        EXPECT_EQ(static_cast<std::size_t>(head[22]), (c.hasPts ? 5u : 0u) + c.stuffing)
            << "PES_header_data_length";
        EXPECT_EQ(head.size() + c.payload < 2048, c.padded);
    }
}

// --- the palette ------------------------------------------------------------

std::uint32_t channelDistance(std::uint32_t a, std::uint32_t b) {
    // Takes the largest difference among the three 8-bit channels, not their sum: 0xC04020 against
    // 0xC24120 gives 2. Bits above the 24 of the colour are not compared.
    std::uint32_t worst = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        // The channels are made signed and the smaller is taken from the larger, so the difference
        // cannot wrap below zero.
        const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
        worst = std::max(worst, static_cast<std::uint32_t>(x > y ? x - y : y - x));
    }
    return worst;
}

// dvdauthor's conversions of RGB palettes (-p FILE.rgb) to the Y, Cr, Cb it
// stores in the IFO.
struct Conversion {
    // The colour as 0xRRGGBB, red in the highest of the three bytes.
    std::uint32_t rgb;
    // In the order in which an IFO entry stores them, Cr before Cb, which is also the argument
    // order of rgbFromYCrCb.
    std::uint8_t y, cr, cb;
};
constexpr Conversion kDvdauthorConversions[] = {
    {0x000000, 0x10, 0x80, 0x80}, {0xFFFFFF, 0xEB, 0x80, 0x80}, {0xFF0000, 0x52, 0xF0, 0x5A},
    {0x00FF00, 0x91, 0x22, 0x36}, {0x0000FF, 0x29, 0x6E, 0xF0}, {0xFFFF00, 0xD2, 0x92, 0x10},
    {0x808080, 0x7E, 0x80, 0x80}, {0xC04020, 0x65, 0xBA, 0x5F}, {0x7F007F, 0x3D, 0xAF, 0xA5},
};

TEST(VobSubPalette, YCrCbEntriesComeBackAsTheRgbTheyWereMadeFrom) {
    // A tolerance of 2 per channel is needed: Y runs only from 0x10 to 0xEB, fewer steps than the
    // 256 of a channel, so rounding loses some of the RGB value.
    for (const Conversion& c : kDvdauthorConversions)
        EXPECT_LE(channelDistance(tollvik::rgbFromYCrCb(c.y, c.cr, c.cb), c.rgb), 2u) << std::hex << c.rgb;
    // Black and white are the two ends of the Y range and must come back exactly.
    EXPECT_EQ(tollvik::rgbFromYCrCb(0x10, 0x80, 0x80), 0x000000u);
    EXPECT_EQ(tollvik::rgbFromYCrCb(0xEB, 0x80, 0x80), 0xFFFFFFu);
    // The shift leaves red and whatever lies above it, so this also fails if an unclamped channel
    // spills over bit 23.
    EXPECT_EQ(tollvik::rgbFromYCrCb(0xFF, 0xFF, 0xFF) >> 16, 0xFFu) << "held to 255";
    EXPECT_EQ(tollvik::rgbFromYCrCb(0x00, 0x00, 0x00) & 0xFF, 0x00u) << "held to 0";
}

// A VTS IFO as far as the palette: identifier, VTS_PGCIT at sector 2, its
// first PGC 0x10 bytes in, the entries at 0xA4 of the PGC.
Bytes vtsIfo(const std::vector<Conversion>& entries, std::uint8_t pgcCount = 1) {
    // 0x1000 is sector 2 of 2048 bytes, and 64 bytes are 16 entries of 4. The last 16 bytes lie
    // behind the palette, so the palette ends at ifo.size() - 16; the test with cut files relies
    // on this.
    Bytes ifo(0x1000 + 0x10 + 0xA4 + 64 + 16, 0);
    const std::string id = "DVDVIDEO-VTS";
    std::copy(id.begin(), id.end(), ifo.begin());
    // Only the low byte of each big-endian number is set here and below, as the rest of the file
    // is already zero. This is a sector number: 2 * 2048 = 0x1000.
    ifo[0xCF] = 2;
    // The number of program chains; with 0 the palette bytes are still in place, but nothing in
    // the table refers to them.
    ifo[0x1001] = pgcCount;
    ifo[0x1008] = 0x81;  // entry PGC, title 1
    // The offset of the chain counts from the start of the table, so the chain lies at 0x1000 +
    // 0x10 = 0x1010.
    ifo[0x100F] = 0x10;
    // Entries past the sixteenth are dropped, as they would run over the end of the palette.
    // Entries not given stay all zero.
    for (std::size_t i = 0; i < entries.size() && i < 16; ++i) {
        std::uint8_t* entry = ifo.data() + 0x1010 + 0xA4 + 4 * i;
        // Byte 0 of an entry is left at zero; the colour takes bytes 1 to 3.
        entry[1] = entries[i].y;
        entry[2] = entries[i].cr;
        entry[3] = entries[i].cb;
    }
    return ifo;
}

TEST(VobSubPalette, ReadFromTheFirstProgramChainOfTheIfo) {
    const std::vector<Conversion> entries(std::begin(kDvdauthorConversions), std::end(kDvdauthorConversions));
    VobSubPalette palette{};
    const Bytes ifo = vtsIfo(entries);
    ASSERT_TRUE(tollvik::paletteFromVtsIfo(ifo.data(), ifo.size(), palette));
    // Covers just the entries the table supplies; the others of the sixteen were made from zero
    // bytes and are not compared.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_LE(channelDistance(palette[i], entries[i].rgb), 2u) << "entry " << i;

    // Not a VTS IFO, a title set without program chains, and files cut short.
    Bytes vmg = ifo;
    // One changed letter in the identifier is enough for refusal, though everything after it is
    // still a well-formed title set.
    vmg[9] = 'M';  // DVDVIDEO-VMG
    Bytes noPgc = vtsIfo(entries, 0);
    Bytes farPgcit = ifo;
    // Sector 9 begins at 0x4800, far beyond the end of this file of 0x1104 bytes, so following the
    // pointer unchecked would read outside the buffer.
    farPgcit[0xCF] = 9;
    for (const Bytes* bad : {&vmg, &noPgc, &farPgcit})
        EXPECT_FALSE(tollvik::paletteFromVtsIfo(bad->data(), bad->size(), palette));
    // The cuts fall at nothing at all, just after the sector number at 0xCF, just before the
    // program chain, and one byte short of the end of the palette.
    for (std::size_t size : {std::size_t{0}, std::size_t{0xD0}, std::size_t{0x1010}, ifo.size() - 16 - 1})
        EXPECT_FALSE(tollvik::paletteFromVtsIfo(ifo.data(), size, palette)) << "cut to " << size;
}

// The candidates keep the directory and the title set number and put 0 in place of the VOB's part
// number. Within each case the IFO comes before its backup.
TEST(VobSubPalette, TheIfoBesideATitleSetVobOrItsBackup) {
    using Candidates = std::vector<std::string>;
    // The VOB's own case first, then the other.
    EXPECT_EQ(tollvik::vtsIfoCandidates("/d/VIDEO_TS/VTS_03_2.VOB"),
              (Candidates{"/d/VIDEO_TS/VTS_03_0.IFO", "/d/VIDEO_TS/VTS_03_0.BUP", "/d/VIDEO_TS/vts_03_0.ifo",
                          "/d/VIDEO_TS/vts_03_0.bup"}));
    EXPECT_EQ(tollvik::vtsIfoCandidates("vts_01_1.vob"),
              (Candidates{"vts_01_0.ifo", "vts_01_0.bup", "VTS_01_0.IFO", "VTS_01_0.BUP"}));
    // The name must fit as a whole: a further suffix, a one-digit title set, letters for the
    // number or the menu's VOB give no candidates.
    for (const char* other :
         {"in.vob", "VTS_01_1.VOB.part", "VTS_1_1.VOB", "VIDEO_TS.VOB", "VTS_AB_1.VOB", ""})
        EXPECT_TRUE(tollvik::vtsIfoCandidates(other).empty()) << other;

    fixtures::TempDir dir;
    // The VOB itself is never written: the palette is looked up from its name alone.
    const std::string vob = dir.file("VTS_01_1.VOB");
    VobSubPalette palette{};
    EXPECT_FALSE(tollvik::readVtsPalette(vob, palette)) << "no IFO";
    {
        // A lower-case IFO beside an upper-case VOB, as a copy may have it.
        fixtures::TempDir mixed;
        fixtures::writeFile(mixed.file("vts_01_0.ifo"), vtsIfo({{0xFFFFFF, 0xEB, 0x80, 0x80}}));
        std::string from;
        // The optional third argument receives the name of the file the palette was taken from.
        ASSERT_TRUE(tollvik::readVtsPalette(mixed.file("VTS_01_1.VOB"), palette, &from));
        // Compared without case: a file system that ignores case names it as asked.
        std::string folded = from;
        // tolower is defined only for values of unsigned char and EOF, and a plain char in a path
        // may be negative.
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // 12 is the length of the bare file name; the temporary directory before it is cut away.
        EXPECT_EQ(folded.substr(folded.size() - 12), "vts_01_0.ifo");
    }
    // From here on the steps build on each other in one directory. The backup holds white and the
    // IFO red, so the first entry tells which of the two was read.
    fixtures::writeFile(dir.file("VTS_01_0.BUP"), vtsIfo({{0xFFFFFF, 0xEB, 0x80, 0x80}}));
    ASSERT_TRUE(tollvik::readVtsPalette(vob, palette)) << "the backup when the IFO is missing";
    EXPECT_EQ(palette[0], 0xFFFFFFu);
    fixtures::writeFile(dir.file("VTS_01_0.IFO"), vtsIfo({{0xFF0000, 0x52, 0xF0, 0x5A}}));
    ASSERT_TRUE(tollvik::readVtsPalette(vob, palette));
    EXPECT_LE(channelDistance(palette[0], 0xFF0000), 2u) << "the IFO first";
    // 100 zero bytes have no identifier. The palette still holds red from the step before, so
    // white can only come from a new read of the backup.
    fixtures::writeFile(dir.file("VTS_01_0.IFO"), Bytes(100, 0));
    ASSERT_TRUE(tollvik::readVtsPalette(vob, palette));
    EXPECT_EQ(palette[0], 0xFFFFFFu) << "the backup when the IFO is damaged";
}

// --- the index --------------------------------------------------------------

TEST(VobSubIndex, FrameSizeFromTheFirstWholeSequenceHeader) {
    std::uint32_t width = 0, height = 0;
    // 720 = 0x2D0, 576 = 0x240, then aspect ratio and frame rate.
    const Bytes pal = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33};
    // The scan has to step over the start code 00 00 01 00 in front and find the 00 00 01 B3 that
    // follows directly. The two 12-bit sizes share the middle byte: 2D 0|2 40.
    ASSERT_TRUE(tollvik::findSequenceHeaderSize(pal.data(), pal.size(), width, height));
    EXPECT_EQ(width, 720u);
    EXPECT_EQ(height, 576u);
    const Bytes cif = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20};
    ASSERT_TRUE(tollvik::findSequenceHeaderSize(cif.data(), cif.size(), width, height));
    EXPECT_EQ(width, 352u);
    EXPECT_EQ(height, 288u);
    // Without its last byte the height lacks its low 8 bits, and a half-read size must not be
    // reported.
    EXPECT_FALSE(tollvik::findSequenceHeaderSize(cif.data(), cif.size() - 1, width, height)) << "cut off";
    // The same size bytes after another start code, B8, must not be taken for a frame size.
    const Bytes gop = {0x00, 0x00, 0x01, 0xB8, 0x2D, 0x02, 0x40};
    EXPECT_FALSE(tollvik::findSequenceHeaderSize(gop.data(), gop.size(), width, height));
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line ends, and a newline at the end of the text adds no empty line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines that are not comments or blank: what a reader acts on.
std::vector<std::string> settingsOf(const std::string& text) {
    std::vector<std::string> settings;
    // The test for an empty line comes first, because line[0] is looked at after it.
    for (const std::string& line : linesOf(text))
        if (!line.empty() && line[0] != '#') settings.push_back(line);
    return settings;
}

TEST(VobSubIndex, TextHasTheHeaderSettingsAndOneLinePerUnit) {
    tollvik::VobSubIndex index;
    // Times are written relative to this base, at 90 clock ticks to the millisecond: 45000 ticks
    // make 500 ms.
    const std::uint64_t base = 48600;  // 0.54 s, as dvdauthor starts a title
    index.addUnit(0x0, base + 45000);
    index.addUnit(0x1800, base + 184500);               // 2.05 s: 2050 ms
    // 3723456 ms is 1 h 2 min 3.456 s, so every field of the time is in use. 44 ticks are less
    // than half a millisecond and are dropped; the 45 in the next line are half of one and count
    // as a whole.
    index.addUnit(0x2000, base + 90 * (3723456) + 44);  // rounds down
    index.addUnit(0xABCDE800, base + 90 * 1000 + 45);   // rounds up
    // The position needs more than 32 bits and fills all nine hex digits; smaller ones are padded
    // with zeros on the left.
    index.addUnit(0x123456000, base - 9000);            // before the video: 0
    VobSubPalette palette = tollvik::kDefaultVobSubPalette;
    // The changed entries show that the given palette is written, in lower case and with leading
    // zeros kept, as in 010203.
    palette[1] = 0xABCDEF;
    palette[15] = 0x010203;
    const std::string text = index.text(704, 480, palette, base);
    // Checked by itself, since settingsOf drops it with the other comment lines.
    EXPECT_EQ(linesOf(text).front(), "# VobSub index file, v7 (do not modify this line!)");
    const std::vector<std::string> settings = settingsOf(text);
    const std::vector<std::string> expected = {
        "size: 704x480",
        "org: 0, 0",
        "scale: 100%, 100%",
        "alpha: 100%",
        "smooth: OFF",
        "fadein/out: 50, 50",
        "align: OFF at LEFT TOP",
        "time offset: 0",
        "forced subs: OFF",
        "palette: 000000, abcdef, 808080, 404040, c0c0c0, ff0000, 00ff00, 0000ff, ffff00, ff00ff, 00ffff, "
        "800000, 008000, 000080, 808000, 010203",
        "custom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000",
        "langidx: 0",
        "id: xx, index: 0",
        "timestamp: 00:00:00:500, filepos: 000000000",
        "timestamp: 00:00:02:050, filepos: 000001800",
        "timestamp: 01:02:03:456, filepos: 000002000",
        "timestamp: 00:00:01:001, filepos: 0abcde800",
        "timestamp: 00:00:00:000, filepos: 123456000",
    };
    // Compares the whole list, so a setting too many or out of order fails too. The unit lines
    // stay in the order they were added, not sorted by time.
    EXPECT_EQ(settings, expected);
}

TEST(VobSubIndex, TimesCountAcrossTheWrapOfThe33BitClock) {
    const std::uint64_t wrap = std::uint64_t{1} << 33;
    // Modulo 2^33 the distance is 1800 ticks, which is 20 ms.
    EXPECT_EQ(tollvik::vobSubMilliseconds(900, wrap - 900), 20u) << "a PTS that wrapped after the base";
    // Taken forwards this distance would be nearly the whole 33-bit range; it has to be read as
    // 1800 ticks before the base, and a negative time becomes 0.
    EXPECT_EQ(tollvik::vobSubMilliseconds(wrap - 900, 900), 0u) << "before the base, across the wrap";
    EXPECT_EQ(tollvik::vobSubMilliseconds(1000, 1000), 0u);
    EXPECT_EQ(tollvik::vobSubMilliseconds(1044, 1000), 0u);
    EXPECT_EQ(tollvik::vobSubMilliseconds(1045, 1000), 1u);
}

// --- a walk with sub-pictures on --------------------------------------------

fixtures::Mpeg2Pes pes(std::uint8_t streamId, bool hasPts, std::uint64_t pts, Bytes payload) {
    // In the packet description `pts` is the flag and `ptsValue` the time. Nothing is encoded
    // until build() is called on the result.
    return {.streamId = streamId, .pts = hasPts, .ptsValue = pts, .payload = std::move(payload)};
}

// One second on the 90 kHz clock; the offsets added to it below are in the same ticks.
constexpr std::uint64_t kVideoPts = 90000;

// Sub-picture stream 0x21 with a unit of 3000 bytes in one packet (two packs)
// and 500 bytes more in a packet without a PTS, then a unit at 4.5 s; 0x22
// with one unit that comes before the first video packet in the file but
// after it in time; 0x23 with one unit 0.1 s before the video.
struct SubPictureSource {
    Bytes input;
    // What the .m2v should hold: the payloads of both video packets joined.
    Bytes video;
    // The units without the substream id byte that precedes them in each packet of the source.
    Bytes unit21a, unit21b, unit22, unit23;
};

SubPictureSource subPictureSource() {
    SubPictureSource s;
    // The sequence header in front is where the index gets its frame size: 0x160 by 0x120.
    s.video = Bytes{0x00, 0x00, 0x01, 0xB3, 0x16, 0x01, 0x20, 0x33} + fixtures::counting(600);  // 352x288
    s.unit21a = fixtures::counting(3000, 3);
    s.unit21b = fixtures::counting(700, 5);
    s.unit22 = fixtures::counting(40, 9);
    s.unit23 = fixtures::counting(20, 11);
    // The split at 2500 makes the first packet too big for one pack: 2019 bytes go with the PTS
    // and 481 into a second pack. The other 500 come in a packet without a PTS, which must
    // continue the unit and not open a new index entry.
    const Bytes more(s.unit21a.begin() + 2500, s.unit21a.end());
    const Bytes first(s.unit21a.begin(), s.unit21a.begin() + 2500);
    s.input = fixtures::mpeg2Pack() + pes(0xBD, true, kVideoPts + 9000, Bytes{0x22} + s.unit22).build() +
              pes(0xE0, true, kVideoPts, s.video).build() + fixtures::mpeg2Pack() +
              pes(0xBD, true, kVideoPts + 45000, Bytes{0x21} + first).build() +
              pes(0xBD, false, 0, Bytes{0x21} + more).build() +
              pes(0xBD, true, kVideoPts - 9000, Bytes{0x23} + s.unit23).build() + fixtures::mpeg2Pack() +
              pes(0xE0, true, kVideoPts + 3600, fixtures::counting(10)).build() +
              pes(0xBD, true, kVideoPts + 405000, Bytes{0x21} + s.unit21b).build() + fixtures::endCode();
    // Must come after the input is built: the first video packet carries s.video as it was, and
    // these 10 bytes travel in the second one.
    s.video = s.video + fixtures::counting(10);
    return s;
}

fixtures::JobRun runSubs(const std::string& input, const std::string& base, bool subtitles) {
    tollvik::DemuxJob job;
    job.inputs = {input};
    job.baseName = base;
    job.subtitles = subtitles;
    return fixtures::runJob(job);
}

// Joins the payloads in file order. An empty list gives empty bytes, so a .sub that could not be
// read also shows up in the comparison.
Bytes payloadOf(const std::vector<Pack>& packs) {
    Bytes all;
    for (const Pack& p : packs) all = all + p.payload;
    return all;
}

TEST(VobSubWalk, EachSubPictureStreamBecomesAnIdxSubPair) {
    const SubPictureSource source = subPictureSource();
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), source.input);
    const fixtures::JobRun run = runSubs(dir.file("in.vob"), dir.file("Out"), true);
    ASSERT_EQ(run.result, 0) << tollvik::describeFailure(run.outcome.failure);

    std::vector<std::string> names;
    for (const tollvik::OutputFile& f : run.outcome.outputs) {
        names.push_back(std::filesystem::path(f.fileName).filename().string());
        // The size reported for each output has to agree with the file on disk, the indexes
        // included.
        EXPECT_EQ(f.bytes, std::filesystem::file_size(f.fileName)) << f.fileName;
    }
    // The streams stand in the order of their first packet in the source, so 0x22 precedes the
    // video. The indexes follow after all of them, in order of stream number.
    EXPECT_EQ(names, (std::vector<std::string>{"Out_122.sub", "Out_e0.m2v", "Out_121.sub", "Out_123.sub",
                                               "Out_121.idx", "Out_122.idx", "Out_123.idx"}));
    EXPECT_EQ(fixtures::describeDifference(source.video, fixtures::readFile(dir.file("Out_e0.m2v"))), "");

    std::string error;
    const std::vector<Pack> packs21 = readPacks(fixtures::readFile(dir.file("Out_121.sub")), error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(packs21.size(), 4u) << "2500 bytes take two packs, 500 and 700 one each";
    EXPECT_EQ(payloadOf(packs21), source.unit21a + source.unit21b);
    // Only the first pack made from a packet with a PTS carries one. The second pack holds the
    // rest of the 2500 bytes, and the third comes from the packet without a PTS.
    EXPECT_TRUE(packs21[0].hasPts && !packs21[1].hasPts && !packs21[2].hasPts && packs21[3].hasPts);
    EXPECT_EQ(packs21[0].pts, kVideoPts + 45000) << "the source's PTS, unchanged";
    EXPECT_EQ(packs21[3].pts, kVideoPts + 405000);
    for (const Pack& p : packs21) EXPECT_EQ(p.substreamId, 0x20) << "every pair holds one track, 0x20";
    const std::vector<std::string> idx21 = settingsOf(std::string([&] {
        const Bytes b = fixtures::readFile(dir.file("Out_121.idx"));
        return std::string(b.begin(), b.end());
    }()));
    // Guards the step back of three from the end below.
    ASSERT_GE(idx21.size(), 3u);
    EXPECT_EQ(idx21.front(), "size: 352x288");
    // The second unit starts after three packs, 3 * 2048 = 0x1800. With the id line directly
    // before the two times, no entry was made for the continuation packet.
    EXPECT_EQ(std::vector<std::string>(idx21.end() - 3, idx21.end()),
              (std::vector<std::string>{"id: xx, index: 0", "timestamp: 00:00:00:500, filepos: 000000000",
                                        "timestamp: 00:00:04:500, filepos: 000001800"}));

    // Expects at least n settings in the file; with fewer, the start of the range would lie before
    // the first line.
    auto lastLines = [&](const char* name, std::size_t n) {
        const Bytes b = fixtures::readFile(dir.file(name));
        const std::vector<std::string> lines = settingsOf(std::string(b.begin(), b.end()));
        return std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(n), lines.end());
    };
    EXPECT_EQ(lastLines("Out_122.idx", 1),
              std::vector<std::string>{"timestamp: 00:00:00:100, filepos: 000000000"})
        << "the time base is the first video PTS even when a sub-picture comes before it in the file";
    EXPECT_EQ(lastLines("Out_123.idx", 1),
              std::vector<std::string>{"timestamp: 00:00:00:000, filepos: 000000000"})
        << "a unit before the video is put at 0";
    // `error` is passed on from call to call without a reset, so the check at the end covers both
    // files.
    EXPECT_EQ(payloadOf(readPacks(fixtures::readFile(dir.file("Out_122.sub")), error)), source.unit22);
    EXPECT_EQ(payloadOf(readPacks(fixtures::readFile(dir.file("Out_123.sub")), error)), source.unit23);
    EXPECT_EQ(error, "");
}

TEST(VobSubWalk, OffWritesNoSubPicturesAndTheSameOtherFiles) {
    const SubPictureSource source = subPictureSource();
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), source.input);
    const fixtures::JobRun run = runSubs(dir.file("in.vob"), dir.file("Out"), false);
    ASSERT_EQ(run.result, 0);
    // Lists the whole directory, so a stray .sub or .idx under another name would be noticed too.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"Out_e0.m2v", "in.vob"}));
    EXPECT_EQ(fixtures::describeDifference(source.video, fixtures::readFile(dir.file("Out_e0.m2v"))), "");
}

TEST(VobSubWalk, PaletteFromTheIfoBesideTheVobAndDefaultFrameSize) {
    // No video: the time base is the first PTS of any stream.
    const Bytes input = fixtures::mpeg2Pack() + pes(0xC0, true, 1000, {0xFF, 0xFD, 0x00}).build() +
                        pes(0xBD, true, 1000 + 4500, Bytes{0x20, 1, 2, 3}).build();
    fixtures::TempDir dir;
    // The name matters here: the lookup of the IFO goes by the pattern VTS_nn_n.VOB, and a plain
    // in.vob would leave the default palette.
    fixtures::writeFile(dir.file("VTS_02_1.VOB"), input);
    fixtures::writeFile(dir.file("VTS_02_0.IFO"),
                        vtsIfo({{0xFFFFFF, 0xEB, 0x80, 0x80}, {0x000000, 0x10, 0x80, 0x80}}));
    const fixtures::JobRun run = runSubs(dir.file("VTS_02_1.VOB"), dir.file("Out"), true);
    ASSERT_EQ(run.result, 0) << tollvik::describeFailure(run.outcome.failure);
    const Bytes b = fixtures::readFile(dir.file("Out_120.idx"));
    const std::vector<std::string> settings = settingsOf(std::string(b.begin(), b.end()));
    ASSERT_FALSE(settings.empty());
    // No sequence header was seen, so the index falls back to this size.
    EXPECT_EQ(settings.front(), "size: 720x576");
    EXPECT_NE(
        std::find_if(settings.begin(), settings.end(),
                     [](const std::string& line) { return line.starts_with("palette: ffffff, 000000, "); }),
        settings.end())
        << "the IFO's first two entries, white and black";
    // 4500 ticks after the audio packet's PTS make 50 ms.
    EXPECT_EQ(settings.back(), "timestamp: 00:00:00:050, filepos: 000000000");
}

TEST(VobSubWalk, TheIdxPassesTheChecksOfEveryOutput) {
    const SubPictureSource source = subPictureSource();
    {
        // A directory where the index would go: refused, the run fails, the
        // other pairs are written.
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), source.input);
        // Puts an obstacle where one index belongs, while its .sub can still be created.
        std::filesystem::create_directory(dir.file("Out_121.idx"));
        const fixtures::JobRun run = runSubs(dir.file("in.vob"), dir.file("Out"), true);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.outcome.failure.status, tollvik::DemuxStatus::OutputIsNotRegularFile);
        EXPECT_EQ(run.outcome.failure.file, dir.file("Out_121.idx"));
        EXPECT_TRUE(std::filesystem::is_directory(dir.file("Out_121.idx")));
        // One refused index must not stop the indexes that come after it.
        EXPECT_TRUE(fixtures::exists(dir.file("Out_122.idx")) && fixtures::exists(dir.file("Out_123.idx")));
    }
    {
        // The source under the index's name: never written over.
        fixtures::TempDir dir;
        // The base name is Out, so the index of stream 0x23 would land on the very file being
        // read.
        fixtures::writeFile(dir.file("Out_123.idx"), source.input);
        const fixtures::JobRun run = runSubs(dir.file("Out_123.idx"), dir.file("Out"), true);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.outcome.failure.status, tollvik::DemuxStatus::OutputWouldOverwriteSource);
        // Compares the content, since a file emptied or partly rewritten would still exist.
        EXPECT_EQ(fixtures::readFile(dir.file("Out_123.idx")), source.input);
    }
    {
        // A .sub that cannot be created gets no index.
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), source.input);
        std::filesystem::create_directory(dir.file("Out_122.sub"));
        const fixtures::JobRun run = runSubs(dir.file("in.vob"), dir.file("Out"), true);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.outcome.failure.file, dir.file("Out_122.sub"));
        // An index points into its .sub by file position, so without that file it would be of no
        // use. The pairs of the other streams are still finished.
        EXPECT_FALSE(fixtures::exists(dir.file("Out_122.idx")));
        EXPECT_TRUE(fixtures::exists(dir.file("Out_121.idx")));
    }
}

}  // namespace
