// A DVD title set's video files: VTS_nn_1.VOB, VTS_nn_2.VOB, ... VTS_nn_9.VOB
// hold one title, cut at about 1 GiB, and read as one continuous stream.
#pragma once

#include <string>
#include <vector>

namespace tollvik {

// True when the file name at the end of path is VTS_nn_1.VOB, in any case.
bool isFirstTitlePart(const std::string& path);

// The parts that continue the title of first (a VTS_nn_1.VOB): the existing
// regular files VTS_nn_2.VOB, VTS_nn_3.VOB, ... in the same folder, in order,
// up to the first one that is missing. Names are matched in any case; where
// two spellings of one part exist, the one in first's case is taken. Each is
// first's folder as written followed by the part's name.
std::vector<std::string> titleSetContinuation(const std::string& first);

}  // namespace tollvik
