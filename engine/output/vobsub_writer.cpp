/*
 * Gathers what the .idx files need while packets pass, then writes them at the end of the walk.
 * notePacket fixes the time base and frame size, which all tracks share; withinBound predicts
 * whether another packet keeps a .sub within its size limit. finish must come last, as it reads
 * the finished tracks and the settled base.
 */
#include "output/vobsub_writer.h"

namespace tollvik {

void VobSubWriter::notePacket(std::uint32_t streamId, bool hasPts, std::uint64_t pts,
                              const std::uint8_t* head, std::size_t headBytes) {
    // The first PTS of any stream is noted before non-video packets return, as basePts falls back
    // on it.
    if (hasPts && !haveAnyPts_) {
        haveAnyPts_ = true;
        firstAnyPts_ = pts;
    }
    if (streamId != kVideoStream) return;
    if (hasPts && !haveVideoPts_) {
        haveVideoPts_ = true;
        firstVideoPts_ = pts;
    }
    // Once a size is found, later sequence headers do not change it.
    if (!haveSize_ && head != nullptr) haveSize_ = findSequenceHeaderSize(head, headBytes, width_, height_);
}

bool VobSubWriter::withinBound(const Track& track, bool hasPts, std::uint64_t n) {
    const std::uint64_t first = vobSubPackCapacity(hasPts);
    const std::uint64_t more = vobSubPackCapacity(false);
    // Rounds up to whole packs: 5000 bytes with a PTS need 1 + ceil((5000 - 2019) / 2024) = 3
    // packs. The first case keeps n - first from wrapping.
    const std::uint64_t packs = n <= first ? 1 : 1 + (n - first + more - 1) / more;
    return track.position + packs * kVobSubPackBytes <=
           kVobSubGrowthLimit * (track.payload + n) + kVobSubSlackBytes;
}

namespace {

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void VobSubWriter::finish(StreamSinkTable& sinks, const std::string& firstInput, const VobSubPalette* given,
                          const std::string& givenName, const std::string& ifoPath) {
    bool havePalette = given != nullptr;
    VobSubPalette palette = given != nullptr ? *given : kDefaultVobSubPalette;
    if (given != nullptr) paletteSource_ = givenName;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const Track& track = tracks_[i];
        if (!track.used) continue;
        // A .sub cut off at its bound was closed whole: its units so far are listed.
        const bool whole = sinks.holdsWholeStream(track.slot) ||
                           (sinks.isCutOff(track.slot) && !sinks.sink(track.slot).broken);
        if (!whole) continue;
        if (!havePalette) {
            std::string from;
            // The comma expression names the source only after a successful read. A given ifoPath
            // that fails leads to the default palette, not to the IFO beside firstInput.
            const bool read = !ifoPath.empty() ? readIfoPalette(ifoPath, palette) && (from = ifoPath, true)
                                               : readVtsPalette(firstInput, palette, &from);
            if (!read) palette = kDefaultVobSubPalette;
            paletteSource_ = read ? fileNameOf(from) : "default";
            // Set even after a failed read, so the lookup runs once for all tracks.
            havePalette = true;
        }
        sinks.writeWholeFile(
            track.slot, sinks.siblingName(track.slot, "idx"),
            track.index.text(width_, height_, palette, basePts(), sinks.identity(track.slot).disc.language));
    }
}

}  // namespace tollvik
