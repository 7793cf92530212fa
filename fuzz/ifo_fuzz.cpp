// libFuzzer target for the IFO parsers: each input read as a video manager
// and as a title set's information file, from a buffer of exactly its size
// (AddressSanitizer stops any read outside), and every result held to the
// limits a parsed file promises. Then the input read as a disc: the bytes
// before the first "DVDVIDEO-VTS" as VIDEO_TS.IFO, each piece from one such
// identifier to the next as title set 1, 2, ..., and the titles described
// from what parsed, so that wild title, part, program and cell numbers reach
// describeTitles.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "dvd/disc.h"
#include "dvd/ifo.h"

namespace {

using tollvik::dvd::IfoError;
using tollvik::dvd::PlaybackTime;

// libFuzzer treats the abort as a crash and keeps the input that led to it, so the message must be
// written before the process ends.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tollvik-fuzz-ifo: %s\n", what.c_str());
    std::abort();
}

// The text stays a C string until a check fails, so the many checks run for every cell and part
// build no std::string when they hold.
void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

// Holds each field to what its digits can carry, not to what a clock shows: 75 minutes pass, 100
// do not. The tens digit of the frames goes no higher than 3, hence 39.
void checkTime(const PlaybackTime& time) {
    check(time.hours >= 0 && time.hours <= 99 && time.minutes >= 0 && time.minutes <= 99 &&
              time.seconds >= 0 && time.seconds <= 99 && time.frames >= 0 && time.frames <= 39,
          "a playback time field is not two decimal digits");
    check(time.frameRate == 0 || time.frameRate == 25 || time.frameRate == 30,
          "a frame rate other than 0, 25, 30");
}

// A failed parse has to leave the manager empty, so a caller that goes on after an error finds no
// half-read titles.
void checkManager(const IfoError& error, const tollvik::dvd::ManagerIfo& manager) {
    if (!error.ok()) {
        check(manager.titles.empty() && manager.titleSets == 0, "a failed parse left a partial manager");
        return;
    }
    check(manager.titleSets >= 1 && manager.titleSets <= 99, "title sets outside 1-99");
    check(!manager.titles.empty() && manager.titles.size() <= 99, "titles outside 1-99");
    for (const tollvik::dvd::TitleEntry& title : manager.titles) {
        // Set numbers count from 1: with titleSets 2, a title in set 0 or 3 fails.
        check(title.titleSet >= 1 && title.titleSet <= manager.titleSets,
              "a title in a set that does not exist");
        check(title.angles >= 1 && title.angles <= 9, "angles outside 1-9");
        check(title.parts >= 1 && title.parts <= 999, "parts outside 1-999");
        // Only the lower end can be held here, since the manager does not tell how many titles a
        // set has. The upper end depends on the set's own titleParts.
        check(title.titleInSet >= 1, "title 0 of a set");
    }
}

// Takes the title set as well as the chain, because a stream id comes from both: the set's
// attributes or aspect, and the chain's control value for that stream.
void checkChain(const tollvik::dvd::ProgramChain& chain, const tollvik::dvd::TitleSetIfo& vts) {
    checkTime(chain.playbackTime);
    check(chain.programEntryCells.size() <= chain.cells.size(), "more programs than cells");
    for (std::size_t i = 0; i < chain.programEntryCells.size(); ++i) {
        const std::uint8_t cell = chain.programEntryCells[i];
        check(cell >= 1 && cell <= chain.cells.size(), "a program entry cell outside the cells");
        // Strictly ascending, so no program is empty: entry cells 1, 2, 4 pass, 1, 2, 2 do not.
        // The test for i == 0 comes first and keeps i - 1 from wrapping.
        check(i == 0 || cell > chain.programEntryCells[i - 1], "program entry cells not ascending");
    }
    for (const tollvik::dvd::Cell& cell : chain.cells) {
        // Both sectors belong to the cell, so equal numbers are a cell of one sector.
        check(cell.firstSector <= cell.lastSector, "a cell ending before it starts");
        check(cell.blockMode <= 3 && cell.blockType <= 3, "a block field wider than two bits");
        checkTime(cell.playbackTime);
    }
    // The chain's control values are indexed by the set's stream count, which checkTitleSet has
    // held to 8 audio and 32 sub-picture streams before it calls this.
    for (std::size_t i = 0; i < vts.audio.size(); ++i) {
        const auto id = tollvik::dvd::audioStreamId(vts.audio[i], chain.audioControl[i]);
        check(!id || (*id >= 0x80 && *id <= 0xC7), "an audio stream id outside 0x80-0xC7");
    }
    for (std::size_t i = 0; i < vts.subPictures.size(); ++i) {
        const auto id = tollvik::dvd::subPictureStreamId(chain.subPictureControl[i], vts.aspect);
        // The range has 32 ids, as many as a set may have sub-picture streams. No id at all is
        // also a valid answer.
        check(!id || (*id >= 0x20 && *id <= 0x3F), "a sub-picture stream id outside 0x20-0x3F");
    }
}

// The input's size serves as a ceiling on what the parser may report, so that a count or pointer
// in a small file cannot grow into a large result.
void checkTitleSet(const IfoError& error, const tollvik::dvd::TitleSetIfo& vts, std::size_t size) {
    if (!error.ok()) {
        check(vts.programChains.empty() && vts.titleParts.empty() && vts.audio.empty() &&
                  vts.subPictures.empty(),
              "a failed parse left a partial title set");
        return;
    }
    check(vts.audio.size() <= 8 && vts.subPictures.size() <= 32, "more streams than the format has");
    // Counts each chain as at least 236 bytes of its own: an input of 1000 bytes may give 4 chains
    // (944 bytes), not 5 (1180).
    check(!vts.programChains.empty() && vts.programChains.size() * 236 <= size,
          "chains the file cannot hold");
    for (const tollvik::dvd::ProgramChain& chain : vts.programChains) checkChain(chain, vts);
    check(!vts.titleParts.empty() && vts.titleParts.size() <= 99, "titles outside 1-99");
    for (const std::vector<tollvik::dvd::PartOfTitle>& parts : vts.titleParts) {
        // Four bytes a part, held for each title by itself: 1000 bytes allow a title 250 parts.
        check(!parts.empty() && parts.size() * 4 <= size,
              "a title with no parts, or more than the file holds");
        for (const tollvik::dvd::PartOfTitle& part : parts) {
            // Must come before the next line, which uses the chain number as an index. A failed
            // check does not return.
            check(part.programChain >= 1 && part.programChain <= vts.programChains.size(),
                  "a part in a chain that does not exist");
            const std::size_t programs = vts.programChains[part.programChain - 1U].programEntryCells.size();
            // A chain without programs is allowed, but no part may point into it, as no number is
            // both at least 1 and at most 0.
            check(part.program >= 1 && part.program <= programs, "a part at a program that does not exist");
        }
    }
}

// A described title against the IFOs it came from: one chapter a part,
// chapters in order within the title, cells on the title's timeline one
// after another, the length their sum.
void checkTitle(const tollvik::dvd::DiscTitle& title, const tollvik::dvd::ManagerIfo& manager,
                const std::vector<tollvik::dvd::TitleSetIfo>& sets) {
    // The sign is tested before the cast, as a negative number would turn into a huge one. The
    // entry below is read only once both ends hold.
    check(title.number >= 1 && static_cast<std::size_t>(title.number) <= manager.titles.size(),
          "a title numbered outside the table");
    const tollvik::dvd::TitleEntry& entry = manager.titles[static_cast<std::size_t>(title.number) - 1];
    check(title.titleSet == entry.titleSet && title.titleInSet == entry.titleInSet,
          "a title in another set than its entry's");
    // Set and title numbers count from 1. checkDisc comes here only after describeTitles
    // succeeded, which has to mean that this set and this title in it were there.
    const tollvik::dvd::TitleSetIfo& set = sets[static_cast<std::size_t>(title.titleSet) - 1];
    check(title.chapterStarts.size() == set.titleParts[static_cast<std::size_t>(title.titleInSet) - 1].size(),
          "chapters other than one a part");
    check(std::is_sorted(title.chapterStarts.begin(), title.chapterStarts.end()), "chapters out of order");
    // Equality is allowed: a last chapter whose cells have no length starts right at the end.
    check(title.chapterStarts.empty() || title.chapterStarts.back() <= title.durationTicks,
          "a chapter past the title's end");
    std::uint64_t ticks = 0;
    for (const tollvik::dvd::TitleCell& cell : title.cells) {
        // Compared before the cell's own time is added: cells of 100 and 50 ticks start at 0 and
        // 100, and the title lasts 150.
        check(cell.startTicks == ticks, "a cell off the title's timeline");
        // In a block of type 1, the angle block, only modes 0 and 1 may remain. Cells of modes 2
        // and 3 belong to the further angles and would count the same stretch of time again.
        check(cell.cell.blockType != 1 || cell.cell.blockMode <= 1, "a cell of another angle than 1");
        ticks += cell.cell.playbackTime.ticks();
    }
    check(ticks == title.durationTicks, "a length other than the cells' sum");
    check(title.angles >= 1, "a title of no angle");
}

void checkDisc(std::span<const std::uint8_t> input) {
    static constexpr char kTitleSetId[] = "DVDVIDEO-VTS";
    const auto* id = reinterpret_cast<const std::uint8_t*>(kTitleSetId);
    std::vector<std::size_t> starts;
    for (auto at = input.begin();;) {
        // Twelve bytes leave out the array's terminating zero, which the identifier in a file need
        // not have after it.
        at = std::search(at, input.end(), id, id + 12);
        if (at == input.end()) break;
        starts.push_back(static_cast<std::size_t>(at - input.begin()));
        ++at;
    }
    if (starts.empty()) return;
    tollvik::dvd::ManagerIfo manager;
    if (!tollvik::dvd::parseManagerIfo(input.first(starts.front()), manager).ok()) return;
    // The input's end closes the last piece: identifiers at 100 and 400 in 900 bytes give starts
    // 100, 400, 900 and the sets 100-399 and 400-899.
    starts.push_back(input.size());
    std::vector<tollvik::dvd::TitleSetIfo> sets(starts.size() - 1);
    // A piece that fails to parse keeps its place as an empty set, so sets[n] stays title set n +
    // 1 and describeTitles also meets sets without titles.
    for (std::size_t n = 0; n + 1 < starts.size(); ++n)
        (void)tollvik::dvd::parseTitleSetIfo(input.subspan(starts[n], starts[n + 1] - starts[n]), sets[n]);
    std::vector<tollvik::dvd::DiscTitle> titles;
    const IfoError error = tollvik::dvd::describeTitles(manager, sets, titles);
    // Refusing the disc is a valid outcome for wild numbers; it only has to say why.
    if (!error.ok()) {
        check(!error.what.empty(), "a disc error without words");
        return;
    }
    check(titles.size() == manager.titles.size(), "titles other than the table's");
    for (const tollvik::dvd::DiscTitle& title : titles) checkTitle(title, manager, sets);
    // The result is a title's number from 1, not an index. There is always one to find, because a
    // manager that parsed has at least one title.
    const int longest = tollvik::dvd::longestTitle(titles);
    check(longest >= 1 && static_cast<std::size_t>(longest) <= titles.size(), "no longest title");
}

}  // namespace

// Runs many times in one process, so everything it uses is local and no input can affect the next.
// Few inputs parse both ways, so the failing side keeps testing that an error leaves nothing
// behind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that a read one byte past it is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::span<const std::uint8_t> input(bytes.data(), bytes.size());

    tollvik::dvd::ManagerIfo manager;
    const IfoError managerError = tollvik::dvd::parseManagerIfo(input, manager);
    checkManager(managerError, manager);
    check(managerError.ok() || !managerError.what.empty(), "an error without words");

    tollvik::dvd::TitleSetIfo titleSet;
    const IfoError titleSetError = tollvik::dvd::parseTitleSetIfo(input, titleSet);
    checkTitleSet(titleSetError, titleSet, size);

    // The same input again reads the same way.
    tollvik::dvd::TitleSetIfo again;
    // Compares the error's text and the number of chains, not the chains' contents.
    check(tollvik::dvd::parseTitleSetIfo(input, again).what == titleSetError.what &&
              again.programChains.size() == titleSet.programChains.size(),
          "a second parse of one input differs");

    checkDisc(input);
    return 0;
}
