/*
 * Turns a recorded failure into words: a one-line sentence for people and a short fixed name for
 * machine-readable reports. Both switch on the same status, but only the sentence draws on the
 * failure's other fields, whose meaning changes with the status: the offset may be a byte
 * position, a count of bytes done or a title number. Small helpers phrase the errno text, the
 * container a source turned out to be and the bytes cut off at a bound. Nothing here keeps state,
 * so the functions can be called in any order.
 */
#include "io/demux_status.h"

#include <string>
#include <system_error>

#include "io/container_signatures.h"

namespace tollvik {

namespace {

// Zero means that no errno was recorded. It is caught here because the category's own message for
// 0 may read as success, which would make no sense after "cannot open".
std::string systemText(int error) {
    return error != 0 ? std::generic_category().message(error) : "unknown error";
}

// For this status `expected` is no size but an index into containerSignatures(). An index past the
// table, which is also what -1 becomes in the unsigned field, gets the general wording instead of
// a read out of bounds.
std::string notMpegText(const DemuxFailure& failure) {
    const std::span<const ContainerSignature> signatures = containerSignatures();
    if (failure.expected >= signatures.size()) return failure.file + " is not an MPEG multiplex";
    const ContainerSignature& signature = signatures[failure.expected];
    // `what` brings its own article and `advice` is joined on with nothing between, so an advice
    // text must begin with its own space or punctuation. With "a Matroska file" and no advice:
    // "in.mkv is a Matroska file, not an MPEG multiplex".
    return failure.file + " is " + signature.what + ", not an MPEG multiplex" + signature.advice;
}

// "N bytes from byte M not written", of a stream cut off at a bound.
std::string cutOffText(const DemuxFailure& failure) {
    // Only a count of exactly 1 takes the singular: expected 1 and offset 2048 give "1 byte from
    // byte 2048 not written".
    return std::to_string(failure.expected) + (failure.expected == 1 ? " byte" : " bytes") + " from byte " +
           std::to_string(failure.offset) + " not written";
}

}  // namespace

std::string describeFailure(const DemuxFailure& failure) {
    const std::string& file = failure.file;
    // Both numbers are put into text before the status is known. A case uses them only where its
    // status gives them a meaning; elsewhere they may be mere zeros.
    const std::string offset = std::to_string(failure.offset);
    const std::string expected = std::to_string(failure.expected);
    switch (failure.status) {
        case DemuxStatus::Ok:
            return "no failure";
        case DemuxStatus::BaseNameTooLong:
            return "the base name is longer than " + expected + " bytes";
        case DemuxStatus::CannotOpenInput:
            return "cannot open " + file + ": " + systemText(failure.systemError);
        case DemuxStatus::NoSignature:
            return "no MPEG program stream or transport stream signature in " + file;
        case DemuxStatus::NotMpeg:
            return notMpegText(failure);
        case DemuxStatus::InputReadError:
            return "read error at byte " + offset + " of " + file + ": " + systemText(failure.systemError);
        // Here `expected` is the size the source had when it was opened, so the text shows how
        // much is gone: "ended at byte 4096 of 8192".
        case DemuxStatus::InputEndedEarly:
            return "the source ended at byte " + offset + " of " + expected + " (" + file +
                   " was cut while it was read)";
        case DemuxStatus::UnsupportedPesHeader:
            return "unsupported PES header (pack header field) at byte " + offset;
        case DemuxStatus::OutOfMemory:
            return "out of memory";
        case DemuxStatus::CannotCreateOutput:
            return "cannot create " + file + ": " + systemText(failure.systemError);
        case DemuxStatus::OutputIsNotRegularFile:
            return "cannot create " + file + ": the name exists and is not a regular file";
        case DemuxStatus::OutputWouldOverwriteSource:
            return "cannot create " + file + ": it would overwrite the source";
        case DemuxStatus::OutputExists:
            return file + " exists (--no-overwrite)";
        // The offset counts bytes of the output written before the failure, not a position in the
        // source as it is for a read error.
        case DemuxStatus::OutputWriteFailed:
            return "writing " + file + " failed after " + offset +
                   " bytes: " + systemText(failure.systemError);
        case DemuxStatus::OutputLost:
            return file + " was removed or replaced while it was written";
        case DemuxStatus::OutputCloseFailed:
            return "closing " + file + " failed: " + systemText(failure.systemError);
        case DemuxStatus::Interrupted:
            // An `expected` of 0 stands for a source of unknown size, such as a pipe; the "of N"
            // is then left out rather than shown as "of 0".
            return failure.expected != 0 ? "interrupted after " + offset + " of " + expected + " bytes"
                                         : "interrupted after " + offset + " bytes";
        // The whole sentence is already in `file` for this status, so nothing may be put around it
        // as if it were a name.
        case DemuxStatus::DiscFault:
            return file;
        // The offset holds the number of the title here, not a byte.
        case DemuxStatus::CssScrambled:
            return "title " + offset + " is CSS-scrambled; Tollvik does not decrypt";
        case DemuxStatus::ReportWriteFailed:
            // An errno of 0 has a meaning of its own for the report: another output of the run had
            // the name. It must be tested before systemText(), which would say "unknown error".
            return "cannot write the report to " + file + ": " +
                   (failure.systemError != 0 ? systemText(failure.systemError)
                                             : std::string("another file of the run took the name"));
        case DemuxStatus::TooManyParts:
            return file + ": more than " + std::to_string(kMaxStreamParts) + " parts; " + cutOffText(failure);
        // The factor comes from kVobSubGrowthLimit, but "1 MiB" is written out: it is
        // kVobSubSlackBytes (0x100000), and a change to that constant must be made in this text
        // too.
        case DemuxStatus::SubPicturesTooLarge:
            return file + ": more than " + std::to_string(kVobSubGrowthLimit) +
                   " times its sub-picture bytes plus 1 MiB; " + cutOffText(failure);
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here. A new
    // status without a case would also end up with this text.
    return "unknown failure";
}

// The names are string literals, so the pointer stays valid for the whole program and is not to be
// freed. They are not derived from the enumerators by rule (OutputIsNotRegularFile is
// "output-not-regular-file"), so a new status needs its name written here as well as its sentence
// in describeFailure().
const char* statusName(DemuxStatus status) {
    switch (status) {
        case DemuxStatus::Ok:
            return "ok";
        case DemuxStatus::BaseNameTooLong:
            return "base-name-too-long";
        case DemuxStatus::CannotOpenInput:
            return "cannot-open-input";
        case DemuxStatus::NoSignature:
            return "no-signature";
        case DemuxStatus::NotMpeg:
            return "not-mpeg";
        case DemuxStatus::InputReadError:
            return "input-read-error";
        case DemuxStatus::InputEndedEarly:
            return "input-ended-early";
        case DemuxStatus::UnsupportedPesHeader:
            return "unsupported-pes-header";
        case DemuxStatus::OutOfMemory:
            return "out-of-memory";
        case DemuxStatus::CannotCreateOutput:
            return "cannot-create-output";
        case DemuxStatus::OutputIsNotRegularFile:
            return "output-not-regular-file";
        case DemuxStatus::OutputWouldOverwriteSource:
            return "output-would-overwrite-source";
        case DemuxStatus::OutputExists:
            return "output-exists";
        case DemuxStatus::OutputWriteFailed:
            return "output-write-failed";
        case DemuxStatus::OutputLost:
            return "output-lost";
        case DemuxStatus::OutputCloseFailed:
            return "output-close-failed";
        case DemuxStatus::Interrupted:
            return "interrupted";
        case DemuxStatus::DiscFault:
            return "disc-fault";
        case DemuxStatus::CssScrambled:
            return "css-scrambled";
        case DemuxStatus::ReportWriteFailed:
            return "report-write-failed";
        case DemuxStatus::TooManyParts:
            return "too-many-parts";
        case DemuxStatus::SubPicturesTooLarge:
            return "sub-pictures-too-large";
    }
    return "unknown";
}

}  // namespace tollvik
