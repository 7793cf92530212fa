// The program-stream walk's sub-pictures as VobSub pairs: each sub-picture
// substream 0x20-0x3F of an MPEG-2 program stream goes, through the sink
// table, to BASENAME_<key>.sub (key 0x120-0x13F), every source PES packet as
// one 2048-byte pack (or more, for a packet too long for one); at the end of
// the walk BASENAME_<key>.idx is written beside it. Used only while the job's
// `subtitles` is set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mpeg/mpeg_ids.h"
#include "output/stream_sinks.h"
#include "output/vobsub.h"

namespace tollvik {

class VobSubWriter {
public:
    // Every MPEG-2 PES packet that carries payload, before its payload moves:
    // the first video PTS is the time base of the .idx, and the video payload
    // (head, the bytes of it at hand) is searched for the frame size until a
    // sequence header gives it.
    void notePacket(std::uint32_t streamId, bool hasPts, std::uint64_t pts, const std::uint8_t* head,
                    std::size_t headBytes);

    // A sub-picture packet of the stream key (0x120-0x13F), in the sink slot,
    // with n payload bytes after its substream id, at sourceOffset; move(count)
    // hands the next count of them to that slot. Its PTS, when it has one,
    // goes into its first pack unchanged and begins a unit in the .idx. A
    // packet that would take the .sub past kVobSubGrowthLimit times the
    // sub-picture bytes it carries (plus kVobSubSlackBytes) cuts the stream
    // off there (StreamSinkTable::cutOff): that packet and the rest are not
    // written, and the .idx lists the units before it.
    template <typename Move>
    void packet(StreamSinkTable& sinks, SinkSlot slot, std::uint32_t key, bool hasPts, std::uint64_t pts,
                std::int64_t n, std::uint64_t sourceOffset, Move move);

    // Writes the .idx of every .sub that was written and is whole so far,
    // with the given palette (a DVD title's own), else the palette of the IFO
    // beside firstInput when there is one; each names its stream's language.
    // givenName names the given palette's IFO; ifoPath, when not empty, is
    // the IFO to read it from instead of the one beside firstInput.
    void finish(StreamSinkTable& sinks, const std::string& firstInput, const VobSubPalette* given = nullptr,
                const std::string& givenName = {}, const std::string& ifoPath = {});

    // Where the palette of the .idx files written came from: the IFO's file
    // name, or "default"; empty when no .idx was written.
    const std::string& paletteSource() const { return paletteSource_; }

    // The time base: the first video PTS, else the first PTS of any stream, else 0.
    std::uint64_t basePts() const { return haveVideoPts_ ? firstVideoPts_ : haveAnyPts_ ? firstAnyPts_ : 0; }

private:
    struct Track {
        bool used = false;
        SinkSlot slot = 0;
        std::uint64_t position = 0;  // bytes of its .sub so far
        std::uint64_t payload = 0;   // sub-picture bytes in them
        std::uint64_t scr = 0;       // of its last pack
        VobSubIndex index;
    };
    static constexpr std::uint32_t kFirstKey = kSubstreamKeyBase + 0x20;
    // Whether the track's .sub stays within its bound with a packet of n
    // bytes (the PTS in its first pack when hasPts).
    static bool withinBound(const Track& track, bool hasPts, std::uint64_t n);
    std::array<Track, 32> tracks_;
    bool haveVideoPts_ = false;
    bool haveAnyPts_ = false;
    std::uint64_t firstVideoPts_ = 0;
    std::uint64_t firstAnyPts_ = 0;
    std::string paletteSource_;
    bool haveSize_ = false;
    std::uint32_t width_ = 720;
    std::uint32_t height_ = 576;
};

template <typename Move>
void VobSubWriter::packet(StreamSinkTable& sinks, SinkSlot slot, std::uint32_t key, bool hasPts,
                          std::uint64_t pts, std::int64_t n, std::uint64_t sourceOffset, Move move) {
    if (n <= 0 || key < kFirstKey || key >= kFirstKey + tracks_.size()) return;
    Track& track = tracks_[key - kFirstKey];
    track.used = true;
    track.slot = slot;
    if (!sinks.discardAll && !sinks.isCutOff(slot) &&
        !withinBound(track, hasPts, static_cast<std::uint64_t>(n)))
        sinks.cutOff(slot, DemuxStatus::SubPicturesTooLarge, sourceOffset);
    if (sinks.isCutOff(slot)) {
        move(n);  // counted and dropped
        return;
    }
    track.payload += static_cast<std::uint64_t>(n);
    if (hasPts) {
        track.index.addUnit(track.position, pts);
        track.scr = pts;
    }
    std::uint8_t header[kVobSubLongestHeader + kPaddingPacketHeader];
    bool first = true;
    while (n > 0) {
        const bool withPts = hasPts && first;
        const std::size_t capacity = vobSubPackCapacity(withPts);
        const std::size_t take =
            static_cast<std::uint64_t>(n) < capacity ? static_cast<std::size_t>(n) : capacity;
        const std::size_t headerBytes = buildVobSubPackHeader(header, track.scr, withPts, pts, take);
        sinks.putBytes(slot, header, headerBytes);
        move(static_cast<std::int64_t>(take));
        const std::vector<std::uint8_t> padding = vobSubPackPadding(headerBytes, take);
        sinks.putBytes(slot, padding.data(), padding.size());
        track.position += kVobSubPackBytes;
        n -= static_cast<std::int64_t>(take);
        first = false;
    }
}

}  // namespace tollvik
