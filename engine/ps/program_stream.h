// The program-stream walk: MPEG-2 program streams (DVD video object files) and
// MPEG-1 system streams, from the first pack header to the end code or the end
// of input.
#pragma once

#include "io/bit_reader.h"
#include "job/demux_job.h"
#include "output/stream_sinks.h"

namespace tollvik {

// Starts on the first byte of a pack start code. Returns 0 at the end of
// input or at an end code, -1 at once on a header form it does not support
// (outcome.failure says where). Counts the damage it passes over in
// outcome.damage, and tells the job's PES observer of every packet. The run
// closes the reader and the outputs.
int parseProgramStream(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job, DemuxOutcome& outcome);

}  // namespace tollvik
