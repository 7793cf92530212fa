// One whole run of the engine over arbitrary bytes, with the properties that
// must hold for every input, whatever it holds. Shared by the libFuzzer target
// and by the test that replays the inputs kept under tests/regressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tollvik::fuzz {

// How the first input bytes set up a run; the rest of the input is the data.
// The first byte:
//   bit 0: video output off.
//   bits 1-3, the layout of the source:
//     0: the data alone;
//     1: a modes byte follows (below), then the data alone;
//     2, 3: a modes byte follows, then the data as with layout 4 (2) or 6 (3);
//     4, 5, 6: the data comes 1 + (byte >> 5) bytes before the end of the
//        reader's first 1 MiB block, behind a prefix that fills the block and
//        writes nothing: an MPEG-2 (4) or MPEG-1 (5) pack and padding packets,
//        or null transport packets (6). The walk meets the block end, the
//        refill and the look-ahead window inside the data;
//     7: with (byte >> 5) of 6 or 7, the same behind a hole of zero bytes, so
//        that detection meets them; otherwise the data alone.
//   bit 4, with layouts 2 to 7: the source is also run through a named pipe,
//     which cannot seek back, and must give exactly what the file gave.
// The modes byte, when there is one:
//   bit 0: LPCM as WAV; bit 1: sub-pictures as VobSub; bit 2: transport
//   streams through their program tables; bit 3: a stream report, as text and
//   JSON; bit 4: no output files (a report-only run);
//   bit 5: two source files read as one: the next two bytes (big-endian),
//     modulo the data size + 1, say where the data is cut between them, and
//     the run must give what one file of the whole gives;
//   bit 6: one program only: the next byte is its program_number;
//   bit 7: a stop requested once the first block is read: the run must give
//     what a source of that block alone gives.
// Parameter bytes missing at the end of a short input count as 0.
struct RunSetup {
    enum class Prefix { None, Mpeg2Pack, Mpeg1Pack, NullPackets, Hole };
    bool videoOff = false;
    Prefix prefix = Prefix::None;
    std::uint64_t prefixSize = 0;
    bool pipe = false;
    bool wav = false;
    bool subtitles = false;
    bool programTables = false;
    bool report = false;
    bool discard = false;
    bool split = false;
    std::uint32_t splitAt = 0;  // before the modulo
    int program = -1;
    bool stop = false;
    std::size_t headerBytes = 1;  // setup bytes in front of the data
};
RunSetup setupFor(const std::uint8_t* data, std::size_t size);

// A folder the check owns: it writes the source into it (or into a named pipe
// there) and lets the run write its outputs into an empty subfolder, emptied
// again afterwards. Writing into a pipe that the run stops reading raises
// SIGPIPE: the program must ignore it.
class Scratch {
public:
    explicit Scratch(const std::filesystem::path& root);
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path source() const { return root_ / "source"; }
    // The second source file of a split source, and the whole source in one file.
    std::filesystem::path secondSource() const { return root_ / "source-2"; }
    std::filesystem::path wholeSource() const { return root_ / "whole"; }
    std::filesystem::path outputs() const { return root_ / "out"; }
    std::filesystem::path pipe() const { return root_ / "pipe"; }

private:
    std::filesystem::path root_;
};

// Runs the engine over data (the setup bytes of RunSetup, then the source) and
// returns what went wrong, or an empty text when every property held.
std::string checkRun(const std::uint8_t* data, std::size_t size, const Scratch& scratch);

}  // namespace tollvik::fuzz
