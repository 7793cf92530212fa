// The DVD-Video information files (VIDEO_TS.IFO and VTS_nn_0.IFO), read from
// memory: the tables a title run needs, every offset and count checked
// against the file's size. Standard library only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tollvik::dvd {

inline constexpr std::size_t kSectorBytes = 2048;

// A playback time as the IFOs give it: BCD hours, minutes, seconds, and a
// frame count whose top two bits give the rate (01: 25 fps, 11: 30000/1001).
struct PlaybackTime {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    int frameRate = 0;  // 25, 30 (for 30000/1001), or 0 when the rate bits are 00 or 10
    // The time in 90 kHz ticks: whole seconds, plus frames at 3600 ticks (25 fps)
    // or 3003 ticks (30000/1001).
    std::uint64_t ticks() const;
};

// Decodes the four bytes of a dvd_time_t; nullopt when a BCD digit is over 9.
std::optional<PlaybackTime> decodePlaybackTime(const std::uint8_t bytes[4]);

// One cell of a program chain's cell playback table and its position entry.
struct Cell {
    std::uint32_t firstSector = 0;  // of the title set's VOBs, VTS_nn_1.VOB sector 0 being 0
    std::uint32_t lastSector = 0;   // inclusive
    std::uint16_t vobId = 0;
    std::uint8_t cellId = 0;
    PlaybackTime playbackTime;
    std::uint8_t blockMode = 0;  // 0 not in a block, 1 first, 2 in, 3 last cell of an angle block
    std::uint8_t blockType = 0;  // 1: angle block
    bool seamless = false;
    bool interleaved = false;
    bool stcDiscontinuity = false;
};

struct ProgramChain {
    PlaybackTime playbackTime;
    // Per audio stream 0-7: the control word (bit 15: available; bits 8-10:
    // the stream number within its format), as stored.
    std::array<std::uint16_t, 8> audioControl{};
    // Per sub-picture stream 0-31: the control word (bit 31: available;
    // bits 24-28: 4:3 stream, 16-20: wide, 8-12: letterbox, 0-4: pan-scan).
    std::array<std::uint32_t, 32> subPictureControl{};
    // 16 palette entries, each 0x00YYCrCb as stored (first byte 0).
    std::array<std::uint32_t, 16> palette{};
    // The entry cell (1-based) of each program, in order.
    std::vector<std::uint8_t> programEntryCells;
    std::vector<Cell> cells;  // in playback order
};

enum class AudioFormat : std::uint8_t { Ac3, Mpeg1, Mpeg2Ext, Lpcm, Dts, Other };

struct AudioAttributes {
    AudioFormat format = AudioFormat::Other;
    std::string language;  // ISO 639-1, "" when none is given
    int channels = 0;      // 1 + the channels field
    int sampleRate = 48000;
    int quantization = 0;  // LPCM: 16, 20 or 24 bits; 0 otherwise
};

struct SubPictureAttributes {
    std::string language;  // ISO 639-1, "" when none is given
};

enum class AspectRatio : std::uint8_t { FourThree, Wide };

// The id a title's stream has in the VOBs, from its attributes and its
// program chain's control word, as the program stream gives it: the substream
// id of private stream 1 (AC-3 0x80, DTS 0x88, LPCM 0xA0, plus the stream
// number of bits 8-10) or the stream id of MPEG audio (0xC0 plus it); nullopt
// when the control word says the stream is not available or the format is
// none of those.
std::optional<std::uint32_t> audioStreamId(const AudioAttributes& attributes, std::uint16_t control);

// The substream id (0x20 + the stream number) of a sub-picture stream from
// its control word: the 4:3 field for a 4:3 title set, the wide one for 16:9;
// nullopt when bit 31 says the stream is not available.
std::optional<std::uint32_t> subPictureStreamId(std::uint32_t control, AspectRatio aspect);

// One part of a title (a chapter): the program chain and program it starts at.
struct PartOfTitle {
    std::uint16_t programChain = 0;  // 1-based
    std::uint16_t program = 0;       // 1-based
};

struct TitleSetIfo {
    AspectRatio aspect = AspectRatio::FourThree;
    bool ntsc = false;
    std::vector<AudioAttributes> audio;             // of the title set's VOBs, up to 8
    std::vector<SubPictureAttributes> subPictures;  // up to 32
    std::vector<ProgramChain> programChains;        // VTS_PGCIT, 1-based numbers index it - 1
    // VTS_PTT_SRPT: for each title of the set (vts_ttn 1, 2, ...), its parts.
    std::vector<std::vector<PartOfTitle>> titleParts;
};

// One entry of the video manager's title table (TT_SRPT).
struct TitleEntry {
    std::uint8_t angles = 1;
    std::uint16_t parts = 0;  // chapters
    std::uint8_t titleSet = 0;
    std::uint8_t titleInSet = 0;  // vts_ttn
    std::uint32_t titleSetStartSector = 0;
};

struct ManagerIfo {
    std::uint16_t titleSets = 0;
    std::vector<TitleEntry> titles;
};

// What went wrong, in the words of a cause: "the cell table runs past the end
// of the file". Empty when the file was read.
struct IfoError {
    std::string what;
    bool ok() const { return what.empty(); }
};

// Parses "DVDVIDEO-VMG" and "DVDVIDEO-VTS" files from memory. Never reads
// outside `bytes`; a table that does not fit, a count beyond the format's
// limits or a loop is an error.
IfoError parseManagerIfo(std::span<const std::uint8_t> bytes, ManagerIfo& out);
IfoError parseTitleSetIfo(std::span<const std::uint8_t> bytes, TitleSetIfo& out);

// Reads VIDEO_TS.IFO, or VTS_nn_0.IFO for titleSet nn, from the VIDEO_TS
// folder (names in any case), falling back to the .BUP copy when the .IFO
// cannot be read or does not parse. The error names the file: "VTS_02_0.IFO:
// the cell table runs past the end of the file".
IfoError readManagerIfo(const std::string& videoTsFolder, ManagerIfo& out);
IfoError readTitleSetIfo(const std::string& videoTsFolder, int titleSet, TitleSetIfo& out);

// The path of a file of the VIDEO_TS folder, upperName ("VTS_01_1.VOB") as it
// is spelt there: the exact spelling when it exists, else the first match in
// any case, else upperName itself.
std::string discFilePath(const std::string& videoTsFolder, const std::string& upperName);

}  // namespace tollvik::dvd
