// A DVD-Video disc as its titles: what the video manager's title table and
// the title sets' program chains say of each title (its cells in playback
// order on angle 1, its chapters, its length, its streams with their ids and
// languages, its palette), from the IFOs alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dvd/ifo.h"
#include "mpeg/stream_identity.h"

namespace tollvik::dvd {

// One cell of a title as it is read: angle 1 of an angle block.
struct TitleCell {
    Cell cell;
    int programChain = 0;          // 1-based, of the title set
    int number = 0;                // 1-based, of its program chain
    std::uint64_t startTicks = 0;  // 90 kHz, from the title's start
};

struct TitleAudio {
    int number = 0;         // the title set's audio stream number, 0-7
    std::uint32_t key = 0;  // the stream's key in a program stream walk
    AudioAttributes attributes;
};

struct TitleSubPicture {
    int number = 0;  // the title set's sub-picture stream number, 0-31
    std::uint32_t key = 0;
    // 16:9: the letterbox and pan-scan streams' keys, when the control word
    // names others than the wide one.
    std::vector<std::uint32_t> alternates;
    std::string language;
};

struct DiscTitle {
    int number = 0;  // 1-based, of the video manager's title table
    int titleSet = 0;
    int titleInSet = 0;
    int angles = 1;
    bool ntsc = false;
    AspectRatio aspect = AspectRatio::FourThree;
    std::vector<TitleCell> cells;
    std::vector<std::uint64_t> chapterStarts;  // 90 kHz, one per part of the title
    std::uint64_t durationTicks = 0;
    std::vector<TitleAudio> audio;
    std::vector<TitleSubPicture> subPictures;
    // The palette of the title's first program chain, entries 0x00YYCrCb.
    std::array<std::uint32_t, 16> palette{};
};

struct Disc {
    std::string folder;  // the VIDEO_TS folder, as found
    std::vector<DiscTitle> titles;
};

// The VIDEO_TS folder an input names: a folder holding VIDEO_TS.IFO (VIDEO_TS
// itself), a folder whose VIDEO_TS subfolder holds it, or the VIDEO_TS.IFO
// file; names in any case. Empty when the input is none of those.
std::string videoTsFolderOf(const std::string& input);

// The titles the manager's table lists, each from its title set's IFO
// (titleSets[n - 1] for title set n). A title whose title set or parts the
// IFOs do not hold is an error.
IfoError describeTitles(const ManagerIfo& manager, const std::vector<TitleSetIfo>& titleSets,
                        std::vector<DiscTitle>& out);

// Reads VIDEO_TS.IFO and every title set's IFO of the folder and describes the titles.
IfoError readDisc(const std::string& videoTsFolder, Disc& out);

// The number of the longest title, the lower on a tie; 0 when there is none.
int longestTitle(const std::vector<DiscTitle>& titles);

// "0:00:19.000": hours, minutes, seconds and milliseconds of 90 kHz ticks.
std::string clockText(std::uint64_t ticks);

// "title 5 of 5: 0:00:19.000, title set 2, 3 chapters" (and ", 2 angles").
std::string titleSummary(const DiscTitle& title, std::size_t titleCount);

// The name of a title set's file, "VTS_02_1.VOB" for (2, 1, "VOB").
std::string titleSetFileName(int titleSet, int part, const char* extension);

// What the title's IFO says of the stream with the identity's key: its
// stream number and language, when the title lists it.
void addDiscFacts(const DiscTitle& title, StreamIdentity& identity);

// Words for an audio format as a report names it: "AC-3", "MPEG audio", "LPCM", "DTS".
const char* audioFormatName(AudioFormat format);

}  // namespace tollvik::dvd
