// Transport-stream packet framing: which of the three packet sizes a source
// uses, where its first packet's sync byte is, and where sync holds again
// after damage.
//
//   188 bytes: the transport packet alone (ISO/IEC 13818-1).
//   192 bytes: a 4-byte prefix (copy permission and arrival time stamp, as in
//              Blu-ray and AVCHD M2TS files), then the 188-byte packet.
//   204 bytes: the 188-byte packet, then 16 bytes of Reed-Solomon parity.
//
// A sync byte counts only where kTsSyncRun of them follow each other at the
// packet size's stride, so a 0x47 inside a prefix, a payload or the parity is
// not taken for a packet start unless it repeats, packet after packet, at the
// same place (a prefix byte that holds 0x47 in many packets in a row is told
// apart from the sync byte by the continuity counters; see chooseSyncPhase in
// the .cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mpeg/mpeg_ids.h"

namespace tollvik {

// Sync bytes in a row at the stride that confirm a packet size and an offset.
constexpr std::int32_t kTsSyncRun = 8;

enum class TsSyncStatus {
    Found,     // syncOffset (and for detection packetSize) are set
    NeedMore,  // a run holds up to the end of the window but is shorter than kTsSyncRun:
               // present the window again from syncOffset with more bytes behind it
    NotFound,  // no offset in the window starts a run
};

struct TsSync {
    TsSyncStatus status = TsSyncStatus::NotFound;
    std::int32_t packetSize = 0;  // 188, 192 or 204 (detection); the size searched with (resync)
    // Found: offset in the window of the sync byte that starts the run.
    // NeedMore: the first offset still undecided; every byte before it is skipped.
    // NotFound: the window's size.
    std::size_t syncOffset = 0;
    std::size_t skipped = 0;  // bytes from where the search began to syncOffset
};

// Where the sync byte of a packet of this size sits in it: 4 in a 192-byte
// packet, 0 otherwise. The packet itself begins that many bytes before it.
constexpr std::int32_t tsSyncPosition(std::int32_t packetSize) {
    return packetSize == kM2tsPacketBytes ? kM2tsPrefixBytes : 0;
}

// Finds the packet size and the first packet's sync byte in a window taken from
// the start of the source (the first 1 MiB block, say). Bytes in front of the
// first sync byte are junk and are skipped. With windowEndsSource, a run that
// reaches the end of the window counts however short it is (a source of a few
// packets); otherwise such a run gives NeedMore.
TsSync detectTsPacketSize(std::span<const std::uint8_t> window, bool windowEndsSource);

// After sync is lost at `from` (the byte where a sync byte was due), finds the
// next offset at which packets of packetSize follow each other again, and how
// many bytes lie between. The window holds the bytes from wherever the caller
// chooses; `from` indexes it.
TsSync resyncTs(std::span<const std::uint8_t> window, std::size_t from, std::int32_t packetSize,
                bool windowEndsSource);

}  // namespace tollvik
