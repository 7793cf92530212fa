// VobSub: DVD sub-pictures as an .idx/.sub pair. The .sub is a program stream
// of 2048-byte packs, each an MPEG-2 pack header, one private-stream-1 PES
// packet (substream id, then the sub-picture bytes) and, where the pack is not
// full, a padding packet, as on a DVD. The .idx is the text index that players
// and muxers read: frame size, palette, and one line per sub-picture unit with
// its time and the position of its first pack in the .sub.
//
// Every pair holds one track: the substream id in the .sub is always 0x20 and
// the .idx says "index: 0", whichever substream of the source it came from
// (the file name keeps the source's key).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tollvik {

inline constexpr std::size_t kVobSubPackBytes = 2048;
inline constexpr std::uint8_t kVobSubSubstreamId = 0x20;
// Pack header (14) + PES header with a PTS (6 + 3 + 5) + substream id (1).
inline constexpr std::size_t kVobSubLongestHeader = 29;
inline constexpr std::size_t kPaddingPacketHeader = 6;

// The most sub-picture bytes one pack carries, with and without a PTS.
inline constexpr std::size_t vobSubPackCapacity(bool hasPts) {
    return kVobSubPackBytes - 14 - 9 - (hasPts ? 5 : 0) - 1;
}

// Writes into out the bytes of a .sub pack that come before its payloadBytes
// of sub-picture data (at most vobSubPackCapacity): the pack header with scr
// as its system clock reference (90 kHz, extension 0), the PES header of
// private stream 1 with the PTS when hasPts, and the substream id. When the
// pack would be 1 to 5 bytes short of 2048, too few for a padding packet,
// the PES header takes them as stuffing bytes. Returns the bytes written,
// at most kVobSubLongestHeader + 5.
std::size_t buildVobSubPackHeader(std::uint8_t* out, std::uint64_t scr, bool hasPts, std::uint64_t pts,
                                  std::size_t payloadBytes);

// What must follow the pack's payload to fill it to 2048 bytes: a padding
// packet (00 00 01 BE, length, 0xFF bytes), or nothing. headerBytes is what
// buildVobSubPackHeader returned.
std::vector<std::uint8_t> vobSubPackPadding(std::size_t headerBytes, std::size_t payloadBytes);

// 16 palette entries as 0xRRGGBB.
using VobSubPalette = std::array<std::uint32_t, 16>;

// Used when the title's IFO cannot be read: black, white, mid grey, dark
// grey, light grey, then red, green, blue, yellow, magenta, cyan, dark red,
// dark green, dark blue, olive and purple. Sub-pictures that use the first
// four entries, as authoring tools' simple ones do, show as white text with a
// grey outline on black.
inline constexpr VobSubPalette kDefaultVobSubPalette = {
    0x000000, 0xFFFFFF, 0x808080, 0x404040, 0xC0C0C0, 0xFF0000, 0x00FF00, 0x0000FF,
    0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000, 0x000080, 0x808000, 0x800080,
};

// A DVD palette entry (Y, Cr, Cb, ITU-R BT.601 studio range: Y 16-235,
// Cr and Cb 16-240 around 128) as 0xRRGGBB:
//   R = 1.164 (Y - 16) + 1.596 (Cr - 128)
//   G = 1.164 (Y - 16) - 0.813 (Cr - 128) - 0.391 (Cb - 128)
//   B = 1.164 (Y - 16) + 2.018 (Cb - 128)
// each rounded to the nearest integer and held to 0-255.
std::uint32_t rgbFromYCrCb(std::uint8_t y, std::uint8_t cr, std::uint8_t cb);

// The palette of the first program chain of a video title set's IFO
// (VTS_nn_0.IFO or its backup .BUP), given the file's bytes from its start:
// the "DVDVIDEO-VTS" identifier, the sector of VTS_PGCIT at 0xCC, the first
// PGC's offset in its search pointer table, and 16 entries (0, Y, Cr, Cb) at
// offset 0xA4 of that PGC. False when the bytes are no such file.
bool paletteFromVtsIfo(const std::uint8_t* bytes, std::size_t size, VobSubPalette& palette);

// The IFO that describes a VOB of a title set: VTS_nn_0.IFO beside
// VTS_nn_m.VOB (any case, the IFO's case following the VOB's name), or its
// .BUP when that is missing, then both in the other case. Empty when the name
// is not one of a title set.
std::vector<std::string> vtsIfoCandidates(const std::string& vobPath);

// Reads the palette from the first candidate that holds one; from, when
// given, names it.
bool readVtsPalette(const std::string& vobPath, VobSubPalette& palette, std::string* from = nullptr);

// The palette of the first program chain of the IFO (or .BUP) at ifoPath.
bool readIfoPalette(const std::string& ifoPath, VobSubPalette& palette);

// horizontal_size and vertical_size of the first MPEG-1/2 video sequence
// header (00 00 01 B3) that lies whole within the bytes. False when none does.
bool findSequenceHeaderSize(const std::uint8_t* bytes, std::size_t size, std::uint32_t& width,
                            std::uint32_t& height);

// Collects the sub-picture units of one track and writes its .idx.
class VobSubIndex {
public:
    struct Entry {
        std::uint64_t filePosition;  // of the unit's first pack in the .sub
        std::uint64_t pts;           // 33 bits, 90 kHz
    };

    // A unit begins at this position of the .sub (a packet with a PTS).
    void addUnit(std::uint64_t filePosition, std::uint64_t pts) { entries_.push_back({filePosition, pts}); }
    const std::vector<Entry>& entries() const { return entries_; }

    // The .idx text. Each unit's time is its PTS less basePts (the first
    // video PTS), modulo 2^33; a unit that lies before basePts (a difference
    // of 2^32 or more, read as negative) is put at 00:00:00:000, since the
    // format has no negative times.
    // The track's "id:" line names language (ISO 639-1), "xx" when it is empty.
    std::string text(std::uint32_t width, std::uint32_t height, const VobSubPalette& palette,
                     std::uint64_t basePts, const std::string& language = {}) const;

private:
    std::vector<Entry> entries_;
};

// Milliseconds from basePts to pts (90 kHz, 33-bit wrap), rounded to the
// nearest; 0 when pts lies before basePts.
std::uint64_t vobSubMilliseconds(std::uint64_t pts, std::uint64_t basePts);

}  // namespace tollvik
