// The transport-stream walk: MPEG-2 transport streams split by PID.
#pragma once

#include "bit_reader.h"
#include "demux_job.h"
#include "stream_sinks.h"

namespace tollvik {

// Starts on a sync byte. Writes "File <inputPath> is an MPEG-2 Transport
// Stream" to standard output once. Returns 0 at the end of input. Counts the
// damage it passes over in outcome.damage. The run closes the reader and the
// outputs.
int parseTransportStream(BitReader& reader, StreamSinkTable& sinks, const char* inputPath, DemuxOutcome& outcome);

}  // namespace tollvik
