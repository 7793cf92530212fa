// One run of the engine as a record: what a front end asks for (DemuxJob) and
// what the run did (DemuxOutcome). The command line and the dialog fill the
// job from their own arguments or fields and hand it to runDemuxJob (engine.h);
// demuxFile is its one-file case.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dvd/disc.h"
#include "dvd/title_source.h"
#include "io/demux_status.h"
#include "io/progress.h"
#include "mpeg/damage_counts.h"
#include "mpeg/pes_observer.h"
#include "mpeg/stream_identity.h"
#include "mpeg/table_notes.h"
#include "mpeg/title_timeline.h"
#include "output/output_file.h"

namespace tollvik {

struct DemuxJob {
    // Read as one continuous source, in this order. "-" is standard input.
    std::vector<std::string> inputs;
    std::string baseName;
    bool videoDisabled = false;
    // Where the run writes its "File ... is an MPEG-2 Transport Stream" line
    // when it finds one; standard output when null.
    std::FILE* announcement = nullptr;
    // Reads the whole source and writes no file (for a report of what it holds).
    bool discardOutputs = false;
    // Every output takes only a free name: one that exists is not touched and
    // fails the run (OutputExists) before it would be written. Two runs that
    // race for a name: exactly one gets it.
    bool noOverwrite = false;
    // Transport streams: read the streams the program tables (PAT, PMT) list,
    // each to "<base>_<PID>.<ext>", instead of the fixed PIDs 0xE0, 0xC0, 0xBD.
    bool programTables = false;
    // With programTables: only the program with this program_number; -1 for all.
    int program = -1;
    // LPCM substreams go to "<base>_1a0.wav" ... as RIFF WAVE (RF64 past
    // 4 GiB), little-endian, instead of the raw big-endian "_1a0.pcm".
    bool wav = false;
    // Sub-pictures as VobSub: in an MPEG-2 program stream each sub-picture
    // substream 0x20-0x3F goes to BASENAME_<key>.sub (key 0x120-0x13F), its
    // packets as 2048-byte packs, and at the end of the run BASENAME_<key>.idx
    // (frame size, the palette of the VTS_nn_0.IFO beside the first input or
    // a default one, one line per sub-picture unit with its time after the
    // first video PTS) is written beside it and listed in the outcome's
    // outputs after the files the walk created. Off: sub-pictures are dropped.
    bool subtitles = false;
    // With subtitles: the IFO (VTS_nn_0.IFO or .BUP) whose first program
    // chain's palette the .idx files take, instead of the one beside the source.
    std::string ifo;
    // A DVD title instead of inputs: title number `title` of the disc, read
    // from its cells in playback order (inputs then name the disc's folder).
    // Every timestamp goes on the title's timeline, each stream goes on in a
    // file of its own after a VOB id join ("<name>-2.<ext>", ...), and the
    // streams carry their IFO's numbers and languages, the sub-pictures the
    // title's palette.
    const dvd::Disc* disc = nullptr;
    int title = 0;
    // Files cut for mkvmerge: a forward gap of 100 ms or more in a written
    // audio or video stream's timestamps (a hole in the source) starts its
    // next part, "<name>-2.<ext>", ..., so that the option file can put each
    // part at its own time. A DVD title's run does so always.
    bool partsAtGaps = false;

    ProgressObserver progress = nullptr;
    void* progressContext = nullptr;
    OutputObserver output = nullptr;
    void* outputContext = nullptr;
    // Told of every PES packet the walks meet, extracted or not.
    PesObserver pes = nullptr;
    void* pesContext = nullptr;

    // When set and nonzero at a block boundary, the run stops there as if the
    // input had ended: every output keeps what was read so far.
    const volatile std::sig_atomic_t* stopRequested = nullptr;
};

// What a walk met of a stream the program tables list.
struct StreamTally {
    std::uint64_t packets = 0;
    std::uint64_t pesPackets = 0;
    std::uint64_t payloadBytes = 0;
    bool hasPts = false;
    std::uint64_t firstPts = 0;
    // Damage, with the source offset of the first of each.
    std::uint64_t continuityGaps = 0;  // packets missing by the continuity counter
    std::uint64_t firstGapOffset = 0;
    std::uint64_t errorPackets = 0;  // transport_error_indicator set: skipped
    std::uint64_t firstErrorOffset = 0;
    std::uint64_t scrambledPackets = 0;  // transport_scrambling_control set: skipped
    std::uint64_t firstScrambledOffset = 0;
    std::uint64_t pesDamage = 0;  // PES that start mid-packet, run past their length or end short
    std::uint64_t firstPesDamageOffset = 0;
    // Of pesDamage: PES whose stated PES_packet_length disagrees with their
    // data, their payload taken to the next start.
    std::uint64_t lengthDisagrees = 0;
    std::uint64_t firstLengthDisagreesOffset = 0;
    // Payload bytes of its packets not delivered: packets skipped for
    // transport_error_indicator or scrambling, payload before the first PES
    // start or after a PES's stated end, a PES whose header is given up, a
    // packet the source ends inside.
    std::uint64_t bytesSkipped = 0;
    std::uint64_t firstSkipOffset = 0;
};

// An elementary stream a transport stream's program tables list: its
// identity (PID, program, stream_type, language, service, file) and, for the
// walk that reads the tables, what it met of it.
struct ListedStream {
    StreamIdentity identity;
    StreamTally tally;
};

enum class ContainerKind { None, ProgramStream, TransportStream };

struct DemuxOutcome {
    // 0 or -1, as demuxFile returns it.
    int result = 0;
    // Why result is -1 (the first fault the run met); DemuxStatus::Ok otherwise.
    DemuxFailure failure;
    ContainerKind container = ContainerKind::None;
    bool interrupted = false;
    std::uint64_t bytesRead = 0;
    std::uint64_t totalBytes = 0;     // 0 when unknown
    std::vector<OutputFile> outputs;  // in the order they were created
    std::vector<FormatChange> formatChanges;
    DamageCounts damage;
    // Transport streams: what the program tables list (both walks read them),
    // the packet size, and for the fixed-PID walk on 192-byte packets the
    // packets lost to a 0x47 in a packet's 4-byte prefix.
    std::vector<ListedStream> tsStreams;
    std::int32_t packetSize = 0;
    // The table walk took another packet size where an input file began.
    bool packetSizeFoundAtFile = false;
    std::uint64_t prefixPacketsLost = 0;
    // Transport streams: the table sections both walks met, and those of them
    // whose CRC_32 failed (dropped).
    std::uint64_t tableSections = 0;
    std::uint64_t tableCrcFailures = 0;
    // --pmt: the tables taken against their CRC_32 or version_number.
    std::vector<TableNote> tableNotes;
    // The fixed-PID walk on 192-byte packets: the bytes of the 4-byte
    // prefixes it passed over, and the packets started at a 0x47 inside one
    // whose stated length then ran past their data. Neither is damage.
    std::uint64_t prefixBytes = 0;
    std::uint64_t prefixOverruns = 0;
    // Program streams: packs whose PES header has its scrambling bits set.
    std::uint64_t scrambledPacks = 0;
    std::uint64_t firstScrambledOffset = 0;
    // Where the .idx files' palette came from: the IFO's file name, or
    // "default" (none could be read); empty when no .idx was written.
    std::string subPicturePalette;
    // A DVD title: its timeline as read (a stretch per VOB id) and what the
    // reading passed over.
    TitleTimeline timeline;
    dvd::TitleReadCounts titleCounts;

    // More was read than the source held when it was opened: a file still
    // being written, read to its new end. totalBytes stays the size at open.
    bool sourceGrew() const { return totalBytes != 0 && bytesRead > totalBytes; }
};

}  // namespace tollvik
