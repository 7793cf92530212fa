// The transport-stream walk: MPEG-2 transport streams split by PID.
#pragma once

#include "io/bit_reader.h"
#include "job/demux_job.h"
#include "output/stream_sinks.h"

namespace tollvik {

// Starts on a sync byte. Returns 0 at the end of input. Counts the damage it
// passes over in outcome.damage and tells the job's PES observer of every PES
// start. The run closes the reader and the outputs.
int parseTransportStream(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job,
                         DemuxOutcome& outcome);

}  // namespace tollvik
