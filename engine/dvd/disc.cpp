/*
 * Finds the VIDEO_TS folder behind an input and turns its parsed IFO tables into titles that stand
 * on their own. readDisc loads the manager, then the title sets its titles lie in, and hands both
 * to describeTitles, which builds the titles in table order. Within a title, one running count of
 * 90 kHz ticks is carried through its program chains and gives the cell starts, the chapter starts
 * and the duration. Errors travel up as IfoError values, and the first one ends the work. The
 * stream keys stored here are what addDiscFacts later matches a stream against.
 */
#include "dvd/disc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "io/file_io.h"
#include "mpeg/mpeg_ids.h"

namespace tollvik::dvd {

namespace {

// Trailing separators are dropped first, so "a/b/" gives "b" and not an empty name. Both slash
// kinds count as separators on every platform.
std::string lastName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of("/\\");
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string upper(std::string text) {
    // toupper is undefined for a negative char value, so each byte passes through unsigned char
    // first; bytes above 0x7F in a path would otherwise be negative where char is signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The backup copy is enough on its own: a folder that has only VIDEO_TS.BUP still counts as a
// VIDEO_TS folder.
bool holdsManagerIfo(const std::string& folder) {
    return pathKind(discFilePath(folder, "VIDEO_TS.IFO").c_str()) == PathKind::Regular ||
           pathKind(discFilePath(folder, "VIDEO_TS.BUP").c_str()) == PathKind::Regular;
}

// Stops at one character, so the root "/" stays itself and does not become an empty path.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
}

// Whether the cell is played on angle 1: outside an angle block, or the
// block's first cell.
bool onFirstAngle(const Cell& cell) { return cell.blockType != 1 || cell.blockMode <= 1; }

// The program chains of a title, in the order its parts first name them.
std::vector<int> chainsOf(const std::vector<PartOfTitle>& parts) {
    // Parts in chains 1, 1, 2, 1 give 1, 2. A chain that is named again must not appear twice, or
    // describeTitle would add its cells and its time a second time.
    std::vector<int> chains;
    for (const PartOfTitle& part : parts)
        if (std::find(chains.begin(), chains.end(), part.programChain) == chains.end())
            chains.push_back(part.programChain);
    return chains;
}

// Joins the title set's stream attributes with the chain's control words, which share one index. A
// stream whose control word gives no id is left out, but the others keep their own numbers, so
// title.audio[0] may well be stream 2.
void addStreams(const TitleSetIfo& set, const ProgramChain& chain, DiscTitle& title) {
    for (std::size_t n = 0; n < set.audio.size(); ++n) {
        const std::optional<std::uint32_t> id = audioStreamId(set.audio[n], chain.audioControl[n]);
        if (!id) continue;
        TitleAudio audio;
        audio.number = static_cast<int>(n);
        // Ids from kAudioStream up serve as keys unchanged. The lower ones, such as 0x80 for the
        // first AC-3 stream, are substream ids and are moved up by kSubstreamKeyBase to keep the
        // two kinds apart.
        audio.key = *id >= kAudioStream ? *id : kSubstreamKeyBase + *id;
        audio.attributes = set.audio[n];
        title.audio.push_back(audio);
    }
    for (std::size_t n = 0; n < set.subPictures.size(); ++n) {
        const std::uint32_t control = chain.subPictureControl[n];
        const std::optional<std::uint32_t> id = subPictureStreamId(control, set.aspect);
        if (!id) continue;
        TitleSubPicture sub;
        sub.number = static_cast<int>(n);
        sub.key = kSubstreamKeyBase + *id;
        sub.language = set.subPictures[n].language;
        // subPictureStreamId took the wide stream from bits 16-20; the two other display forms sit
        // in bits 8-12 and 0-4. A control word of 0x80010203 gives the id 0x21 and alternates for
        // 0x22 and 0x23. Numbers equal to the main key or already listed are skipped.
        if (set.aspect == AspectRatio::Wide) {
            for (const unsigned shift : {8U, 0U}) {
                const std::uint32_t other = kSubstreamKeyBase + 0x20 + ((control >> shift) & 0x1F);
                if (other != sub.key &&
                    std::find(sub.alternates.begin(), sub.alternates.end(), other) == sub.alternates.end())
                    sub.alternates.push_back(other);
            }
        }
        title.subPictures.push_back(sub);
    }
    // An alternate that is another stream's own id names that stream (a
    // field the title set does not use is 0, which is stream 0x20).
    for (TitleSubPicture& sub : title.subPictures)
        std::erase_if(sub.alternates, [&](std::uint32_t key) {
            // This needs the complete list, since an alternate may be the key of a stream added
            // later. Only the alternates are changed during the scan, so the keys compared here
            // stay put.
            return std::any_of(title.subPictures.begin(), title.subPictures.end(),
                               [&](const TitleSubPicture& other) { return other.key == key; });
        });
}

// The chapters of the title that start in this program chain: each at the
// start of its program's entry cell.
IfoError addChapters(const std::string& name, const std::vector<PartOfTitle>& parts, int chainNumber,
                     const ProgramChain& chain, const std::vector<std::uint64_t>& cellStart,
                     DiscTitle& title) {
    // cellStart must already be filled for the whole chain, because a part may name any of its
    // programs. Parts of other chains are left for the call that handles their chain.
    for (const PartOfTitle& part : parts) {
        if (part.programChain != chainNumber) continue;
        if (part.program < 1 || part.program > chain.programEntryCells.size())
            return {name + "'s chapter names program " + std::to_string(part.program) + " of " +
                    std::to_string(chain.programEntryCells.size())};
        // Program and cell numbers count from 1 and the vectors from 0, so both are range-checked
        // before the subtraction; a 0 would wrap to a huge index.
        const std::size_t entryCell = chain.programEntryCells[part.program - 1U];
        if (entryCell < 1 || entryCell > chain.cells.size())
            return {name + "'s chapter starts at cell " + std::to_string(entryCell) + " of " +
                    std::to_string(chain.cells.size())};
        title.chapterStarts.push_back(cellStart[entryCell - 1]);
    }
    return {};
}

// Fills title in step with the walk over its chains, so after an error it is only partly filled
// and the caller must drop it, as describeTitles does.
IfoError describeTitle(const TitleEntry& entry, int number, const TitleSetIfo& set, DiscTitle& title) {
    const std::string name = "title " + std::to_string(number);
    if (entry.titleInSet == 0 || entry.titleInSet > set.titleParts.size())
        return {name + " is title " + std::to_string(entry.titleInSet) + " of title set " +
                std::to_string(entry.titleSet) + ", which has " + std::to_string(set.titleParts.size())};
    const std::vector<PartOfTitle>& parts = set.titleParts[entry.titleInSet - 1U];
    title.number = number;
    title.titleSet = entry.titleSet;
    title.titleInSet = entry.titleInSet;
    title.angles = std::max<int>(1, entry.angles);
    title.ntsc = set.ntsc;
    title.aspect = set.aspect;
    std::uint64_t ticks = 0;
    const std::vector<int> chains = chainsOf(parts);
    for (const int chainNumber : chains) {
        if (chainNumber < 1 || static_cast<std::size_t>(chainNumber) > set.programChains.size())
            return {name + " names program chain " + std::to_string(chainNumber) + " of " +
                    std::to_string(set.programChains.size())};
        const ProgramChain& chain = set.programChains[static_cast<std::size_t>(chainNumber) - 1];
        // Streams and palette come from the first chain alone. Adding them for each chain would
        // list the same streams again.
        if (chainNumber == chains.front()) {
            title.palette = chain.palette;
            addStreams(set, chain, title);
        }
        // Each cell's start on the title's timeline, angle 1's cells counted.
        std::vector<std::uint64_t> cellStart(chain.cells.size() + 1, ticks);
        for (std::size_t c = 0; c < chain.cells.size(); ++c) {
            // Set before the angle test, so that skipped cells get a start too. With a 10 s cell,
            // then a block of two 5 s angles, the starts are 0, 900000 and 1350000, and the cell
            // after the block also starts at 1350000.
            cellStart[c] = ticks;
            const Cell& cell = chain.cells[c];
            if (!onFirstAngle(cell)) continue;
            // The cell keeps its number within the chain, so the numbers in title.cells have gaps
            // where other angles were skipped.
            title.cells.push_back({cell, chainNumber, static_cast<int>(c + 1), ticks});
            ticks += cell.playbackTime.ticks();
        }
        cellStart.back() = ticks;
        if (IfoError e = addChapters(name, parts, chainNumber, chain, cellStart, title); !e.ok()) return e;
    }
    // Starts were collected chain by chain and, inside a chain, in part order, which need not be
    // time order. Sorting makes the list ascend over the whole title.
    std::sort(title.chapterStarts.begin(), title.chapterStarts.end());
    title.durationTicks = ticks;
    return {};
}

}  // namespace

// An empty result means the input is not a disc. The folder itself is tested before its VIDEO_TS
// subfolder, so a folder that holds the manager's file wins over one nested in it.
std::string videoTsFolderOf(const std::string& input) {
    if (input.empty() || input == "-") return {};
    const PathKind kind = pathKind(input.c_str());
    if (kind == PathKind::Regular) {
        if (upper(lastName(input)) != "VIDEO_TS.IFO") return {};
        const std::string name = lastName(input);
        // Cutting off the name leaves the folder with its separator: "disc/VIDEO_TS.IFO" gives
        // "disc". A bare file name leaves nothing, which stands for the current folder.
        const std::string folder = input.substr(0, input.size() - name.size());
        return folder.empty() ? std::string(".") : withoutTrailingSlash(folder);
    }
    if (kind != PathKind::Directory) return {};
    std::string folder = withoutTrailingSlash(input);
    if (holdsManagerIfo(folder)) return folder;
    // The disc's root: its VIDEO_TS folder, in any case.
    std::string inner = discFilePath(folder, "VIDEO_TS");
    if (pathKind(inner.c_str()) == PathKind::Directory && holdsManagerIfo(inner)) return inner;
    return {};
}

// A title's number is its position in the manager's table plus 1. On an error, out still holds the
// titles described before the one that failed.
IfoError describeTitles(const ManagerIfo& manager, const std::vector<TitleSetIfo>& titleSets,
                        std::vector<DiscTitle>& out) {
    out.clear();
    for (std::size_t i = 0; i < manager.titles.size(); ++i) {
        const TitleEntry& entry = manager.titles[i];
        const int number = static_cast<int>(i + 1);
        if (entry.titleSet == 0 || entry.titleSet > titleSets.size())
            return {"title " + std::to_string(number) + " lies in title set " +
                    std::to_string(entry.titleSet) + " of " + std::to_string(titleSets.size())};
        DiscTitle title;
        if (IfoError e = describeTitle(entry, number, titleSets[entry.titleSet - 1U], title); !e.ok())
            return e;
        out.push_back(std::move(title));
    }
    return {};
}

IfoError readDisc(const std::string& videoTsFolder, Disc& out) {
    out = {};
    out.folder = videoTsFolder;
    ManagerIfo manager;
    if (IfoError e = readManagerIfo(videoTsFolder, manager); !e.ok()) return e;
    // One slot per title set the manager counts, so that set n is always at n - 1. Sets that no
    // title lies in keep an empty slot, which describeTitles does not look into.
    std::vector<TitleSetIfo> sets(manager.titleSets);
    for (std::size_t n = 0; n < sets.size(); ++n) {
        // Only the title sets a title lies in must be there.
        const bool used = std::any_of(manager.titles.begin(), manager.titles.end(),
                                      [&](const TitleEntry& title) { return title.titleSet == n + 1; });
        if (!used) continue;
        if (IfoError e = readTitleSetIfo(videoTsFolder, static_cast<int>(n + 1), sets[n]); !e.ok()) return e;
    }
    IfoError e = describeTitles(manager, sets, out.titles);
    // Errors from describeTitles carry no file name, so one is put in front here; those of the two
    // read calls are passed on as they come.
    if (!e.ok()) e.what = "VIDEO_TS.IFO: " + e.what;
    return e;
}

int longestTitle(const std::vector<DiscTitle>& titles) {
    int best = 0;
    std::uint64_t longest = 0;
    for (const DiscTitle& title : titles) {
        // The first title is taken even if its length is 0, so 0 is returned only for an empty
        // list. The strict comparison keeps the earlier title on a tie.
        if (best == 0 || title.durationTicks > longest) {
            best = title.number;
            longest = title.durationTicks;
        }
    }
    return best;
}

std::string clockText(std::uint64_t ticks) {
    // 90 ticks make a millisecond, and adding 45 rounds to the nearest one: 44 ticks give 0 and 45
    // give 1. 1710000 ticks give 19000 ms, printed as 0:00:19.000.
    const std::uint64_t ms = (ticks + 45) / 90;
    char text[48];
    std::snprintf(text, sizeof text, "%ju:%02ju:%02ju.%03ju", static_cast<std::uintmax_t>(ms / 3600000),
                  static_cast<std::uintmax_t>(ms / 60000 % 60), static_cast<std::uintmax_t>(ms / 1000 % 60),
                  static_cast<std::uintmax_t>(ms % 1000));
    return text;
}

std::string titleSummary(const DiscTitle& title, std::size_t titleCount) {
    const std::size_t chapters = title.chapterStarts.size();
    std::string text = "title " + std::to_string(title.number) + " of " + std::to_string(titleCount) + ": " +
                       clockText(title.durationTicks) + ", title set " + std::to_string(title.titleSet) +
                       ", " + std::to_string(chapters) + (chapters == 1 ? " chapter" : " chapters");
    if (title.angles > 1) text += ", " + std::to_string(title.angles) + " angles";
    return text;
}

std::string titleSetFileName(int titleSet, int part, const char* extension) {
    char name[32];
    // The remainders hold the numbers to two digits and one digit, so the name keeps its fixed
    // form and fits the buffer.
    std::snprintf(name, sizeof name, "VTS_%02d_%d.%s", titleSet % 100, part % 10, extension);
    return name;
}

// Audio is searched first and the first match ends the search. When no stream has the key,
// identity.disc is left as it was.
void addDiscFacts(const DiscTitle& title, StreamIdentity& identity) {
    for (const TitleAudio& audio : title.audio) {
        if (audio.key != identity.key) continue;
        identity.disc = {true, audio.number, audio.attributes.language};
        return;
    }
    for (const TitleSubPicture& sub : title.subPictures) {
        // A letterbox or pan-scan stream is reported with the number and language of the
        // sub-picture it is a variant of.
        const bool alternate =
            std::find(sub.alternates.begin(), sub.alternates.end(), identity.key) != sub.alternates.end();
        if (sub.key != identity.key && !alternate) continue;
        identity.disc = {true, sub.number, sub.language};
        return;
    }
}

const char* audioFormatName(AudioFormat format) {
    switch (format) {
        case AudioFormat::Ac3:
            return "AC-3";
        case AudioFormat::Mpeg1:
        case AudioFormat::Mpeg2Ext:
            return "MPEG audio";
        case AudioFormat::Lpcm:
            return "LPCM";
        case AudioFormat::Dts:
            return "DTS";
        case AudioFormat::Other:
            break;
    }
    // Placed after the switch, so a value outside the enumeration also gets a name and not a null
    // pointer.
    return "other";
}

}  // namespace tollvik::dvd
