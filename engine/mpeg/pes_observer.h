// An optional look at every PES packet the walks meet, extracted or not: the
// stream report is built from it. With no observer the walks pay one test
// per packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg/stream_identity.h"

namespace tollvik {

struct PesObservation {
    // The stream the payload belongs to, as the walk identified it when it
    // first met it; key is its key (the stream id in a program stream, 0x100
    // plus the substream id for a DVD substream, the PID in a transport stream).
    const StreamIdentity* stream = nullptr;
    std::uint32_t key = 0;
    std::uint32_t streamId = 0;
    std::uint64_t offset = 0;  // of the packet in the source
    bool hasPts = false;
    std::uint64_t pts = 0;  // 33 bits, 90 kHz
    // With hasPts: the DTS where the header gives one, else the PTS.
    std::uint64_t dts = 0;
    // Transport streams: a packet since the stream's last PES start had its
    // discontinuity_indicator set (a new time base: two recordings joined).
    bool discontinuity = false;
    // Payload bytes handed on (or that would be), after every header.
    std::uint32_t payloadBytes = 0;
    // The first of those bytes, as far as they lie in the reader's block.
    const std::uint8_t* head = nullptr;
    std::size_t headBytes = 0;
    // For a DVD substream, the header bytes after its id (for LPCM the six
    // whose last three hold the sample format).
    const std::uint8_t* substreamHeader = nullptr;
    std::size_t substreamHeaderBytes = 0;
    // Whether the payload goes to the stream's file (not dropped, not skipped).
    bool written = false;
    // Transport streams: more payload of the PES packet last observed for the
    // key (a packet without a PES start); only key, head and payloadBytes are set.
    bool continuation = false;
    bool transportStream = false;
    // A DVD title: the stretch of its timeline (between VOB id joins) the
    // packet lies in; 0 otherwise. Its pts is on the title's timeline.
    std::uint32_t stretch = 0;
    // The observer's answer: the stream goes on in its next part from this
    // many bytes into the payload observed (0: from its first byte), which
    // lie in head; -1 for none. The walk starts that part before it hands on
    // the payload.
    mutable std::int64_t partAt = -1;
};

using PesObserver = void (*)(void* context, const PesObservation& observation);

}  // namespace tollvik
