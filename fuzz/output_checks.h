// What the fuzz target checks in the files a run wrote, by their format, and
// in the texts of a stream report. Each check reads only the bytes, with
// readers written here from the formats, not from the engine's writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tollvik::fuzz {

using FileBytes = std::vector<std::uint8_t>;

// Each check returns what is wrong, or an empty text, and adds to `payload`
// the source bytes that the file's content stands for at least. The .sub is
// read with the tests' reference reader (tests/support/reference_reader.h).

// A RIFF WAVE file: the RIFF size is the file's, "fmt " comes before "data",
// the data chunk ends the file (with its pad byte), its size is whole sample
// frames, the format fields agree with one another. DVD LPCM of 20 bits takes
// 5 stream bytes for every 6 WAV bytes, so the data stands for 5/6 of itself.
std::string checkWav(const FileBytes& file, std::uint64_t& payload);

// A VobSub .sub: 2048-byte packs, each an MPEG-2 pack header, one private
// stream 1 PES packet of substream 0x20 and, to fill the pack, a padding
// packet. pesPositions gets the offset of every pack whose PES has a PTS.
std::string checkSub(const FileBytes& file, std::uint64_t& payload, std::vector<std::uint64_t>& ptsPacks);

// A VobSub .idx: its first line, and one "timestamp: HH:MM:SS:mmm, filepos:
// X" line for each pack with a PTS of its .sub, at that pack's position, in
// the order of the .sub.
std::string checkIdx(const FileBytes& file, const std::vector<std::uint64_t>& ptsPacks);

// A PGS .sup: records of "PG", PTS, DTS and one segment (type, 16-bit length,
// body) that end at the end of the file. A segment stands for its own bytes.
std::string checkSup(const FileBytes& file, std::uint64_t& payload);

// The text report: one line per stream, each ending in '\n', then, under
// "timeline:", lines that each name a stream; and no other control
// character (the lines go to a terminal).
std::string checkReportText(std::string_view text, std::size_t streams);

// Whether text is one JSON value (RFC 8259) in valid UTF-8, whitespace around it allowed.
bool isWellFormedJson(std::string_view text);

}  // namespace tollvik::fuzz
