// A DVD title's bytes as one source: its cells' sector ranges, in playback
// order, over the address space of the title set's VTS_nn_1.VOB ...
// VTS_nn_9.VOB (sector 0 is the first of VTS_nn_1.VOB). Each NAV pack is
// checked against the cell it lies in, scrambled packs stop the title, and
// every VOB id join is put on the title's timeline as it is reached.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dvd/disc.h"
#include "io/bit_reader.h"
#include "io/demux_status.h"
#include "mpeg/title_timeline.h"

namespace tollvik::dvd {

// What the reading of a title passed over.
struct TitleReadCounts {
    // VOBUs whose NAV pack names another VOB id or cell id than their cell.
    std::uint64_t foreignVobus = 0;
    std::uint64_t foreignBytes = 0;
    std::uint64_t firstForeignOffset = 0;  // in the title as read
    // Packs whose PES header has its scrambling bits set.
    std::uint64_t scrambledPacks = 0;
    std::uint64_t firstScrambledOffset = 0;
};

// Where a part of the title set lies in its address space.
struct TitleSetPart {
    std::string path;
    std::string name;  // as it is spelt in the folder
    std::uint64_t firstByte = 0;
    std::uint64_t bytes = 0;
    std::FILE* file = nullptr;
};

class TitleSource final : public ByteSource {
public:
    TitleSource(const std::string& videoTsFolder, const DiscTitle& title, TitleTimeline& timeline);
    ~TitleSource() override;
    TitleSource(const TitleSource&) = delete;
    TitleSource& operator=(const TitleSource&) = delete;

    // Finds and opens the title set's parts (VTS_nn_1.VOB up to the first
    // missing one). False, with failure() set, when there is none.
    bool open();

    std::size_t read(std::uint8_t* to, std::size_t n) override;
    std::uint64_t size() const override { return titleBytes_; }
    const DemuxFailure& failure() const override { return failure_; }
    void close() override;

    const TitleReadCounts& counts() const { return counts_; }
    const std::vector<TitleSetPart>& parts() const { return parts_; }

private:
    // Up to maxSectors whole sectors of the title into to, checked; 0 at the
    // end of the title or on a fault.
    std::size_t fillSectors(std::uint8_t* to, std::size_t maxSectors);
    // The next stretch of contiguous sectors to read, short of maxSectors:
    // false at the end of the title or on a fault.
    bool nextRun(std::size_t maxSectors, std::uint32_t& first, std::size_t& count);
    bool readSectors(std::uint32_t first, std::size_t count, std::uint8_t* to);
    // Checks each of count sectors read at first, keeping those that go on;
    // returns how many were kept (moved to the front).
    std::size_t checkSectors(std::uint8_t* sectors, std::uint32_t first, std::size_t count);
    // A NAV pack of the cell at sector `here`, `offset` in the title as read:
    // whether its VOBU is the cell's, and the interleaved unit it opens.
    void onNavPack(const std::uint8_t* sector, std::uint32_t here, std::uint64_t offset);
    void startCell();
    void fail(DemuxStatus status, const std::string& cause);

    std::string folder_;
    const DiscTitle& title_;
    TitleTimeline& timeline_;
    std::vector<TitleSetPart> parts_;
    std::uint64_t titleBytes_ = 0;
    DemuxFailure failure_;
    TitleReadCounts counts_;

    std::size_t cell_ = 0;         // index in title_.cells of the cell being read
    bool cellStarted_ = false;     // whether its start has been seen to
    std::uint32_t sector_ = 0;     // the next sector to read
    std::uint64_t delivered_ = 0;  // bytes of the title handed on
    bool skipping_ = false;        // inside a foreign VOBU
    bool stretchPending_ = false;  // the newest stretch waits for its first NAV pack
    // An interleaved unit of angle 1 being read: its last sector and where
    // the next one starts (0 when none follows).
    bool inUnit_ = false;
    std::uint32_t unitLast_ = 0;
    std::uint32_t nextUnit_ = 0;
    bool done_ = false;

    // Bytes of a sector that a read short of a whole sector left over.
    std::array<std::uint8_t, kSectorBytes> staged_{};
    std::size_t stagedAt_ = 0;
    std::size_t stagedEnd_ = 0;
};

}  // namespace tollvik::dvd
