/*
 * Shapes the payload of Blu-ray PES packets on its way to a sink slot, taking it in pieces of
 * varying length. Presentation graphics are cut into segments, each written behind a header with
 * the packet's time stamps; a segment split between pieces waits in held_ for its rest. LPCM loses
 * its own header, which sets the slot's WAV format instead. Both keep state for one packet, so
 * begin has to come before a packet's first payload.
 */
#include "output/pes_writers.h"

#include <algorithm>
#include <cstring>

#include "output/lpcm_wav.h"

namespace tollvik {

namespace {

// A segment's size with its header, from the header's segment_length.
std::size_t segmentSize(const std::uint8_t* header) {
    // The length is big-endian: 0x01 0x2C is 300, so with the 3-byte header the segment takes 303
    // bytes. All of the header must be there before this is called.
    return kPgsSegmentHeader + (static_cast<std::size_t>(header[1]) << 8 | header[2]);
}

}  // namespace

void PgsWriter::put(StreamSinkTable& sinks, SinkSlot slot, std::span<const std::uint8_t> segment) const {
    const auto pts = static_cast<std::uint32_t>(pts_);
    const auto dts = static_cast<std::uint32_t>(dts_);
    const std::uint8_t header[10] = {'P',
                                     'G',
                                     static_cast<std::uint8_t>(pts >> 24),
                                     static_cast<std::uint8_t>(pts >> 16),
                                     static_cast<std::uint8_t>(pts >> 8),
                                     static_cast<std::uint8_t>(pts),
                                     static_cast<std::uint8_t>(dts >> 24),
                                     static_cast<std::uint8_t>(dts >> 16),
                                     static_cast<std::uint8_t>(dts >> 8),
                                     static_cast<std::uint8_t>(dts)};
    sinks.putBytes(slot, header, sizeof header);
    sinks.putBytes(slot, segment.data(), segment.size());
}

void PgsWriter::payload(StreamSinkTable& sinks, SinkSlot slot, std::span<const std::uint8_t> bytes) {
    // First the segment begun in earlier bytes.
    while (!held_.empty() && !bytes.empty()) {
        // Until the header is whole only its missing bytes are taken, since the size can't be read
        // before then; the next round takes the rest. A segment of length 0 is complete with its
        // header and goes out at once.
        const std::size_t whole =
            held_.size() < kPgsSegmentHeader ? kPgsSegmentHeader : segmentSize(held_.data());
        const std::size_t take = std::min(whole - held_.size(), bytes.size());
        held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (held_.size() >= kPgsSegmentHeader && held_.size() == segmentSize(held_.data())) {
            put(sinks, slot, held_);
            held_.clear();
        }
    }
    // Then the segments these bytes hold whole, straight from them.
    while (bytes.size() >= kPgsSegmentHeader && bytes.size() >= segmentSize(bytes.data())) {
        const std::size_t size = segmentSize(bytes.data());
        put(sinks, slot, bytes.first(size));
        bytes = bytes.subspan(size);
    }
    // By now held_ or bytes is empty, so this tail never lands behind an older segment.
    held_.insert(held_.end(), bytes.begin(), bytes.end());
}

bool PgsWriter::end() {
    // Fewer bytes than a segment header after the last segment are no segment.
    const bool whole = held_.size() < kPgsSegmentHeader;
    held_.clear();
    return whole;
}

bool BlurayLpcmWriter::payload(StreamSinkTable& sinks, SinkSlot slot, std::span<const std::uint8_t> bytes) {
    bool usable = true;
    if (have_ < kBlurayLpcmHeader) {
        const std::size_t take = std::min(kBlurayLpcmHeader - have_, bytes.size());
        std::memcpy(header_ + have_, bytes.data(), take);
        have_ += take;
        bytes = bytes.subspan(take);
        if (have_ < kBlurayLpcmHeader) return true;
        LpcmFormat format;
        // Only the call that completes an unusable header returns false; later calls for the
        // packet drop their bytes and return true, so it is reported once.
        usable_ = parseBlurayLpcmHeader(header_, format);
        if (usable_) sinks.setWavFormat(slot, LpcmPacking::Bluray, format, pesOffset_);
        usable = usable_;
    }
    if (usable_ && !bytes.empty()) sinks.putBytes(slot, bytes.data(), bytes.size());
    return usable;
}

}  // namespace tollvik
