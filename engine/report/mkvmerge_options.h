// The files a run wrote as one Matroska job: a JSON option file for
// `mkvmerge @BASENAME.mkvmerge.json` (each track with its language, a track
// name, its delay, and its later parts appended with their own shift), and a
// DVD title's chapters in the OGM form mkvmerge reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/stream_report.h"

namespace tollvik {

// "CHAPTER01=00:00:00.000\nCHAPTER01NAME=Chapter 1\n..." for chapters
// starting at the given 90 kHz ticks.
std::string chaptersText(const std::vector<std::uint64_t>& startTicks);

struct MkvmergeOptions {
    std::string json;                  // the option file's text, an array of arguments
    std::vector<std::string> leftOut;  // files mkvmerge cannot read, not named in it
};

// The option file for the streams written: "--output BASENAME.mkv", the
// chapters file when one is given, then each track (video, audio, sub-pictures
// as their .idx) with "--language", "--track-name" and "--sync 0:MS", and each
// later part after "+" with its own "--sync". Names as the run wrote them.
MkvmergeOptions mkvmergeOptions(const std::vector<StreamRecord>& records, const std::string& baseName,
                                const std::string& chaptersFile);

// "English" for "en" or "eng"; the code itself when it is not in the table.
std::string languageName(const std::string& code);

}  // namespace tollvik
