/*
 * Parses the bytes of a video manager's or title set's IFO into plain structures, checking each
 * range and number before it is relied on. Both parse functions check the header, then follow
 * sector numbers in it to tables, and offsets in those to their entries, each step working on a
 * span cut from the one before. The title set's program chains must be read before its parts,
 * which are checked against them. Results are built in a local object and moved out only at the
 * end, so a failed parse leaves the output empty and returns the first error found.
 */
#include "dvd/ifo.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tollvik::dvd {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Big-endian fields; a field that does not fit reads as 0, so a read can never
// leave the span. The parsers check every range before they read it.
std::uint8_t u8(Bytes bytes, std::size_t at) { return at < bytes.size() ? bytes[at] : std::uint8_t{0}; }
// Each byte is widened to int before the shift, so nothing is lost: bytes 0x01 0x02 give 0x0102.
std::uint16_t be16(Bytes bytes, std::size_t at) {
    return static_cast<std::uint16_t>(u8(bytes, at) << 8 | u8(bytes, at + 1));
}
// The upper half is cast to 32 unsigned bits before the shift; as an int, a value of 0x8000 or
// more would be shifted into the sign bit.
std::uint32_t be32(Bytes bytes, std::size_t at) {
    return static_cast<std::uint32_t>(be16(bytes, at)) << 16 | be16(bytes, at + 2);
}

// Compares by subtraction because offset + length could wrap around. The first test keeps the
// subtraction from going below zero. In 100 bytes, offset 96 with length 8 fails, as only 4 bytes
// are left.
bool fits(Bytes bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

IfoError fault(std::string what) { return IfoError{std::move(what)}; }

std::string number(std::size_t n) { return std::to_string(n); }

// The identifier and size of the management table at the file's start.
IfoError checkHeader(Bytes file, std::string_view identifier, std::size_t headerBytes, const char* kind) {
    // The size test has to come first: std::equal reads as many bytes of the file as the
    // identifier has.
    if (file.size() < identifier.size() ||
        !std::equal(identifier.begin(), identifier.end(), file.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }))
        return fault(std::string("the file is not ") + kind + " (no " + std::string(identifier) +
                     " at its start)");
    // Once this holds, the callers read the header's fields at fixed offsets without further
    // checks.
    if (file.size() < headerBytes)
        return fault("the file ends inside its header (" + number(file.size()) + " of " +
                     number(headerBytes) + " bytes)");
    return {};
}

// A table that the header places at a sector of the file: its 8-byte head
// (a count, 2 bytes unused, the offset of its last byte) and the bytes up to
// that last byte.
IfoError locateTable(Bytes file, std::uint32_t sector, const char* name, Bytes& table) {
    if (sector == 0) return fault(std::string("the file has no ") + name + " (its sector is 0)");
    // Computed in 64 bits, since a large 32-bit sector number times the sector size would wrap and
    // could land back inside the file.
    const std::uint64_t start = std::uint64_t{sector} * kSectorBytes;
    if (!fits(file, start, 8)) return fault(std::string("the ") + name + " starts past the end of the file");
    const std::uint64_t lastByte = be32(file, static_cast<std::size_t>(start) + 4);
    // The stored offset counts from the table's start and includes its last byte. The head fills
    // bytes 0 to 7, so 7 is the smallest value possible, and a value of 31 means a table of 32
    // bytes.
    if (lastByte < 7) return fault(std::string("the ") + name + " ends inside its own head");
    if (!fits(file, start, lastByte + 1))
        return fault(std::string("the ") + name + " runs past the end of the file");
    // From here on offsets are relative to the table, and its size is the limit for whatever is
    // read from it.
    table = file.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(lastByte + 1));
    return {};
}

// 0x59 gives 59. A digit above 9 clears valid, and nothing here sets it again, so a caller can
// pass one flag through several calls and test it once at the end.
int bcd(std::uint8_t byte, bool& valid) {
    const int high = byte >> 4;
    const int low = byte & 0x0F;
    if (high > 9 || low > 9) valid = false;
    return high * 10 + low;
}

// --- the video manager -------------------------------------------------------

constexpr std::size_t kManagerHeaderBytes = 0x100;
constexpr std::size_t kTitleEntryBytes = 12;
constexpr int kMaxTitles = 99;
constexpr int kMaxTitleSets = 99;
constexpr int kMaxAngles = 9;
constexpr int kMaxParts = 999;

// The entry is a slice of exactly kTitleEntryBytes, so the fixed offsets below lie within it.
// Angles, parts, title set and title number all count from 1, which makes 0 an error for each of
// them.
IfoError readTitleEntry(Bytes entry, std::size_t index, std::uint16_t titleSets, TitleEntry& title) {
    const std::string which = "title " + number(index + 1);
    title.angles = u8(entry, 1);
    title.parts = be16(entry, 2);
    title.titleSet = u8(entry, 6);
    title.titleInSet = u8(entry, 7);
    title.titleSetStartSector = be32(entry, 8);
    if (title.angles == 0 || title.angles > kMaxAngles)
        return fault(which + " has " + number(title.angles) + " angles (1 to 9 are possible)");
    if (title.parts == 0 || title.parts > kMaxParts)
        return fault(which + " has " + number(title.parts) + " parts (1 to 999 are possible)");
    // Holds the number to the manager's own count of title sets, so later code can use it minus 1
    // as an index into a list of that length.
    if (title.titleSet == 0 || title.titleSet > titleSets)
        return fault(which + " is in title set " + number(title.titleSet) + ", of " + number(titleSets));
    if (title.titleInSet == 0) return fault(which + " is title 0 of its title set");
    return {};
}

// --- the title set -----------------------------------------------------------

// Offsets in the title set's management table (VTSI_MAT).
constexpr std::size_t kPartTableSector = 0xC8;
constexpr std::size_t kProgramChainTableSector = 0xCC;
constexpr std::size_t kVideoAttributes = 0x200;
constexpr std::size_t kAudioCount = 0x203;
constexpr std::size_t kAudioAttributes = 0x204;
constexpr std::size_t kAudioAttributeBytes = 8;
constexpr std::size_t kSubPictureCount = 0x255;
constexpr std::size_t kSubPictureAttributes = 0x256;
constexpr std::size_t kSubPictureAttributeBytes = 6;
// Room for all 32 sub-picture entries: 0x256 + 32 * 6 = 790 bytes. A file that passes checkHeader
// with this size holds the whole attribute area, however many streams it declares.
constexpr std::size_t kTitleSetHeaderBytes = kSubPictureAttributes + 32 * kSubPictureAttributeBytes;

// A language code as the attributes give it: two letters when the type field
// says there is one, "" otherwise.
std::string languageOf(Bytes attributes, std::size_t at, bool given) {
    const auto isLetter = [](std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const std::uint8_t first = u8(attributes, at);
    const std::uint8_t second = u8(attributes, at + 1);
    // The type field alone is not enough: if either byte is not an ASCII letter, the language
    // stays empty, so no stray bytes reach a report.
    if (!given || !isLetter(first) || !isLetter(second)) return {};
    return std::string{static_cast<char>(first), static_cast<char>(second)};
}

AudioAttributes readAudioAttributes(Bytes attributes) {
    AudioAttributes audio;
    const std::uint8_t coding = u8(attributes, 0);
    const std::uint8_t sampling = u8(attributes, 1);
    // The top three bits select the coding. The values 1, 5 and 7 fall to Other, for which
    // audioStreamId gives no id, so such a stream is later left out of the title.
    switch (coding >> 5) {
        case 0:
            audio.format = AudioFormat::Ac3;
            break;
        case 2:
            audio.format = AudioFormat::Mpeg1;
            break;
        case 3:
            audio.format = AudioFormat::Mpeg2Ext;
            break;
        case 4:
            audio.format = AudioFormat::Lpcm;
            break;
        case 6:
            audio.format = AudioFormat::Dts;
            break;
        default:
            audio.format = AudioFormat::Other;
            break;
    }
    audio.language = languageOf(attributes, 2, ((coding >> 2) & 3) == 1);
    // The low three bits hold the channel count less one, so 5 means 6 channels.
    audio.channels = 1 + (sampling & 7);
    const int frequency = (sampling >> 4) & 3;
    // Only two codes are turned into a rate; 0 marks a rate that is not known.
    audio.sampleRate = frequency == 0 ? 48000 : frequency == 1 ? 96000 : 0;
    const int quantization = sampling >> 6;
    // Codes 0, 1 and 2 give 16, 20 and 24 bits. Code 3 and the other formats leave the field at
    // its initial value.
    if (audio.format == AudioFormat::Lpcm && quantization < 3) audio.quantization = 16 + 4 * quantization;
    return audio;
}

// Relies on checkHeader having been called with kTitleSetHeaderBytes: the slices below are cut
// without a check of their own.
IfoError readAttributes(Bytes file, TitleSetIfo& out) {
    const std::uint8_t video = u8(file, kVideoAttributes);
    // Two 2-bit fields of one byte. For 0x4C, bits 4-5 are 0, which means NTSC, and bits 2-3 are
    // 3, which means 16:9. Any other aspect value is taken as 4:3.
    out.ntsc = ((video >> 4) & 3) == 0;
    out.aspect = ((video >> 2) & 3) == 3 ? AspectRatio::Wide : AspectRatio::FourThree;
    const std::size_t audioCount = u8(file, kAudioCount);
    // The attribute area has room for 8 audio and 32 sub-picture entries. A higher count would
    // read other fields as streams, so it is refused rather than cut down.
    if (audioCount > 8)
        return fault("the title set has " + number(audioCount) + " audio streams (at most 8)");
    const std::size_t subPictureCount = u8(file, kSubPictureCount);
    if (subPictureCount > 32)
        return fault("the title set has " + number(subPictureCount) + " sub-picture streams (at most 32)");
    for (std::size_t i = 0; i < audioCount; ++i)
        out.audio.push_back(readAudioAttributes(
            file.subspan(kAudioAttributes + i * kAudioAttributeBytes, kAudioAttributeBytes)));
    for (std::size_t i = 0; i < subPictureCount; ++i) {
        const Bytes attributes =
            file.subspan(kSubPictureAttributes + i * kSubPictureAttributeBytes, kSubPictureAttributeBytes);
        // Streams without a language are added as well, because the position in the list is the
        // stream number that the chain's control words are matched by.
        out.subPictures.push_back({languageOf(attributes, 2, (u8(attributes, 0) & 3) == 1)});
    }
    return {};
}

// Offsets in a program chain (PGC), from its start.
constexpr std::size_t kProgramChainBytes = 236;
constexpr std::size_t kCellPlaybackBytes = 24;
constexpr std::size_t kCellPositionBytes = 4;

// Counts and offsets of one program chain, gathered so that the sub-tables can be checked before
// any is read. The offsets count from the chain's start, not from the table's.
struct ChainTables {
    std::size_t programs = 0;
    std::size_t cells = 0;
    std::size_t programMap = 0;
    std::size_t cellPlayback = 0;
    std::size_t cellPosition = 0;
};

// Where a sub-table of the chain lies: after the chain's fixed part and
// within the program chain table.
IfoError checkSubTable(Bytes chain, std::size_t offset, std::size_t length, const std::string& name,
                       const std::string& which) {
    // A sub-table without entries is accepted whatever its offset is, so a chain with no cells may
    // have offsets of 0.
    if (length == 0) return {};
    if (offset < kProgramChainBytes)
        return fault("the " + name + " of " + which + " lies inside the chain's own fields");
    if (!fits(chain, offset, length))
        return fault("the " + name + " of " + which + " runs past the end of the program chain table");
    return {};
}

// One byte per program: the number of its first cell, counted from 1. The numbers must rise
// strictly, so 1, 3, 6 passes and 1, 3, 3 does not, and no two programs share a first cell.
IfoError readProgramMap(Bytes chain, const ChainTables& tables, const std::string& which, ProgramChain& out) {
    for (std::size_t i = 0; i < tables.programs; ++i) {
        const std::uint8_t cell = u8(chain, tables.programMap + i);
        if (cell == 0 || cell > tables.cells)
            return fault("program " + number(i + 1) + " of " + which + " starts at cell " + number(cell) +
                         ", of " + number(tables.cells));
        if (!out.programEntryCells.empty() && cell <= out.programEntryCells.back())
            return fault("program " + number(i + 1) + " of " + which + " starts at cell " + number(cell) +
                         ", not after the program before it");
        out.programEntryCells.push_back(cell);
    }
    return {};
}

// Takes its slices without a check, so readProgramChain must have passed both cell tables through
// checkSubTable. The two tables run in parallel: entry i of each describes the same cell.
IfoError readCells(Bytes chain, const ChainTables& tables, const std::string& which, ProgramChain& out) {
    for (std::size_t i = 0; i < tables.cells; ++i) {
        const Bytes playback =
            chain.subspan(tables.cellPlayback + i * kCellPlaybackBytes, kCellPlaybackBytes);
        const Bytes position =
            chain.subspan(tables.cellPosition + i * kCellPositionBytes, kCellPositionBytes);
        Cell cell;
        // One byte holds two 2-bit fields and the single flags. 0x50 gives block mode 1 and type
        // 1, the first cell of an angle block; 0x90 gives mode 2, a later cell of one. The choice
        // of angle 1 for a title's timeline rests on these two.
        const std::uint8_t flags = u8(playback, 0);
        cell.blockMode = static_cast<std::uint8_t>(flags >> 6);
        cell.blockType = static_cast<std::uint8_t>((flags >> 4) & 3);
        cell.seamless = (flags & 0x08) != 0;
        cell.interleaved = (flags & 0x04) != 0;
        cell.stcDiscontinuity = (flags & 0x02) != 0;
        const std::optional<PlaybackTime> time = decodePlaybackTime(playback.subspan(4, 4).data());
        if (!time)
            return fault("the playback time of cell " + number(i + 1) + " of " + which + " is not decimal");
        cell.playbackTime = *time;
        cell.firstSector = be32(playback, 8);
        cell.lastSector = be32(playback, 20);
        // Both sectors belong to the cell, so equal numbers mean a cell of one sector. With this
        // check, last - first + 1 cannot go below 1.
        if (cell.lastSector < cell.firstSector)
            return fault("cell " + number(i + 1) + " of " + which + " ends at sector " +
                         number(cell.lastSector) + ", before its first sector " + number(cell.firstSector));
        // Bytes 0-1 are the VOB's number and byte 3 the cell's; byte 2 is not read.
        cell.vobId = be16(position, 0);
        cell.cellId = u8(position, 3);
        out.cells.push_back(cell);
    }
    return {};
}

IfoError readProgramChain(Bytes table, std::size_t start, std::size_t index, ProgramChain& out) {
    const std::string which = "program chain " + number(index + 1);
    // Covers the chain's fixed fields only; the sub-tables behind them are checked one by one
    // below.
    if (!fits(table, start, kProgramChainBytes))
        return fault(which + " runs past the end of the program chain table");
    // The chain does not state its own length, so the span runs on to the end of the table and the
    // sub-tables are held to that limit.
    const Bytes chain = table.subspan(start);
    // The values are given in the order in which ChainTables declares its fields; a change there
    // must be made here too.
    ChainTables tables{u8(chain, 2), u8(chain, 3), be16(chain, 230), be16(chain, 232), be16(chain, 234)};
    // Each program starts at a cell of its own, so more programs than cells cannot be right.
    if (tables.programs > tables.cells)
        return fault(which + " has " + number(tables.programs) + " programs but " + number(tables.cells) +
                     " cells");
    if (IfoError e = checkSubTable(chain, tables.programMap, tables.programs, "program map", which); !e.ok())
        return e;
    if (IfoError e =
            checkSubTable(chain, tables.cellPlayback, tables.cells * kCellPlaybackBytes, "cell table", which);
        !e.ok())
        return e;
    if (IfoError e = checkSubTable(chain, tables.cellPosition, tables.cells * kCellPositionBytes,
                                   "cell position table", which);
        !e.ok())
        return e;
    const std::optional<PlaybackTime> time = decodePlaybackTime(chain.subspan(4, 4).data());
    if (!time) return fault("the playback time of " + which + " is not decimal");
    out.playbackTime = *time;
    // The control words and the palette lie at fixed places in the chain's 236 bytes, so the check
    // at the top covers them. The palette's 16 entries take bytes 164 to 227.
    for (std::size_t i = 0; i < out.audioControl.size(); ++i) out.audioControl[i] = be16(chain, 12 + 2 * i);
    for (std::size_t i = 0; i < out.subPictureControl.size(); ++i)
        out.subPictureControl[i] = be32(chain, 28 + 4 * i);
    for (std::size_t i = 0; i < out.palette.size(); ++i) out.palette[i] = be32(chain, 164 + 4 * i);
    // The map is checked against the declared number of cells in tables, as out.cells is still
    // empty at this point.
    if (IfoError e = readProgramMap(chain, tables, which, out); !e.ok()) return e;
    return readCells(chain, tables, which, out);
}

IfoError readProgramChains(Bytes file, TitleSetIfo& out) {
    Bytes table;
    if (IfoError e = locateTable(file, be32(file, kProgramChainTableSector), "program chain table", table);
        !e.ok())
        return e;
    const std::size_t count = be16(table, 0);
    if (count == 0) return fault("the program chain table is empty");
    if (!fits(table, 8, count * 8))
        return fault("the program chain table's " + number(count) + " entries run past its end");
    // Chains can start only behind the 8-byte head and the entries: with 3 entries, at byte 32 or
    // later.
    const std::size_t firstChain = 8 + count * 8;
    for (std::size_t i = 0; i < count; ++i) {
        // The offset is the second half of the 8-byte entry and counts from the table's start. One
        // beyond the table's end is caught by readProgramChain.
        const std::size_t start = be32(table, 8 + i * 8 + 4);
        if (start < firstChain)
            return fault("program chain " + number(i + 1) +
                         " starts inside the program chain table's entries");
        ProgramChain chain;
        if (IfoError e = readProgramChain(table, start, i, chain); !e.ok()) return e;
        // Added in table order, so chain n is at n - 1, which is how parts refer to it.
        out.programChains.push_back(std::move(chain));
    }
    return {};
}

// Looks both numbers up in chains that are already parsed. A chain without programs can hold no
// part, since every program number then exceeds 0.
IfoError checkPart(const PartOfTitle& part, const std::vector<ProgramChain>& chains,
                   const std::string& which) {
    if (part.programChain == 0 || part.programChain > chains.size())
        return fault(which + " is in program chain " + number(part.programChain) + ", of " +
                     number(chains.size()));
    const std::size_t programs = chains[part.programChain - 1U].programEntryCells.size();
    if (part.program == 0 || part.program > programs)
        return fault(which + " starts at program " + number(part.program) + " of program chain " +
                     number(part.programChain) + ", which has " + number(programs));
    return {};
}

// VTS_PTT_SRPT: a count of titles, the offset of each title's parts, then
// the parts, 4 bytes each, the last title's running to the table's end.
IfoError readParts(Bytes file, TitleSetIfo& out) {
    Bytes table;
    if (IfoError e = locateTable(file, be32(file, kPartTableSector), "part table", table); !e.ok()) return e;
    // This count alone says how many titles the set has. It is not compared with the manager's
    // table here; describeTitle checks a title's number against it.
    const std::size_t titles = be16(table, 0);
    if (titles == 0 || titles > kMaxTitles)
        return fault("the part table has " + number(titles) + " titles (1 to 99 are possible)");
    if (!fits(table, 8, titles * 4))
        return fault("the part table's " + number(titles) + " titles run past its end");
    const std::size_t firstPart = 8 + titles * 4;
    for (std::size_t t = 0; t < titles; ++t) {
        const std::string which = "title " + number(t + 1) + " of the part table";
        const std::size_t start = be32(table, 8 + t * 4);
        // No length is stored, so a title's parts end where the next title's begin. With two
        // titles starting at 16 and 24, the first has parts at 16 and 20.
        const std::size_t end = t + 1 < titles ? be32(table, 8 + (t + 1) * 4) : table.size();
        if (start < firstPart || start > table.size())
            return fault("the parts of " + which + " do not start within the table");
        // Catches an empty list and also offsets that run backwards, where the next title starts
        // before this one. It must come before the loop, since a title without parts has no
        // chapter or chain to play.
        if (end < start + 4 || end > table.size()) return fault(which + " has no parts");
        std::vector<PartOfTitle> parts;
        // A rest of fewer than 4 bytes at the end is ignored.
        for (std::size_t at = start; at + 4 <= end; at += 4) {
            const PartOfTitle part{be16(table, at), be16(table, at + 2)};
            if (IfoError e =
                    checkPart(part, out.programChains, "part " + number(parts.size() + 1) + " of " + which);
                !e.ok())
                return e;
            parts.push_back(part);
        }
        out.titleParts.push_back(std::move(parts));
    }
    return {};
}

}  // namespace

std::uint64_t PlaybackTime::ticks() const {
    const auto wholeSeconds = static_cast<std::uint64_t>(hours * 3600 + minutes * 60 + seconds);
    // At 25 frames a second a frame lasts 90000 / 25 = 3600 ticks; the rate coded as 30 is really
    // 30000/1001, which gives 3003. With an unknown rate the frames add nothing and only whole
    // seconds count. One second and 10 frames at 25 make 126000 ticks.
    const std::uint64_t frameTicks = frameRate == 25 ? 3600 : frameRate == 30 ? 3003 : 0;
    return wholeSeconds * 90000 + static_cast<std::uint64_t>(frames) * frameTicks;
}

// The four bytes are hours, minutes, seconds and frames in packed decimal. 00 00 19 C0 gives 19
// seconds, 0 frames and a rate of 30. A digit above 9 anywhere gives no value; an unknown rate
// does not, and is kept as 0.
std::optional<PlaybackTime> decodePlaybackTime(const std::uint8_t bytes[4]) {
    bool valid = true;
    PlaybackTime time;
    time.hours = bcd(bytes[0], valid);
    time.minutes = bcd(bytes[1], valid);
    time.seconds = bcd(bytes[2], valid);
    // The top two bits hold the rate and must be masked off before the digits are read: 0xE9 is 29
    // frames with rate code 3.
    time.frames = bcd(static_cast<std::uint8_t>(bytes[3] & 0x3F), valid);
    const int rate = bytes[3] >> 6;
    time.frameRate = rate == 1 ? 25 : rate == 3 ? 30 : 0;
    if (!valid) return std::nullopt;
    return time;
}

// The top bit says that the stream is present in this chain, and bits 8-10 give its number among
// streams of its format. The base comes from the format, so 0x8100 means 0x81 for AC-3 and 0xA1
// for LPCM.
std::optional<std::uint32_t> audioStreamId(const AudioAttributes& attributes, std::uint16_t control) {
    if ((control & 0x8000) == 0) return std::nullopt;
    const std::uint32_t index = (control >> 8) & 7U;
    switch (attributes.format) {
        case AudioFormat::Ac3:
            return 0x80 + index;
        case AudioFormat::Dts:
            return 0x88 + index;
        case AudioFormat::Lpcm:
            return 0xA0 + index;
        case AudioFormat::Mpeg1:
        case AudioFormat::Mpeg2Ext:
            return 0xC0 + index;
        case AudioFormat::Other:
            break;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> subPictureStreamId(std::uint32_t control, AspectRatio aspect) {
    if ((control & 0x80000000u) == 0) return std::nullopt;
    // The control word has a separate 5-bit number for each display form. For 0x80010203 a 4:3
    // title set uses bits 24-28 and gets 0x20, a 16:9 one uses bits 16-20 and gets 0x21.
    const std::uint32_t shift = aspect == AspectRatio::Wide ? 16 : 24;
    return 0x20 + ((control >> shift) & 0x1F);
}

IfoError parseManagerIfo(std::span<const std::uint8_t> bytes, ManagerIfo& out) {
    // Cleared at once, so that after an error the caller finds no titles from an earlier parse.
    out = {};
    if (IfoError e = checkHeader(bytes, "DVDVIDEO-VMG", kManagerHeaderBytes, "a video manager"); !e.ok())
        return e;
    ManagerIfo manager;
    // Read before the title table, because each entry's title set number is checked against it.
    manager.titleSets = be16(bytes, 0x3E);
    if (manager.titleSets == 0 || manager.titleSets > kMaxTitleSets)
        return fault("the manager has " + number(manager.titleSets) + " title sets (1 to 99 are possible)");
    Bytes table;
    if (IfoError e = locateTable(bytes, be32(bytes, 0xC4), "title table", table); !e.ok()) return e;
    const std::size_t count = be16(table, 0);
    if (count == 0 || count > kMaxTitles)
        return fault("the title table has " + number(count) + " titles (1 to 99 are possible)");
    // One check for all entries at once, which lets the loop cut its 12-byte slices freely.
    if (!fits(table, 8, count * kTitleEntryBytes))
        return fault("the title table's " + number(count) + " titles run past its end");
    for (std::size_t i = 0; i < count; ++i) {
        TitleEntry title;
        if (IfoError e = readTitleEntry(table.subspan(8 + i * kTitleEntryBytes, kTitleEntryBytes), i,
                                        manager.titleSets, title);
            !e.ok())
            return e;
        manager.titles.push_back(title);
    }
    out = std::move(manager);
    return {};
}

IfoError parseTitleSetIfo(std::span<const std::uint8_t> bytes, TitleSetIfo& out) {
    out = {};
    if (IfoError e = checkHeader(bytes, "DVDVIDEO-VTS", kTitleSetHeaderBytes, "a title set's information");
        !e.ok())
        return e;
    TitleSetIfo titleSet;
    if (IfoError e = readAttributes(bytes, titleSet); !e.ok()) return e;
    // Must stay ahead of readParts: with no chains read yet, checkPart would refuse every part.
    if (IfoError e = readProgramChains(bytes, titleSet); !e.ok()) return e;
    if (IfoError e = readParts(bytes, titleSet); !e.ok()) return e;
    out = std::move(titleSet);
    return {};
}

}  // namespace tollvik::dvd
