/*
 * Turns sub-picture bytes into DVD-style packs and builds the text index that goes with them. A
 * pack is made by two calls around its payload: buildVobSubPackHeader runs first, and the byte
 * count it returns must be passed to vobSubPackPadding, since the two together decide how the
 * space up to 2048 bytes is filled. The palette comes from an IFO found by name beside the VOB, is
 * bounds-checked and converted to RGB, and VobSubIndex::text joins it with the frame size and unit
 * times. The free functions keep no state between calls.
 */
#include "output/vobsub.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "io/file_io.h"
#include "mpeg/mpeg_ids.h"
#include "mpeg/timestamp.h"

namespace tollvik {

namespace {

// program_mux_rate of DVD packs: 10.08 Mbit/s in units of 50 bytes/s.
constexpr std::uint32_t kProgramMuxRate = 25200;

// Callers pass shifted values with higher bits still set; only the low eight reach the output
// byte.
std::uint8_t byteOf(std::uint64_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The five bytes of a PTS with the '0010' prefix and its three marker bits.
void putPts(std::uint8_t* out, std::uint64_t pts) {
    // PTS bits 32-30 land in bits 3-1, while 0x21 supplies the prefix and the first marker. The
    // other 30 bits follow in groups of 8, 7, 8 and 7, with a marker closing the third and fifth
    // bytes.
    out[0] = byteOf(0x21 | ((pts >> 29) & 0x0E));
    out[1] = byteOf(pts >> 22);
    out[2] = byteOf(0x01 | ((pts >> 14) & 0xFE));
    out[3] = byteOf(pts >> 7);
    out[4] = byteOf(0x01 | ((pts << 1) & 0xFE));
}

std::uint32_t bigEndian32(const std::uint8_t* at) {
    // Each shifted byte is widened first: a uint8_t would promote to int, and a top byte of 0x80
    // or more would run into the sign bit.
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

// Only text is folded to upper case, so tail must already be in upper case.
bool endsWithIgnoringCase(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != tail[i]) return false;
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// packet_start_code_prefix and the byte after it (a stream id or a start code's last byte).
std::size_t putStartCode(std::uint8_t* out, std::uint32_t last) {
    out[0] = byteOf(kStartCodePrefix >> 16);
    out[1] = byteOf(kStartCodePrefix >> 8);
    out[2] = byteOf(kStartCodePrefix);
    out[3] = byteOf(last);
    // The count lets the caller advance its write position past the four bytes.
    return 4;
}

}  // namespace

std::size_t buildVobSubPackHeader(std::uint8_t* out, std::uint64_t scr, bool hasPts, std::uint64_t pts,
                                  std::size_t payloadBytes) {
    scr &= kTimestampMask;
    std::size_t at = 0;
    // pack_header (ISO/IEC 13818-1 2.5.3.3): '01', SCR base with marker bits,
    // SCR extension 0, program_mux_rate, no stuffing.
    at += putStartCode(out + at, kPackStartCodeLastByte);
    // The 33 SCR bits are split around the markers: 32-30 and 29-28 here, 27-20 in the second
    // byte, 19-15 and 14-13 in the third, 12-5 in the fourth and 4-0 in the fifth. 0x44 holds the
    // '01' and the first marker; each later 0x04 is another marker.
    out[at++] = byteOf(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
    out[at++] = byteOf(scr >> 20);
    out[at++] = byteOf(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03));
    out[at++] = byteOf(scr >> 5);
    out[at++] = byteOf(0x04 | ((scr << 3) & 0xF8));
    out[at++] = 0x01;
    // The rate takes 22 bits, followed by two marker bits: 25200 (0x6270) becomes 01 89 C3.
    out[at++] = byteOf(kProgramMuxRate >> 14);
    out[at++] = byteOf(kProgramMuxRate >> 6);
    out[at++] = byteOf(((kProgramMuxRate << 2) & 0xFC) | 0x03);
    out[at++] = 0xF8;  // reserved, pack_stuffing_length 0

    const std::size_t timestampBytes = hasPts ? 5 : 0;
    // The 9 covers the PES start code, the length field and three header bytes; the 1 is the
    // substream id. With a PTS and 2016 payload bytes this is 14 + 9 + 5 + 1 + 2016 = 2045, so 3
    // bytes are left and become stuffing. PES_packet_length is then 3 + 8 + 1 + 2016 = 2028, and
    // the pack ends at exactly 2048.
    const std::size_t unpadded = at + 9 + timestampBytes + 1 + payloadBytes;
    // The comparison keeps the unsigned subtraction from wrapping when the payload already fills
    // the pack.
    const std::size_t left = kVobSubPackBytes > unpadded ? kVobSubPackBytes - unpadded : 0;
    const std::size_t stuffing = left < kPaddingPacketHeader ? left : 0;
    const std::size_t PES_header_data_length = timestampBytes + stuffing;
    const std::size_t PES_packet_length = 3 + PES_header_data_length + 1 + payloadBytes;

    at += putStartCode(out + at, kPrivateStream1);
    out[at++] = byteOf(PES_packet_length >> 8);
    out[at++] = byteOf(PES_packet_length);
    out[at++] = 0x81;                  // '10', not scrambled, original
    out[at++] = hasPts ? 0x80 : 0x00;  // PTS_DTS_flags '10' or '00', no other field
    out[at++] = byteOf(PES_header_data_length);
    if (hasPts) {
        putPts(out + at, pts & kTimestampMask);
        at += 5;
    }
    for (std::size_t i = 0; i < stuffing; ++i) out[at++] = kStuffingByte;
    // The substream id is the first byte of the PES payload, which is why PES_packet_length counts
    // one more than payloadBytes. The sub-picture bytes must follow it directly.
    out[at++] = kVobSubSubstreamId;
    return at;
}

std::vector<std::uint8_t> vobSubPackPadding(std::size_t headerBytes, std::size_t payloadBytes) {
    const std::size_t used = headerBytes + payloadBytes;
    // For a payload within capacity, the header's stuffing leaves a gap of either 0 or at least 6
    // bytes. A gap of exactly 6 gives a bare padding header with length 0.
    if (used + kPaddingPacketHeader > kVobSubPackBytes) return {};
    const std::size_t length = kVobSubPackBytes - used - kPaddingPacketHeader;
    std::vector<std::uint8_t> padding(kPaddingPacketHeader + length, 0xFF);  // padding_byte
    putStartCode(padding.data(), kPaddingStream);
    padding[4] = byteOf(length >> 8);
    padding[5] = byteOf(length);
    return padding;
}

std::uint32_t rgbFromYCrCb(std::uint8_t y, std::uint8_t cr, std::uint8_t cb) {
    const double luma = 1.164 * (static_cast<double>(y) - 16.0);
    const double red = static_cast<double>(cr) - 128.0;
    const double blue = static_cast<double>(cb) - 128.0;
    auto channel = [](double value) -> std::uint32_t {
        // Negative and oversized results are clamped before the conversion to unsigned. For Y 81,
        // Cr 240, Cb 90, red is 75.66 + 178.75 = 254.41, giving 254, while green (-0.54) and blue
        // (-1.02) are held at 0: 0xFE0000.
        const double rounded = std::floor(value + 0.5);
        if (rounded <= 0.0) return 0;
        if (rounded >= 255.0) return 255;
        return static_cast<std::uint32_t>(rounded);
    };
    return channel(luma + 1.596 * red) << 16 | channel(luma - 0.813 * red - 0.391 * blue) << 8 |
           channel(luma + 2.018 * blue);
}

// The palette is written only after the last check has passed, so a false return leaves the
// caller's values as they were.
bool paletteFromVtsIfo(const std::uint8_t* bytes, std::size_t size, VobSubPalette& palette) {
    static constexpr char kIdentifier[] = "DVDVIDEO-VTS";
    constexpr std::size_t kIdentifierBytes = sizeof kIdentifier - 1;
    constexpr std::size_t kPgcitSectorAt = 0xCC;
    constexpr std::size_t kSectorBytes = 2048;
    constexpr std::size_t kPaletteAt = 0xA4;
    if (size < kPgcitSectorAt + 4) return false;
    for (std::size_t i = 0; i < kIdentifierBytes; ++i)
        if (bytes[i] != static_cast<std::uint8_t>(kIdentifier[i])) return false;
    // The 64-bit product cannot overflow, whatever sector number the file holds, so the bounds
    // checks below compare true positions.
    const std::uint64_t pgcit = std::uint64_t{bigEndian32(bytes + kPgcitSectorAt)} * kSectorBytes;
    // VTS_PGCIT: number of PGCs (2), reserved (2), end address (4), then 8-byte
    // search pointers: category (4), offset of the PGC from VTS_PGCIT (4).
    if (pgcit == 0 || pgcit + 16 > size) return false;
    const std::uint32_t pgcCount = static_cast<std::uint32_t>(bytes[pgcit]) << 8 | bytes[pgcit + 1];
    if (pgcCount == 0) return false;
    // The first search pointer starts 8 bytes into the table and its offset field 4 bytes later,
    // hence 12. With the table in sector 1 and an offset of 16, the PGC is at 2048 + 16 = 2064 and
    // its palette at 2064 + 164 = 2228.
    const std::uint64_t pgc = pgcit + bigEndian32(bytes + pgcit + 12);
    if (pgc + kPaletteAt + 16 * 4 > size) return false;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const std::uint8_t* entry = bytes + pgc + kPaletteAt + 4 * i;
        // Byte 0 of an entry is skipped; Y, Cr and Cb follow in that order.
        palette[i] = rgbFromYCrCb(entry[1], entry[2], entry[3]);
    }
    return true;
}

std::vector<std::string> vtsIfoCandidates(const std::string& vobPath) {
    // VTS_nn_m.VOB: the IFO is VTS_nn_0.IFO, the same name with the part
    // number 0 and the extension IFO (BUP for the backup).
    const std::size_t slash = vobPath.find_last_of("/\\");
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = vobPath.substr(nameAt);
    // VTS_01_1.VOB is 12 characters long; the fixed length makes the indexed checks below valid.
    if (name.size() != 12 || !endsWithIgnoringCase(name, ".VOB")) return {};
    const std::string upper = [&] {
        std::string u = name;
        for (char& c : u)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return u;
    }();
    if (upper.compare(0, 4, "VTS_") != 0 || !isDigit(upper[4]) || !isDigit(upper[5]) || upper[6] != '_' ||
        !isDigit(upper[7]))
        return {};
    // The first letter of the extension decides the case tried first. VTS_01_1.VOB gives
    // VTS_01_0.IFO, VTS_01_0.BUP, vts_01_0.ifo and vts_01_0.bup, in that order.
    const bool lowerCase = name[9] == 'v';
    const std::string folder = vobPath.substr(0, nameAt);
    std::string stem = name.substr(0, 7);
    // base must be built before the loop below changes the case of stem. The folder keeps its
    // spelling in both forms.
    std::string base = folder + stem + "0.";
    // Then the other case: a copy may hold a lower-case IFO beside an
    // upper-case VOB, or the other way round.
    for (char& c : stem)
        c = lowerCase ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                      : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string other = folder + stem + "0.";
    return {base + (lowerCase ? "ifo" : "IFO"), base + (lowerCase ? "bup" : "BUP"),
            other + (lowerCase ? "IFO" : "ifo"), other + (lowerCase ? "BUP" : "bup")};
}

bool readIfoPalette(const std::string& ifoPath, VobSubPalette& palette) {
    // The palette lies in the first sectors of the IFO (VTS_PGCIT is most
    // often sector 1 or 2): 1 MiB covers far more than any title set needs.
    constexpr std::size_t kReadLimit = 0x100000;
    if (pathKind(ifoPath.c_str()) != PathKind::Regular) return false;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(openFile(ifoPath.c_str(), "rb"), &std::fclose);
    if (!file) return false;
    std::vector<std::uint8_t> bytes(kReadLimit);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    // Only the bytes actually read count as the size, so a short or empty file fails the bounds
    // checks.
    return paletteFromVtsIfo(bytes.data(), got, palette);
}

bool readVtsPalette(const std::string& vobPath, VobSubPalette& palette, std::string* from) {
    for (const std::string& candidate : vtsIfoCandidates(vobPath)) {
        // A candidate that is missing or holds no palette is passed over, so the backup can still
        // supply one.
        if (!readIfoPalette(candidate, palette)) continue;
        if (from != nullptr) *from = candidate;
        return true;
    }
    return false;
}

bool findSequenceHeaderSize(const std::uint8_t* bytes, std::size_t size, std::uint32_t& width,
                            std::uint32_t& height) {
    // Adding to i, rather than subtracting from size, keeps inputs shorter than 7 bytes from
    // wrapping.
    for (std::size_t i = 0; i + 7 <= size; ++i) {
        if (bytes[i] != 0x00 || bytes[i + 1] != 0x00 || bytes[i + 2] != 0x01 ||
            bytes[i + 3] != kSequenceHeaderCode)
            continue;
        // Two 12-bit fields share the middle byte: 2D 02 40 gives width 0x2D0 = 720 and height
        // 0x240 = 576.
        width = static_cast<std::uint32_t>(bytes[i + 4]) << 4 | static_cast<std::uint32_t>(bytes[i + 5]) >> 4;
        height = (static_cast<std::uint32_t>(bytes[i + 5]) & 0x0F) << 8 | bytes[i + 6];
        if (width != 0 && height != 0) return true;
    }
    return false;
}

std::uint64_t vobSubMilliseconds(std::uint64_t pts, std::uint64_t basePts) {
    // The mask carries the difference across a PTS wrap: a base of 2^33 - 90 and a PTS of 90 give
    // 180 ticks, or 2 ms.
    const std::uint64_t ticks = (pts - basePts) & kTimestampMask;
    if (ticks >= (std::uint64_t{1} << 32)) return 0;  // before the base
    // Adding half of 90 rounds to nearest: 134 ticks give 1 ms, 135 give 2.
    return (ticks + 45) / 90;
}

std::string VobSubIndex::text(std::uint32_t width, std::uint32_t height, const VobSubPalette& palette,
                              std::uint64_t basePts, const std::string& language) const {
    std::string out =
        "# VobSub index file, v7 (do not modify this line!)\n"
        "#\n"
        "# Times count from the first video timestamp (PTS) of the source.\n"
        "\n"
        "# Original frame size\n";
    char line[160];
    std::snprintf(line, sizeof line, "size: %ux%u\n", static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    out += line;
    out +=
        "\n"
        "# Origin, relative to the upper-left corner, can be overloaded by aligment\n"
        "org: 0, 0\n"
        "\n"
        "# Image scaling (hor,ver), origin is at the upper-left corner or at the alignment coord (x, y)\n"
        "scale: 100%, 100%\n"
        "\n"
        "# Alpha blending\n"
        "alpha: 100%\n"
        "\n"
        "# Smoothing for very blocky images (use OLD for no filtering)\n"
        "smooth: OFF\n"
        "\n"
        "# In millisecs\n"
        "fadein/out: 50, 50\n"
        "\n"
        "# Force subtitle placement relative to (org.x, org.y)\n"
        "align: OFF at LEFT TOP\n"
        "\n"
        "# For correcting non-progressive desync. (in millisecs or hh:mm:ss:ms)\n"
        "time offset: 0\n"
        "\n"
        "# ON: displays only forced subtitles, OFF: shows everything\n"
        "forced subs: OFF\n"
        "\n"
        "# The original palette of the DVD\n"
        "palette: ";
    for (std::size_t i = 0; i < palette.size(); ++i) {
        std::snprintf(line, sizeof line, "%s%06x", i == 0 ? "" : ", ",
                      static_cast<unsigned>(palette[i] & 0xFFFFFF));
        out += line;
    }
    out +=
        "\n"
        "\n"
        "# Custom colors (transp idxs and the four colors)\n"
        "custom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\n"
        "\n"
        "# Language index in use\n"
        "langidx: 0\n"
        "\n"
        "id: ";
    out += language.empty() ? std::string("xx") : language;
    out += ", index: 0\n";
    for (const Entry& entry : entries_) {
        // A unit 5535000 ticks after the base, at byte 4096, is listed as 00:01:01:500 with
        // filepos 000001000. Differences stay below 2^32 ticks, a little over 13 hours, so two
        // hour digits suffice.
        const std::uint64_t ms = vobSubMilliseconds(entry.pts, basePts);
        std::snprintf(line, sizeof line, "timestamp: %02u:%02u:%02u:%03u, filepos: %09llx\n",
                      static_cast<unsigned>(ms / 3600000), static_cast<unsigned>(ms / 60000 % 60),
                      static_cast<unsigned>(ms / 1000 % 60), static_cast<unsigned>(ms % 1000),
                      static_cast<unsigned long long>(entry.filePosition));
        out += line;
    }
    return out;
}

}  // namespace tollvik
