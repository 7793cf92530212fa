// The transport-stream walk that reads a transport stream the way its program
// tables describe it: the packet size found from the sync bytes' stride (188,
// 192 with a 4-byte prefix, 204 with parity) and sync held on it, the PAT and
// each PMT followed across versions, and every stream they list assembled
// from its PES packets into "<base>_<PID in hex>.<ext>".
#pragma once

#include "io/bit_reader.h"
#include "job/demux_job.h"
#include "output/stream_sinks.h"

namespace tollvik {

// Starts on the first sync byte that detection found. Returns 0 at the end
// of input; outcome.tsStreams says what was found and met, outcome.damage
// what was skipped to hold sync.
int parseTransportStreamByTables(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job,
                                 DemuxOutcome& outcome);

}  // namespace tollvik
