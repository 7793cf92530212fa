// The run: detection of the container by content and dispatch to its walk.
#pragma once

#include "bit_reader.h"
#include "stream_sinks.h"

namespace tollvik {

enum class ContainerKind { None, ProgramStream, TransportStream };

// Passes over every byte in front of the first container signature: a pack
// start code 0x000001BA, else a sync byte 0x47, tried in that order at each
// byte position. Consumes nothing of the signature; None at the end of input.
ContainerKind detectContainer(BitReader& reader);

// One whole run on the given reader and sink table.
int demuxWith(BitReader& reader, StreamSinkTable& sinks, const char* inputPath, const char* outputBaseName);

// The program's single engine state.
struct Engine {
    BitReader reader;
    StreamSinkTable sinks;
};
Engine& theEngine();

}  // namespace tollvik
