// TitleSource on crafted title set folders: VTS_01_n.VOB files of synthetic
// 2048-byte sectors, NAV packs laid out as a DVD's (pack header at 0, system
// header at 0x0E, PCI packet at 0x26 with its VOBU start PTM at 0x39, DSI
// packet at 0x400 with the VOB id at 0x41F, the cell id at 0x422, the
// seamless playback category at 0x427, ILVU_EA at 0x429 and ILVU_SA at 0x42D,
// the last two in sectors from the NAV pack), and video packs whose payload
// names their angle and their place. A title is built by hand and read
// through TitleSource; what must come out is known from how the sectors were
// laid, sector for sector.
#include "dvd/title_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace {

using fixtures::Bytes;
using tollvik::TitleTimeline;
using tollvik::dvd::DiscTitle;
using tollvik::dvd::TitleCell;
using tollvik::dvd::TitleSource;

constexpr std::size_t kSector = 2048;
constexpr std::uint16_t kInUnit = 0x4000;
constexpr std::uint16_t kFirstOfUnit = 0x2000;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// An MPEG-2 pack header (no stuffing) at the sector's start.
Bytes packSector() {
    Bytes s(kSector, 0);
    s[0] = 0x00, s[1] = 0x00, s[2] = 0x01, s[3] = 0xBA;
    s[4] = 0x44;   // '01' and the SCR's marker bits
    s[13] = 0xF8;  // no stuffing
    return s;
}

struct Nav {
    std::uint16_t vobId = 1;
    std::uint8_t cellId = 1;
    std::uint16_t category = 0;
    std::uint32_t unitEnd = 0;   // ILVU_EA, from this pack
    std::uint32_t nextUnit = 0;  // ILVU_SA, from this pack
    std::uint32_t startPtm = 0;
};

Bytes navSector(const Nav& nav) {
    Bytes s = packSector();
    s[0x0E] = 0x00, s[0x0F] = 0x00, s[0x10] = 0x01, s[0x11] = 0xBB;
    put16(s, 0x12, 0x0012);
    s[0x26] = 0x00, s[0x27] = 0x00, s[0x28] = 0x01, s[0x29] = 0xBF;
    put16(s, 0x2A, 0x03D4);
    s[0x2C] = 0x00;  // PCI
    put32(s, 0x39, nav.startPtm);
    s[0x400] = 0x00, s[0x401] = 0x00, s[0x402] = 0x01, s[0x403] = 0xBF;
    put16(s, 0x404, 0x03FA);
    s[0x406] = 0x01;  // DSI
    put16(s, 0x41F, nav.vobId);
    s[0x422] = nav.cellId;
    put16(s, 0x427, nav.category);
    put32(s, 0x429, nav.unitEnd);
    put32(s, 0x42D, nav.nextUnit);
    return s;
}

// A video pack whose payload is its angle and serial number, over and over.
Bytes videoSector(int angle, int serial) {
    Bytes s = packSector();
    s[14] = 0x00, s[15] = 0x00, s[16] = 0x01, s[17] = 0xE0;
    put16(s, 18, static_cast<std::uint32_t>(kSector - 20));
    s[20] = 0x81;  // '10', not scrambled, original
    s[21] = 0x00;
    s[22] = 0x00;
    for (std::size_t i = 23; i < kSector; i += 2) {
        s[i] = static_cast<std::uint8_t>(angle);
        if (i + 1 < kSector) s[i + 1] = static_cast<std::uint8_t>(serial);
    }
    return s;
}

// Sectors laid one after the other, with what each is.
struct Layout {
    std::vector<Bytes> sectors;
    std::vector<int> angleOf;  // 0: no angle (a plain cell)

    std::uint32_t add(Bytes sector, int angle) {
        sectors.push_back(std::move(sector));
        angleOf.push_back(angle);
        return static_cast<std::uint32_t>(sectors.size() - 1);
    }
    Bytes range(std::uint32_t first, std::uint32_t last) const {
        Bytes out;
        for (std::uint32_t i = first; i <= last; ++i)
            out.insert(out.end(), sectors[i].begin(), sectors[i].end());
        return out;
    }
    // The sectors as VTS_01_1.VOB, ... cut before each of the cuts.
    void write(const fixtures::TempDir& dir, const std::vector<std::uint32_t>& cuts = {}) const {
        std::uint32_t from = 0;
        int part = 1;
        std::vector<std::uint32_t> ends = cuts;
        ends.push_back(static_cast<std::uint32_t>(sectors.size()));
        for (const std::uint32_t end : ends) {
            fixtures::writeFile(dir.path() / ("VTS_01_" + std::to_string(part++) + ".VOB"),
                                range(from, end - 1));
            from = end;
        }
    }
};

DiscTitle titleOf(const std::vector<TitleCell>& cells) {
    DiscTitle title;
    title.number = 1;
    title.titleSet = 1;
    title.titleInSet = 1;
    title.cells = cells;
    return title;
}

TitleCell cellOf(std::uint32_t first, std::uint32_t last, std::uint8_t cellId, bool interleaved) {
    TitleCell c;
    c.cell.firstSector = first;
    c.cell.lastSector = last;
    c.cell.vobId = 1;
    c.cell.cellId = cellId;
    c.cell.interleaved = interleaved;
    c.cell.blockMode = interleaved ? 1 : 0;
    c.cell.blockType = interleaved ? 1 : 0;
    c.cell.seamless = interleaved;
    c.number = cellId;
    c.programChain = 1;
    return c;
}

// Reads the whole title in reads of `chunk` bytes.
Bytes readAll(TitleSource& source, std::size_t chunk) {
    Bytes out;
    Bytes buffer(chunk);
    while (true) {
        const std::size_t got = source.read(buffer.data(), buffer.size());
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        if (got < chunk) break;
    }
    return out;
}

// Two angles interleaved, three units each, angle 1's second unit of two
// VOBUs. Angle 2's VOBUs carry `otherCellId`; each angle's last unit ends
// its angle with `lastNext` as ILVU_SA. The cell of angle 1 runs from its
// first unit to the end of its last, angle 2's last unit lying past it.
struct Interleaved {
    Layout layout;
    Bytes angle1;  // what angle 1 plays, in order
    std::uint32_t angle1Last = 0;
};

Interleaved interleaved(std::uint8_t otherCellId, std::uint32_t lastNext) {
    // Units as [angle][unit]: the VOBUs of each, each VOBU's video pack count.
    const std::vector<std::vector<std::vector<int>>> units = {
        {{3}, {2, 1}, {2}},
        {{2}, {3}, {1}},
    };
    // Place units in the order A1U1 A2U1 A1U2 A2U2 A1U3 A2U3.
    std::vector<std::vector<std::uint32_t>> starts(2, std::vector<std::uint32_t>(3));
    std::uint32_t at = 0;
    for (std::size_t u = 0; u < 3; ++u)
        for (std::size_t a = 0; a < 2; ++a) {
            starts[a][u] = at;
            for (const int packs : units[a][u]) at += static_cast<std::uint32_t>(1 + packs);
        }
    Interleaved out;
    int serial = 0;
    for (std::size_t u = 0; u < 3; ++u)
        for (std::size_t a = 0; a < 2; ++a) {
            const int angle = static_cast<int>(a + 1);
            std::uint32_t unitSize = 0;
            for (const int packs : units[a][u]) unitSize += static_cast<std::uint32_t>(1 + packs);
            const std::uint32_t unitLast = starts[a][u] + unitSize - 1;
            bool first = true;
            for (const int packs : units[a][u]) {
                const auto here = static_cast<std::uint32_t>(out.layout.sectors.size());
                Nav nav;
                nav.cellId = a == 0 ? 1 : otherCellId;
                nav.category = static_cast<std::uint16_t>(kInUnit | (first ? kFirstOfUnit : 0));
                nav.unitEnd = unitLast - here;
                nav.nextUnit = u + 1 < 3 ? starts[a][u + 1] - here : lastNext;
                nav.startPtm = static_cast<std::uint32_t>(90000 + 3600 * serial);
                first = false;
                out.layout.add(navSector(nav), angle);
                for (int k = 0; k < packs; ++k) out.layout.add(videoSector(angle, ++serial), angle);
            }
            if (a == 0) out.angle1Last = unitLast;
        }
    for (std::size_t i = 0; i < out.layout.sectors.size(); ++i)
        if (out.layout.angleOf[i] == 1)
            out.angle1.insert(out.angle1.end(), out.layout.sectors[i].begin(), out.layout.sectors[i].end());
    return out;
}

// Which angle's sectors came out, in order: a short text for failures.
std::string angles(const Layout& layout, const Bytes& read) {
    std::string text;
    for (std::size_t at = 0; at + kSector <= read.size(); at += kSector) {
        const auto found = std::find_if(layout.sectors.begin(), layout.sectors.end(), [&](const Bytes& s) {
            return std::equal(s.begin(), s.end(), read.begin() + static_cast<std::ptrdiff_t>(at));
        });
        text +=
            found == layout.sectors.end()
                ? "?"
                : std::to_string(layout.angleOf[static_cast<std::size_t>(found - layout.sectors.begin())]);
    }
    return text;
}

TEST(TitleSource, InterleavedAngleBlockGivesAngleOnesUnitsInOrder) {
    struct Case {
        const char* name;
        std::uint8_t otherCellId;  // of angle 2's VOBUs
        std::uint32_t lastNext;    // ILVU_SA of each angle's last unit
        std::size_t chunk;         // bytes a read asks for
    };
    for (const Case& c :
         {Case{"angle 2 its own cell", 2, 0, 1 << 20},
          Case{"angle 2 its own cell, read a sector at a time", 2, 0, kSector},
          Case{"angle 2 its own cell, reads across sectors", 2, 0x7FFFFFFF, 1000},
          Case{"angle 2 with angle 1's cell id", 1, 0, 1 << 20},
          Case{"angle 2 with angle 1's cell id, no next unit all ones", 1, 0xFFFFFFFF, 3 * kSector},
          Case{"angle 2 with angle 1's cell id, read a sector at a time", 1, 0x7FFFFFFF, kSector}}) {
        SCOPED_TRACE(c.name);
        const Interleaved disc = interleaved(c.otherCellId, c.lastNext);
        fixtures::TempDir dir;
        disc.layout.write(dir);
        const DiscTitle title = titleOf({cellOf(0, disc.angle1Last, 1, true)});
        TitleTimeline timeline;
        TitleSource source(dir.path().string(), title, timeline);
        ASSERT_TRUE(source.open());
        const Bytes read = readAll(source, c.chunk);
        EXPECT_EQ(source.failure().status, tollvik::DemuxStatus::Ok) << source.failure().file;
        EXPECT_EQ(angles(disc.layout, read), angles(disc.layout, disc.angle1));
        EXPECT_TRUE(read == disc.angle1);
        // Angle 2's VOBUs are not this angle's to read, not VOBUs of another cell.
        EXPECT_EQ(source.counts().foreignVobus, 0u);
        EXPECT_EQ(source.counts().foreignBytes, 0u);
        ASSERT_EQ(timeline.stretches.size(), 1u);
        EXPECT_EQ(timeline.stretches[0].firstVobuPts, 90000u);
    }
}

// A VOBU whose NAV pack names another cell is left out, to the next NAV
// pack, and counted where it would have been; a cell runs on across the
// boundary of two parts.
TEST(TitleSource, ForeignVobusAreLeftOutAndCellsCrossParts) {
    Layout layout;
    Bytes expected;
    std::uint64_t foreignAt = 0;
    for (int vobu = 0; vobu < 4; ++vobu) {
        Nav nav;
        nav.cellId = vobu == 2 ? 9 : 1;
        const bool foreign = vobu == 2;
        if (foreign) foreignAt = expected.size();
        std::vector<std::uint32_t> added = {layout.add(navSector(nav), 0)};
        for (int k = 0; k < 3; ++k) added.push_back(layout.add(videoSector(0, vobu * 3 + k), 0));
        if (!foreign)
            for (const std::uint32_t s : added) {
                const Bytes b = layout.range(s, s);
                expected.insert(expected.end(), b.begin(), b.end());
            }
    }
    const auto last = static_cast<std::uint32_t>(layout.sectors.size() - 1);
    for (const std::vector<std::uint32_t>& cuts :
         {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{6}, std::vector<std::uint32_t>{5, 9}}) {
        SCOPED_TRACE(std::to_string(cuts.size() + 1) + " parts");
        fixtures::TempDir dir;
        layout.write(dir, cuts);
        const DiscTitle title = titleOf({cellOf(0, last, 1, false)});
        TitleTimeline timeline;
        TitleSource source(dir.path().string(), title, timeline);
        ASSERT_TRUE(source.open());
        ASSERT_EQ(source.parts().size(), cuts.size() + 1);
        const Bytes read = readAll(source, 5 * kSector + 100);
        EXPECT_EQ(source.failure().status, tollvik::DemuxStatus::Ok);
        EXPECT_TRUE(read == expected) << angles(layout, read) << " bytes " << read.size();
        EXPECT_EQ(source.counts().foreignVobus, 1u);
        EXPECT_EQ(source.counts().foreignBytes, 4 * kSector);
        EXPECT_EQ(source.counts().firstForeignOffset, foreignAt);
    }
}

}  // namespace
