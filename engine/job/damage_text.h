// The damage a run passed over, in the words both front ends show it in: the
// command line after "warning: ", the dialog in its box.
#pragma once

#include <string>

#include "job/demux_job.h"
#include "mpeg/damage_counts.h"

namespace tollvik {

// The source's damage, each kind with the offset of its first, or "" when
// there is none: "5 bytes skipped before a start code or sync byte (from byte
// 0); 1920 zero bytes written where the source ended inside a packet (at byte
// 133)".
std::string describeDamage(const DamageCounts& damage);

// The damage a stream of the program tables met, or "" when it met none:
// "PID 0x100: 3 packets missing by the continuity counter (from byte 4136);
// 2 damaged PES packets (from byte 4324)".
std::string describeStreamDamage(const ListedStream& listed);

// A table taken against its CRC_32 or its version_number: "the PMT of program
// 60 failed its CRC_32 10 times; taken as it repeats unchanged (at byte 94564)".
// isDamage says it is damage (a warning), not a note.
std::string describeTableNote(const TableNote& note, bool& isDamage);

}  // namespace tollvik
