// The program-stream walk: MPEG-2 program streams (DVD video object files) and
// MPEG-1 system streams, from the first pack header to the end code or the end
// of input.
#pragma once

#include "bit_reader.h"
#include "stream_sinks.h"

namespace tollvik {

// Starts on the first byte of a pack start code. Returns 0 at the end of
// input or at an end code (the reader closed, every output closed), -1 at
// once on a header form it does not support.
int parseProgramStream(BitReader& reader, StreamSinkTable& sinks);

}  // namespace tollvik
