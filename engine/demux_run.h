// The run: detection of the container by content and dispatch to its walk.
#pragma once

#include "io/bit_reader.h"
#include "job/demux_job.h"
#include "output/stream_sinks.h"

namespace tollvik {

// Passes over every byte in front of the first container signature that
// holds: a pack start code 0x000001BA whose pack header keeps its marker bits
// (MPEG-2 or MPEG-1 syntax) and is followed by a start code where its length
// says, else a sync byte 0x47 that repeats at one stride of 188, 192 or 204
// bytes five times in a row (or to the end of a source too short for five
// that still holds the first whole packet),
// tried in that order at each byte position. A candidate that fails its check
// is passed over like any other byte. Consumes nothing of the signature; None
// at the end of input. The bytes passed over are counted as junk in damage
// when it is given.
ContainerKind detectContainer(BitReader& reader, DamageCounts* damage = nullptr);

// One whole run of the job on the given reader and sink table: the one place
// a run starts and ends (the reader and every output are closed here).
int demuxWith(BitReader& reader, StreamSinkTable& sinks, const DemuxJob& job, DemuxOutcome& outcome);

// The same for one source, with the sink table's video switch and the
// observers already set on the reader and the sink table.
int demuxWith(BitReader& reader, StreamSinkTable& sinks, const char* inputPath, const char* outputBaseName);

// The program's single engine state. settings is the job that demuxFile and
// demuxFiles start from: no inputs, the video switch and the observers as
// setVideoDisabled and the observer setters left them.
struct Engine {
    BitReader reader;
    StreamSinkTable sinks;
    DemuxJob settings;
    DemuxOutcome lastOutcome;
};
Engine& theEngine();

}  // namespace tollvik
