// How a front end hears how far the reader has got.
#pragma once

#include <cstdint>

namespace tollvik {

// Told of the input read so far, at most once per 1 MiB block. totalBytes is 0
// when the size of the source is unknown (a pipe).
using ProgressObserver = void (*)(void* context, std::uint64_t bytesRead, std::uint64_t totalBytes);

}  // namespace tollvik
