// Files that are not MPEG multiplexes, told by the bytes they begin with:
// other containers (Matroska, MP4, AVI, Ogg, ...), disc images, elementary
// streams, DVD information files, images and archives. A source that starts
// with one of these is named for what it is before any search for a pack
// start code or a sync byte, which such a file may hold by chance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tollvik {

struct ContainerSignature {
    std::size_t offset;      // where the magic bytes lie in the file
    std::string_view magic;  // the bytes that must be there
    // Bytes that must also occur within the first kContainerProbeBytes, or
    // empty (WebM is Matroska whose DocType says "webm").
    std::string_view within;
    const char* name;    // short, for the JSON report: "matroska"
    const char* what;    // for the cause: "a Matroska file"
    const char* advice;  // appended to the cause, or empty
};

// How many bytes a `within` search looks at.
inline constexpr std::size_t kContainerProbeBytes = 64;

// Every signature, the more particular before the more general where two
// share their magic bytes.
std::span<const ContainerSignature> containerSignatures();

// The index in containerSignatures() of the signature the source's first
// bytes hold, or -1. `head` is the start of the source (the first block),
// whole or as much as the source has.
int knownContainerAt(std::span<const std::uint8_t> head);

}  // namespace tollvik
