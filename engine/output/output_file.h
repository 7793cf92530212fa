// The output files a run creates, as the front ends and the report see them.
#pragma once

#include <cstdint>
#include <string>

#include "mpeg/stream_identity.h"

namespace tollvik {

// Told of the name of every output file the run creates, when it creates it.
using OutputObserver = void (*)(void* context, const char* fileName);

// An output file as the run left it.
struct OutputFile {
    std::string fileName;
    std::uint32_t key = 0;  // the stream's, as in its identity
    std::uint64_t bytes = 0;
    StreamIdentity stream;  // of the stream written to it
    // A stream that goes on in several files (a DVD title's VOB id joins):
    // 1 for its first, 2 for "<name>-2.<ext>", ...; and the source offset of
    // the first packet the file holds.
    int part = 1;
    std::uint64_t firstOffset = 0;
};

// A WAV stream whose sample format changed: the file it ended and the one
// that goes on from the given source offset.
struct FormatChange {
    std::uint32_t key = 0;
    std::uint64_t offset = 0;
    std::string endedFile;
    std::string nextFile;
};

}  // namespace tollvik
