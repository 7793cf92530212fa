/*
 * Builds DVD-Video information files as byte vectors. Each build() fills a header sector with
 * big-endian fields, lays its tables out behind it and closes a table once its last entry is in,
 * because the table's end offset comes from the file size at that moment. Offsets in a table count
 * from the table's start, while those inside a chain count from the chain's start. chainOffset
 * follows the stored offsets back to a chain in a finished image.
 */
#include "dvd_fixtures.h"

#include <algorithm>
#include <stdexcept>

namespace fixtures::dvd {

namespace {

// The vector must already be long enough, since the copy neither grows it nor checks the range.
void putText(Bytes& bytes, std::size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Rounds up to whole sectors: 2048 bytes stay 2048, 2049 become 4096.
void padToSector(Bytes& bytes) { bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0); }

// Holds for 0 to 99: 25 gives 2 << 4 | 5, which is 0x25.
std::uint8_t toBcd(int value) { return static_cast<std::uint8_t>((value / 10) << 4 | value % 10); }

// A table's head: its count and the offset of its last byte, written once
// the table is complete.
void closeTable(Bytes& file, std::size_t start, std::size_t count) {
    putBe16(file, start, static_cast<std::uint16_t>(count));
    // Has to run before any padding, which would otherwise count as part of the table. One title
    // in a VmgImage makes a table of 8 + 12 = 20 bytes, so 19 is written.
    putBe32(file, start + 4, static_cast<std::uint32_t>(file.size() - start - 1));
}

Bytes chainBytes(const ChainRecord& chain) {
    // The program map is rounded up to an even length. Three programs take 4 bytes, so the
    // playback table starts at 240 and, with two cells of 24 bytes each, the position table at
    // 288.
    const std::size_t mapBytes = (chain.programs.size() + 1) / 2 * 2;
    const std::size_t playback = kChainFixedBytes + mapBytes;
    const std::size_t position = playback + 24 * chain.cells.size();
    Bytes bytes(position + 4 * chain.cells.size(), 0);
    bytes[2] = static_cast<std::uint8_t>(chain.programs.size());
    bytes[3] = static_cast<std::uint8_t>(chain.cells.size());
    std::copy(chain.time.begin(), chain.time.end(), bytes.begin() + 4);
    for (std::size_t i = 0; i < 8; ++i) putBe16(bytes, 12 + 2 * i, chain.audioControl[i]);
    for (std::size_t i = 0; i < 32; ++i) putBe32(bytes, 28 + 4 * i, chain.subPictureControl[i]);
    for (std::size_t i = 0; i < 16; ++i) putBe32(bytes, 164 + 4 * i, chain.palette[i]);
    // The offset of an empty table stays 0 instead of pointing at whatever comes next.
    if (!chain.programs.empty()) putBe16(bytes, 230, static_cast<std::uint16_t>(kChainFixedBytes));
    if (!chain.cells.empty()) {
        putBe16(bytes, 232, static_cast<std::uint16_t>(playback));
        putBe16(bytes, 234, static_cast<std::uint16_t>(position));
    }
    std::copy(chain.programs.begin(), chain.programs.end(), bytes.begin() + kChainFixedBytes);
    for (std::size_t i = 0; i < chain.cells.size(); ++i) {
        const CellRecord& cell = chain.cells[i];
        const std::size_t at = playback + 24 * i;
        bytes[at] = cell.flags;
        std::copy(cell.time.begin(), cell.time.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        putBe32(bytes, at + 8, cell.firstSector);
        putBe32(bytes, at + 16, cell.lastSector);  // the last VOBU's start: the last sector will do
        putBe32(bytes, at + 20, cell.lastSector);
        // A position entry has 4 bytes: the VOB id in the first two, a zero, then the cell id.
        putBe16(bytes, position + 4 * i, cell.vobId);
        bytes[position + 4 * i + 3] = cell.cellId;
    }
    return bytes;
}

void putLanguage(Bytes& file, std::size_t at, const std::string& language) {
    // The two bytes stay zero, in step with the language type that writeAttributes leaves at 0 for
    // an empty string.
    if (language.empty()) return;
    if (language.size() != 2) throw std::invalid_argument("a language code has two letters");
    putText(file, at, language);
}

void writeAttributes(const VtsImage& image, Bytes& file) {
    // PAL at 4:3 gives 0x40 | 0x10 = 0x50, and PAL at 16:9 gives 0x5C.
    file[0x200] = static_cast<std::uint8_t>(0x40 | image.videoFormat << 4 | image.aspectField << 2);
    file[0x203] = static_cast<std::uint8_t>(image.audio.size());
    for (std::size_t i = 0; i < image.audio.size(); ++i) {
        const AudioRecord& audio = image.audio[i];
        const std::size_t at = 0x204 + 8 * i;
        // LPCM with a language gives 4 << 5 | 1 << 2, which is 0x84.
        file[at] = static_cast<std::uint8_t>(audio.coding << 5 | (audio.language.empty() ? 0 : 1) << 2);
        file[at + 1] = static_cast<std::uint8_t>(audio.quantizationField << 6 | audio.frequencyField << 4 |
                                                 audio.channelsField);
        putLanguage(file, at + 2, audio.language);
    }
    file[0x255] = static_cast<std::uint8_t>(image.subPictureLanguages.size());
    for (std::size_t i = 0; i < image.subPictureLanguages.size(); ++i) {
        const std::size_t at = 0x256 + 6 * i;
        file[at] = image.subPictureLanguages[i].empty() ? 0 : 1;
        putLanguage(file, at + 2, image.subPictureLanguages[i]);
    }
}

}  // namespace

void putBe16(Bytes& bytes, std::size_t at, std::uint16_t value) {
    // at() throws std::out_of_range past the end, so callers have to size the vector first.
    bytes.at(at) = static_cast<std::uint8_t>(value >> 8);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value);
}

void putBe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    putBe16(bytes, at, static_cast<std::uint16_t>(value >> 16));
    putBe16(bytes, at + 2, static_cast<std::uint16_t>(value));
}

std::uint16_t getBe16(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
}

std::uint32_t getBe32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(getBe16(bytes, at)) << 16 | getBe16(bytes, at + 2);
}

std::array<std::uint8_t, 4> playbackTime(int hours, int minutes, int seconds, int frames, int rateBits) {
    // Frames must stay below 40, or their tens digit reaches the rate bits. Frame 24 at rate 1
    // gives 0x40 | 0x24 = 0x64.
    return {toBcd(hours), toBcd(minutes), toBcd(seconds),
            static_cast<std::uint8_t>(rateBits << 6 | toBcd(frames))};
}

Bytes VmgImage::build() const {
    // The header sector, then the title table: sized at once.
    const std::size_t table = kSector;
    Bytes file(table + 8 + 12 * titles.size(), 0);
    putText(file, 0, "DVDVIDEO-VMG");
    putBe16(file, 0x3E, titleSets);
    putBe32(file, 0xC4, static_cast<std::uint32_t>(kTableSector));
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const TitleRecord& title = titles[i];
        const std::size_t at = table + 8 + 12 * i;
        file[at] = 0x3C;  // one sequential PGC, jump commands, chapter search and title play allowed
        file[at + 1] = title.angles;
        putBe16(file, at + 2, title.parts);
        file[at + 6] = title.titleSet;
        file[at + 7] = title.titleInSet;
        putBe32(file, at + 8, title.titleSetStartSector);
    }
    closeTable(file, table, titles.size());
    padToSector(file);
    return file;
}

Bytes VtsImage::build() const {
    Bytes file(kSector, 0);
    putText(file, 0, "DVDVIDEO-VTS");
    putBe32(file, 0xC8, static_cast<std::uint32_t>(kTableSector));
    putBe32(file, 0xCC, static_cast<std::uint32_t>(kChainTableSector));
    writeAttributes(*this, file);

    const std::size_t parts = file.size();
    file.resize(parts + 8 + 4 * titles.size(), 0);
    for (std::size_t t = 0; t < titles.size(); ++t) {
        // Parts are appended title by title, so the current end of the file is where this title's
        // parts begin. A single title with one part gets offset 8 + 4 = 12, and the table's last
        // byte is at 15.
        putBe32(file, parts + 8 + 4 * t, static_cast<std::uint32_t>(file.size() - parts));
        for (const auto& [chain, program] : titles[t]) {
            file.resize(file.size() + 4, 0);
            putBe16(file, file.size() - 4, chain);
            putBe16(file, file.size() - 2, program);
        }
    }
    closeTable(file, parts, titles.size());
    // The chain table has a fixed place, so the resize below may only lengthen the file; a longer
    // part table would be cut off without this check.
    if (file.size() > kChainTableSector * kSector)
        throw std::invalid_argument("the part table outgrows its sector");
    file.resize(kChainTableSector * kSector, 0);

    const std::size_t table = file.size();
    file.resize(table + 8 + 8 * chains.size(), 0);
    for (std::size_t i = 0; i < chains.size(); ++i) {
        file[table + 8 + 8 * i] = static_cast<std::uint8_t>(0x80 | (i + 1));  // an entry PGC of title i + 1
        // The chain is appended right after, so its offset is the present table size. A default
        // chain has 236 + 2 + 24 + 4 = 266 bytes, so two of them start at 8 + 16 = 24 and at 290.
        putBe32(file, table + 8 + 8 * i + 4, static_cast<std::uint32_t>(file.size() - table));
        file = file + chainBytes(chains[i]);
    }
    closeTable(file, table, chains.size());
    padToSector(file);
    return file;
}

std::size_t chainOffset(const Bytes& vts, std::size_t number) {
    const std::size_t table = kChainTableSector * kSector;
    // Chain 1 of two has its entry at table + 8 and the offset 24 in it, which gives 4096 + 24 =
    // 4120.
    return table + getBe32(vts, table + 8 + 8 * (number - 1) + 4);
}

}  // namespace fixtures::dvd
