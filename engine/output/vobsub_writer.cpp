#include "output/vobsub_writer.h"

namespace tollvik {

void VobSubWriter::notePacket(std::uint32_t streamId, bool hasPts, std::uint64_t pts,
                              const std::uint8_t* head, std::size_t headBytes) {
    if (hasPts && !haveAnyPts_) {
        haveAnyPts_ = true;
        firstAnyPts_ = pts;
    }
    if (streamId != kVideoStream) return;
    if (hasPts && !haveVideoPts_) {
        haveVideoPts_ = true;
        firstVideoPts_ = pts;
    }
    if (!haveSize_ && head != nullptr) haveSize_ = findSequenceHeaderSize(head, headBytes, width_, height_);
}

void VobSubWriter::finish(StreamSinkTable& sinks, const std::string& firstInput, const VobSubPalette* given) {
    bool havePalette = given != nullptr;
    VobSubPalette palette = given != nullptr ? *given : kDefaultVobSubPalette;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const Track& track = tracks_[i];
        if (!track.used || !sinks.holdsWholeStream(track.slot)) continue;
        if (!havePalette) {
            if (!readVtsPalette(firstInput, palette)) palette = kDefaultVobSubPalette;
            havePalette = true;
        }
        sinks.writeWholeFile(
            track.slot, sinks.siblingName(track.slot, "idx"),
            track.index.text(width_, height_, palette, basePts(), sinks.identity(track.slot).disc.language));
    }
}

}  // namespace tollvik
