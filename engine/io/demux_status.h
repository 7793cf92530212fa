// Why a run failed: the status behind demuxFile's -1, with the file and the
// byte it concerns, for front ends to show and tests to assert on.
#pragma once

#include <cstdint>
#include <string>

namespace tollvik {

enum class DemuxStatus {
    Ok,
    BaseNameTooLong,             // the base name is longer than kMaxBaseNameLength bytes
    CannotOpenInput,             // file, systemError
    NoSignature,                 // file: neither a pack start code nor a sync byte
    NotMpeg,                     // file, expected: its entry in containerSignatures()
    InputReadError,              // file, offset (in that file), systemError
    InputEndedEarly,             // file, offset and expected: the source was shorter than when it was opened
    UnsupportedPesHeader,        // offset: a pack header inside a PES header
    OutOfMemory,                 // a buffer could not be had
    CannotCreateOutput,          // file, systemError
    OutputIsNotRegularFile,      // file: the name exists as a directory, a FIFO or a device
    OutputWouldOverwriteSource,  // file: the output name is the source (or a link to it)
    OutputExists,                // file: the name is taken and the run may not overwrite (--no-overwrite)
    OutputWriteFailed,           // file, offset (bytes of it written before), systemError
    OutputLost,                  // file: removed or replaced by another file while it was written
    OutputCloseFailed,           // file, systemError
    Interrupted,                 // offset of expected: stopped on request
    DiscFault,     // file: the whole cause, e.g. "title 3's cell 5 lies past the end of VTS_01_2.VOB"
    CssScrambled,  // offset: the title whose packs are scrambled
    // file, systemError: the --json report; 0 when another file of the run took its name
    ReportWriteFailed,
    // A stream would have gone on past a bound of what the source may make
    // the run write; its files so far are kept, the rest of its bytes are
    // not written. file (its first file), offset (the source byte from which
    // it was cut off), expected (its payload bytes not written):
    TooManyParts,         // more than kMaxStreamParts files (format changes, joins)
    SubPicturesTooLarge,  // a VobSub .sub past kVobSubGrowthLimit times its sub-picture bytes +
                          // kVobSubSlackBytes
};

// The bounds of what a source can make a run write. A stream goes to at most
// kMaxStreamParts files; a VobSub .sub holds at most kVobSubGrowthLimit times
// the sub-picture bytes it carries, plus kVobSubSlackBytes. A disc's .sub is
// about 1 to 1.5 times its sub-picture bytes (one 2048-byte pack a packet);
// sub-picture packets of a byte or two, packed many to a pack, would make it
// up to 2048 times.
inline constexpr int kMaxStreamParts = 256;
inline constexpr std::uint64_t kVobSubGrowthLimit = 32;
inline constexpr std::uint64_t kVobSubSlackBytes = 0x100000;

struct DemuxFailure {
    DemuxStatus status = DemuxStatus::Ok;
    std::string file;
    std::uint64_t offset = 0;
    std::uint64_t expected = 0;  // the source's size where it applies, else 0
    int systemError = 0;         // an errno value, 0 when none applies
};

// One line, without a newline, e.g. "cannot open in.vob: No such file or directory".
std::string describeFailure(const DemuxFailure& failure);

// The short name of a status ("cannot-open-input", ...), for machine-readable reports.
const char* statusName(DemuxStatus status);

}  // namespace tollvik
