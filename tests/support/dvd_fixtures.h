// Fixture writers for the DVD-Video information files: a VIDEO_TS.IFO with a
// title table and a VTS_nn_0.IFO with attributes, program chains, cells and
// parts, laid out field by field as the format places them. Every field has
// a default, so a fixture names what it is about:
//
//   VtsImage{.chains = {{.programs = {1}, .cells = {{.firstSector = 0, .lastSector = 99}}}},
//            .titles = {{{1, 1}}}}.build()
//
// The layout is fixed, so tests can damage an image at a known place: the
// management table in sector 0, the title table (VMG) or the part table (VTS)
// in sector 1, the program chain table from sector 2; the chains one after
// the other behind the table's entries, each with its program map at 236,
// its cell playback table behind that and its cell position table last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace fixtures::dvd {

inline constexpr std::size_t kSector = 2048;
inline constexpr std::size_t kTableSector = 1;        // TT_SRPT or VTS_PTT_SRPT
inline constexpr std::size_t kChainTableSector = 2;   // VTS_PGCIT
inline constexpr std::size_t kChainFixedBytes = 236;  // a PGC's fields before its tables

void putBe16(Bytes& bytes, std::size_t at, std::uint16_t value);
void putBe32(Bytes& bytes, std::size_t at, std::uint32_t value);
std::uint16_t getBe16(const Bytes& bytes, std::size_t at);
std::uint32_t getBe32(const Bytes& bytes, std::size_t at);

// A dvd_time_t: hours, minutes, seconds and frames as BCD, the rate in the
// frame byte's top bits (1: 25 fps, 3: 30000/1001).
std::array<std::uint8_t, 4> playbackTime(int hours, int minutes, int seconds, int frames, int rateBits = 1);

struct TitleRecord {
    std::uint8_t angles = 1;
    std::uint16_t parts = 1;
    std::uint8_t titleSet = 1;
    std::uint8_t titleInSet = 1;
    std::uint32_t titleSetStartSector = 0;
};

struct VmgImage {
    std::uint16_t titleSets = 1;
    std::vector<TitleRecord> titles = {TitleRecord{}};
    Bytes build() const;
};

struct CellRecord {
    std::uint32_t firstSector = 0;
    std::uint32_t lastSector = 0;
    std::uint16_t vobId = 1;
    std::uint8_t cellId = 1;
    std::array<std::uint8_t, 4> time = {0, 0, 1, 0x40};  // 1 s at 25 fps
    std::uint8_t flags = 0;  // block mode (7-6), block type (5-4), seamless, interleaved, STC discontinuity
};

struct ChainRecord {
    std::array<std::uint8_t, 4> time = {0, 0, 1, 0x40};
    std::array<std::uint16_t, 8> audioControl{};
    std::array<std::uint32_t, 32> subPictureControl{};
    std::array<std::uint32_t, 16> palette{};
    std::vector<std::uint8_t> programs = {1};  // entry cells
    std::vector<CellRecord> cells = {CellRecord{}};
};

// An audio attribute record: the coding (0 AC-3, 2 MPEG-1, 3 MPEG-2 ext,
// 4 LPCM, 6 DTS), a language (written with the type "language" when not
// empty), the channels field, quantization and sample-frequency fields.
struct AudioRecord {
    std::uint8_t coding = 0;
    std::string language = {};
    std::uint8_t channelsField = 1;
    std::uint8_t quantizationField = 0;
    std::uint8_t frequencyField = 0;
};

struct VtsImage {
    std::uint8_t videoFormat = 1;  // 0 NTSC, 1 PAL
    std::uint8_t aspectField = 0;  // 0 4:3, 3 16:9
    std::vector<AudioRecord> audio;
    std::vector<std::string> subPictureLanguages;  // "" for none
    std::vector<ChainRecord> chains = {ChainRecord{}};
    // For each title of the set, its parts as (program chain, program).
    std::vector<std::vector<std::array<std::uint16_t, 2>>> titles = {{{1, 1}}};
    Bytes build() const;
};

// Where program chain `number` (1-based) of a built VtsImage starts in the file.
std::size_t chainOffset(const Bytes& vts, std::size_t number);

}  // namespace fixtures::dvd
