#include "output/pes_writers.h"

#include <algorithm>
#include <cstring>

#include "output/lpcm_wav.h"

namespace tollvik {

bool PgsWriter::end(StreamSinkTable& sinks, SinkSlot slot) {
    bool whole = true;
    std::size_t at = 0;
    while (data_.size() - at >= kPgsSegmentHeader) {
        const std::size_t segment_length = static_cast<std::size_t>(data_[at + 1]) << 8 | data_[at + 2];
        const std::size_t size = kPgsSegmentHeader + segment_length;
        if (size > data_.size() - at) {
            whole = false;
            break;
        }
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
        sinks.putBytes(slot, data_.data() + at, size);
        at += size;
    }
    data_.clear();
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
        usable_ = parseBlurayLpcmHeader(header_, format);
        if (usable_) sinks.setWavFormat(slot, LpcmPacking::Bluray, format, pesOffset_);
        usable = usable_;
    }
    if (usable_ && !bytes.empty()) sinks.putBytes(slot, bytes.data(), bytes.size());
    return usable;
}

}  // namespace tollvik
