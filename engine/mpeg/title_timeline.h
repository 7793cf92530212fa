// A DVD title's timeline across VOB id joins. Timestamps start again in each
// VOB id; a timestamp of the title's n-th stretch is on the title's timeline at
// the stretch's start (its first cell's start, from the IFO) plus its distance
// from the stretch's first VOBU. The walks put every timestamp on the timeline
// of the first stretch, so that a title reads as one stream.
#pragma once

#include <cstdint>
#include <vector>

#include "mpeg/timestamp.h"

namespace tollvik {

// A stretch of the title between joins, from the offset of its first byte in
// the title as read.
struct TimelineStretch {
    std::uint64_t offset = 0;
    std::uint64_t startTicks = 0;  // of its first cell, from the title's start
    std::uint64_t firstVobuPts = 0;
    std::uint16_t vobId = 0;
    int cell = 0;  // 1-based, of the title's cells: the first cell of the stretch
    std::uint32_t sector = 0;
};

struct TitleTimeline {
    // In the order read; the reader adds each as it reaches it, before the
    // walk meets its bytes.
    std::vector<TimelineStretch> stretches;

    // The stretch the byte at offset belongs to, given the one the previous
    // byte asked for (offsets only grow).
    std::size_t stretchAt(std::uint64_t offset, std::size_t from) const {
        while (from + 1 < stretches.size() && offset >= stretches[from + 1].offset) ++from;
        return from;
    }

    // A timestamp of stretch n on the first stretch's timeline.
    std::uint64_t onTimeline(std::uint64_t pts, std::size_t n) const {
        if (n == 0 || n >= stretches.size()) return pts;
        const TimelineStretch& first = stretches.front();
        const TimelineStretch& at = stretches[n];
        return (pts - at.firstVobuPts + (at.startTicks - first.startTicks) + first.firstVobuPts) &
               kTimestampMask;
    }
};

}  // namespace tollvik
