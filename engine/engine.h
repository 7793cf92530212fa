// The two calls a front end makes into the demultiplexing engine.
#pragma once

#include <cstdint>

namespace tollvik {

// Splits the source into one file per elementary stream, named
// "<outputBaseName>_<key>.<ext>". Returns 0 when the walk ran to its end and
// every output was written whole, -1 otherwise (the source cannot be opened or
// holds no container signature, the base name is longer than 255 characters,
// the walk meets a header form it does not support, a read or an output fails).
// Whatever was extracted before a failure is kept.
int demuxFile(const char* inputPath, const char* outputBaseName);

// Nonzero: the next runs write no video (key 0xE0). Holds until the next call.
void setVideoDisabled(int disabled);

// Optional, for progress displays: called at most once per 1 MiB input block
// with the bytes read so far and the size of the source (0 when unknown).
// Passing nullptr removes it. The engine itself prints nothing for progress.
using DemuxProgress = void (*)(void* context, std::uint64_t bytesRead, std::uint64_t totalBytes);
void setProgressObserver(DemuxProgress observer, void* context);

// Optional: called with each output file's name when the run creates it.
using DemuxOutput = void (*)(void* context, const char* fileName);
void setOutputObserver(DemuxOutput observer, void* context);

}  // namespace tollvik
