/*
 * Turns the cells of a title into one run of bytes for a caller that reads any length it likes.
 * read() asks fillSectors() for whole sectors, which takes a range from nextRun(), loads it with
 * readSectors() and has checkSectors() drop what does not belong before it moves on. The NAV packs
 * met on the way steer the ranges that follow, through sector_, skipping_ and the unit fields.
 * open() must succeed before read(), because nextRun() looks at the last entry of parts_. Once
 * done_ is set, nextRun() gives out no more ranges, and failure_ tells a fault from a plain end.
 */
#include "dvd/title_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/file_io.h"

namespace tollvik::dvd {

namespace {

// The part number is a single digit in the file name, 1 to 9.
constexpr std::size_t kMaxParts = 9;

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The three-byte prefix 00 00 01 and the id are compared as one number: id 0xBA matches the bytes
// 00 00 01 BA.
bool startCodeAt(const std::uint8_t* p, std::uint8_t id) { return be32(p) == (0x100U | id); }

// A NAV pack: pack header, system header, the PCI packet (private stream 2,
// substream 0) at byte 0x26 and the DSI packet (substream 1) at 0x400.
bool isNavPack(const std::uint8_t* sector) {
    // The system header first: of a title's packs only NAV packs have one.
    return startCodeAt(sector + 0x0E, 0xBB) && startCodeAt(sector, 0xBA) &&
           startCodeAt(sector + 0x26, 0xBF) && sector[0x2C] == 0x00 && startCodeAt(sector + 0x400, 0xBF) &&
           sector[0x406] == 0x01;
}

// The fields of a NAV pack the reading needs (PCI general information at
// 0x2D, DSI general information at 0x407, then its seamless playback part).
struct NavFields {
    std::uint32_t vobuStartPtm = 0;
    std::uint16_t vobId = 0;
    std::uint8_t cellId = 0;
    std::uint16_t unitCategory = 0;  // 0x4000: in an interleaved unit; 0x2000: its first VOBU
    std::uint32_t unitEnd = 0;       // the unit's last sector, from this pack
    std::uint32_t nextUnit = 0;      // the next unit of the angle, from this pack
};

// Meant for a sector that isNavPack() has accepted; on other sectors these offsets hold unrelated
// data.
NavFields navFields(const std::uint8_t* sector) {
    NavFields nav;
    nav.vobuStartPtm = be32(sector + 0x39);
    nav.vobId = be16(sector + 0x41F);
    nav.cellId = sector[0x422];
    nav.unitCategory = be16(sector + 0x427);
    nav.unitEnd = be32(sector + 0x429);
    nav.nextUnit = be32(sector + 0x42D);
    return nav;
}

// Whether a pack's first PES packet has its scrambling bits set: an MPEG-2
// pack header (14 bytes and its stuffing), then a PES packet with the
// optional header.
bool isScrambled(const std::uint8_t* sector) {
    // The low three bits of byte 13 count the stuffing bytes, 0 to 7, so the PES packet starts at
    // byte 14 to 21 and its flag byte is well inside the sector.
    const std::uint8_t* p = sector + 14 + (sector[13] & 7U);
    // Most packs: a PES header whose flag byte says it is not scrambled.
    if ((p[6] & 0x30) == 0) return false;
    // The early test looked at a byte that had not yet been shown to be a PES flag byte, so the
    // headers are verified before a set bit is believed. The top bits 01 mark an MPEG-2 pack
    // header.
    if (!startCodeAt(sector, 0xBA) || (sector[4] & 0xC0) != 0x40) return false;
    if (p[0] != 0x00 || p[1] != 0x00 || p[2] != 0x01) return false;
    const std::uint8_t id = p[3];
    // Private stream 1, MPEG audio and video. Padding and private stream 2 lack the optional
    // header, so their byte 6 is no flag byte.
    const bool carried = id == 0xBD || (id >= 0xC0 && id <= 0xEF);
    // The flag byte starts with the bits 10, followed by the two scrambling bits: 0x80 is a clear
    // packet, 0x90 a scrambled one.
    return carried && (p[6] & 0xC0) == 0x80 && (p[6] & 0x30) != 0;
}

}  // namespace

// Keeps references to title and timeline, so both must outlive this object. The size adds up whole
// cell ranges with both ends included: sectors 0 to 99 give 204800 bytes. Foreign VOBUs and other
// angles' units are counted too, so read() may deliver less than size().
TitleSource::TitleSource(const std::string& videoTsFolder, const DiscTitle& title, TitleTimeline& timeline)
    : folder_(videoTsFolder), title_(title), timeline_(timeline) {
    for (const TitleCell& cell : title_.cells)
        if (cell.cell.lastSector >= cell.cell.firstSector)
            titleBytes_ +=
                (static_cast<std::uint64_t>(cell.cell.lastSector - cell.cell.firstSector) + 1) * kSectorBytes;
}

TitleSource::~TitleSource() { close(); }

bool TitleSource::open() {
    close();
    parts_.clear();
    std::uint64_t at = 0;
    for (std::size_t part = 1; part <= kMaxParts; ++part) {
        const std::string wanted = titleSetFileName(title_.titleSet, static_cast<int>(part), "VOB");
        const std::string path = discFilePath(folder_, wanted);
        if (pathKind(path.c_str()) != PathKind::Regular) break;
        TitleSetPart found;
        found.path = path;
        // The spelling found in the folder differs from the wanted name in case only, so the last
        // wanted.size() characters are the file name.
        found.name = path.substr(path.size() - wanted.size());
        found.firstByte = at;
        found.bytes = fileSize(path.c_str());
        // Cleared so that an error left by an earlier call is not reported as the cause.
        errno = 0;
        found.file = openFile(path.c_str(), "rb");
        if (found.file == nullptr) {
            failure_ = {DemuxStatus::CannotOpenInput, path, 0, 0, errno};
            close();
            return false;
        }
        at += found.bytes;
        parts_.push_back(found);
    }
    if (parts_.empty()) {
        fail(DemuxStatus::DiscFault, "title " + std::to_string(title_.number) + " lies in " +
                                         titleSetFileName(title_.titleSet, 1, "VOB") + ", which is missing");
        return false;
    }
    return true;
}

// The entries stay in parts_, so names and sizes can still be asked for; the null pointers make a
// second call harmless.
void TitleSource::close() {
    for (TitleSetPart& part : parts_) {
        if (part.file != nullptr) std::fclose(part.file);
        part.file = nullptr;
    }
}

void TitleSource::fail(DemuxStatus status, const std::string& cause) {
    // The first failure is kept, since later ones may only follow from it.
    if (failure_.status == DemuxStatus::Ok) failure_ = {status, cause, 0, 0, 0};
    done_ = true;
}

// Whole sectors go straight into the caller's buffer and only a shorter tail passes through
// staged_. A read of 3000 bytes takes 2048 directly and 952 from a staged sector, whose other 1096
// bytes open the next read. A result below n means the title ended or failed.
std::size_t TitleSource::read(std::uint8_t* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        if (stagedAt_ < stagedEnd_) {
            const std::size_t take = std::min(n - got, stagedEnd_ - stagedAt_);
            std::memcpy(to + got, staged_.data() + stagedAt_, take);
            stagedAt_ += take;
            got += take;
            continue;
        }
        if (n - got >= kSectorBytes) {
            const std::size_t sectors = fillSectors(to + got, (n - got) / kSectorBytes);
            if (sectors == 0) break;
            got += sectors * kSectorBytes;
        } else {
            if (fillSectors(staged_.data(), 1) == 0) break;
            stagedAt_ = 0;
            stagedEnd_ = kSectorBytes;
        }
    }
    return got;
}

void TitleSource::startCell() {
    const TitleCell& cell = title_.cells[cell_];
    cellStarted_ = true;
    sector_ = cell.cell.firstSector;
    skipping_ = false;
    inUnit_ = false;
    // A new stretch begins where the clock may jump: at the first cell, at a marked discontinuity
    // or at a change of VOB id. Other cells carry on the stretch before them.
    const bool join =
        cell_ == 0 || cell.cell.stcDiscontinuity || cell.cell.vobId != title_.cells[cell_ - 1].cell.vobId;
    if (join) {
        TimelineStretch stretch;
        // Counts only bytes kept so far, so the stretch lies where the caller sees it, whatever
        // was skipped before.
        stretch.offset = delivered_;
        stretch.startTicks = cell.startTicks;
        stretch.vobId = cell.cell.vobId;
        stretch.cell = static_cast<int>(cell_ + 1);
        stretch.sector = cell.cell.firstSector;
        timeline_.stretches.push_back(stretch);
        stretchPending_ = true;
    }
}

bool TitleSource::nextRun(std::size_t maxSectors, std::uint32_t& first, std::size_t& count) {
    while (!done_) {
        if (cell_ >= title_.cells.size()) {
            done_ = true;
            return false;
        }
        if (!cellStarted_) startCell();
        const Cell& cell = title_.cells[cell_].cell;
        std::uint32_t last = cell.lastSector;
        if (inUnit_) last = std::min(last, unitLast_);
        if (sector_ > last || cell.lastSector < cell.firstSector) {
            // The end of an interleaved unit: on to the angle's next one.
            if (inUnit_ && sector_ > unitLast_ && nextUnit_ != 0 && nextUnit_ <= cell.lastSector &&
                nextUnit_ >= sector_) {
                sector_ = nextUnit_;
                inUnit_ = false;
                continue;
            }
            ++cell_;
            cellStarted_ = false;
            continue;
        }
        // Computed in 64 bits, as sector numbers times 2048 soon pass 32 bits. The whole remaining
        // range is tested, not just this run, so a range cut short fails before its first sector
        // is read.
        const std::uint64_t end = (static_cast<std::uint64_t>(last) + 1) * kSectorBytes;
        const std::uint64_t present = parts_.back().firstByte + parts_.back().bytes;
        if (end > present) {
            fail(DemuxStatus::DiscFault, "title " + std::to_string(title_.number) + "'s cell " +
                                             std::to_string(title_.cells[cell_].number) +
                                             " lies past the end of " + parts_.back().name);
            return false;
        }
        first = sector_;
        // Sectors 100 to 149 with maxSectors 32 give a run of 32, then one of 18.
        count = std::min<std::size_t>(maxSectors, static_cast<std::size_t>(last - sector_) + 1);
        return true;
    }
    return false;
}

// A run may cross from one part into the next, so each turn reads up to the end of the part
// holding `at`. With a first part of 4096 bytes, sectors 1 and 2 come as 2048 bytes from its end
// and 2048 from the start of the second.
bool TitleSource::readSectors(std::uint32_t first, std::size_t count, std::uint8_t* to) {
    std::uint64_t at = static_cast<std::uint64_t>(first) * kSectorBytes;
    std::size_t left = count * kSectorBytes;
    while (left > 0) {
        auto part = std::find_if(parts_.begin(), parts_.end(), [&](const TitleSetPart& p) {
            return at >= p.firstByte && at < p.firstByte + p.bytes;
        });
        if (part == parts_.end()) return false;
        const std::uint64_t inPart = at - part->firstByte;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, part->bytes - inPart));
        errno = 0;
        if (!seekFile(part->file, inPart) || std::fread(to, 1, take, part->file) != take) {
            if (failure_.status == DemuxStatus::Ok)
                failure_ = {DemuxStatus::InputReadError, part->path, inPart, part->bytes, errno};
            done_ = true;
            return false;
        }
        to += take;
        at += take;
        left -= take;
    }
    return true;
}

void TitleSource::navPack(const std::uint8_t* sector, const Cell& cell, std::uint32_t here,
                          std::uint64_t offset) {
    const NavFields nav = navFields(sector);
    // The verdict holds for the sectors that follow, across runs, until another NAV pack or the
    // next cell.
    skipping_ = nav.vobId != cell.vobId || nav.cellId != cell.cellId;
    if (skipping_) {
        if (counts_.foreignVobus++ == 0) counts_.firstForeignOffset = offset;
        return;
    }
    // Foreign VOBUs have returned above, so the stretch gets its start time from a VOBU of its own
    // cell.
    if (stretchPending_) {
        timeline_.stretches.back().firstVobuPts = nav.vobuStartPtm;
        stretchPending_ = false;
    }
    // The first VOBU of an interleaved unit: where the unit ends, and where
    // the angle's next unit starts.
    if (cell.interleaved && (nav.unitCategory & 0x6000) == 0x6000 && nav.unitEnd != 0) {
        inUnit_ = true;
        unitLast_ = here + nav.unitEnd;
        nextUnit_ = nav.nextUnit != 0 && nav.nextUnit != 0xFFFFFFFF ? here + nav.nextUnit : 0;
    }
}

std::size_t TitleSource::checkSectors(std::uint8_t* sectors, std::uint32_t first, std::size_t count) {
    const TitleCell& cell = title_.cells[cell_];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Past the end of an interleaved unit lie other angles' units: the
        // caller gives those sectors back unread.
        if (inUnit_ && first + i > unitLast_) break;
        std::uint8_t* sector = sectors + i * kSectorBytes;
        const std::uint64_t offset = delivered_ + kept * kSectorBytes;
        // Comes before the skipping test, because only a NAV pack can end a skip within the cell.
        if (isNavPack(sector)) navPack(sector, cell.cell, first + static_cast<std::uint32_t>(i), offset);
        if (skipping_) {
            counts_.foreignBytes += kSectorBytes;
            continue;
        }
        if (isScrambled(sector)) {
            if (counts_.scrambledPacks++ == 0) counts_.firstScrambledOffset = offset;
            // The sectors kept before this pack are still delivered; done_ stops the reading after
            // them.
            failure_ = {DemuxStatus::CssScrambled, {}, static_cast<std::uint64_t>(title_.number), 0, 0};
            done_ = true;
            return kept;
        }
        // Closes the gap left by dropped sectors: if sector 1 of 0 to 3 is foreign, sector 2 moves
        // to slot 1 and sector 3 to slot 2.
        if (kept != i) std::memmove(sectors + kept * kSectorBytes, sector, kSectorBytes);
        ++kept;
    }
    return kept;
}

// Goes on to another run when nothing was kept, since read() takes 0 as the end of the title.
std::size_t TitleSource::fillSectors(std::uint8_t* to, std::size_t maxSectors) {
    while (true) {
        std::uint32_t first = 0;
        std::size_t count = 0;
        if (!nextRun(maxSectors, first, count)) return 0;
        if (!readSectors(first, count, to)) return 0;
        sector_ = first + static_cast<std::uint32_t>(count);
        // An interleaved unit found in this run ends the run there.
        const bool unitBefore = inUnit_;
        std::size_t kept = checkSectors(to, first, count);
        // A run chosen before the unit was known may reach too far. If sectors 1000 to 1031 were
        // read and the unit ends at 1009, sector_ goes back to 1010, where nextRun() sees the
        // unit's end and jumps to the next one.
        if (!unitBefore && inUnit_ && unitLast_ + 1 < sector_) {
            // Sectors past the unit's end belong to other angles: give them back.
            const std::size_t inRun = static_cast<std::size_t>(unitLast_ + 1 - first);
            kept = std::min(kept, inRun);
            sector_ = unitLast_ + 1;
        }
        delivered_ += kept * kSectorBytes;
        if (kept > 0 || done_) return kept;
    }
}

}  // namespace tollvik::dvd
