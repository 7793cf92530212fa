// Writes seed inputs for the IFO fuzz target, built with the tests' fixture
// writer: a video manager and title sets with several chains, programs,
// cells, angle blocks, parts and stream attributes.
//
//   tollvik_fuzz_ifo_seeds FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "dvd_fixtures.h"
#include "files.h"

using fixtures::dvd::ChainRecord;
using fixtures::dvd::VmgImage;
using fixtures::dvd::VtsImage;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    fixtures::writeFile(folder + "/vmg-one", VmgImage{}.build());
    // Three titles over two sets, varying parts, angles and the title's number in its set one or
    // two at a time, so that mutations start from each field in use.
    fixtures::writeFile(
        folder + "/vmg-three",
        VmgImage{.titleSets = 2,
                 .titles = {{.parts = 12}, {.angles = 3, .titleSet = 2}, {.parts = 2, .titleInSet = 2}}}
            .build());
    fixtures::writeFile(folder + "/vts-one", VtsImage{}.build());
    // Discs, for the target's reading of an input as VIDEO_TS.IFO and the
    // title sets' IFOs one after another.
    const auto disc = [&](const std::string& name, const std::vector<fixtures::Bytes>& files) {
        // Nothing is put between the files: the target finds the borders by the identifier each
        // title set's file begins with.
        fixtures::Bytes bytes;
        for (const fixtures::Bytes& file : files) bytes.insert(bytes.end(), file.begin(), file.end());
        fixtures::writeFile(folder + "/" + name, bytes);
    };
    disc("disc-one", {VmgImage{}.build(), VtsImage{}.build()});

    ChainRecord chain;
    // Each number is the cell a program starts at, so the second program covers cells 2 and 3, the
    // angle block.
    chain.programs = {1, 2, 4};
    // The flags' top two bits are the block mode and the next two the block type: 0x5C gives 1 and
    // 1, 0xDC gives 3 and 1, the first and last cell of one angle block.
    chain.cells = {{.firstSector = 0, .lastSector = 10},
                   {.firstSector = 11, .lastSector = 20, .cellId = 2, .flags = 0x5C},
                   {.firstSector = 21, .lastSector = 30, .cellId = 3, .flags = 0xDC},
                   {.firstSector = 31,
                    .lastSector = 40,
                    .vobId = 2,
                    .time = fixtures::dvd::playbackTime(1, 2, 3, 29, 3)}};
    chain.audioControl = {0x8000, 0x8100, 0x8200};
    chain.subPictureControl = {0x80000000, 0x81010000};
    chain.palette = {0x00108080, 0x00EB8080};
    // Each pair under titles is a chain and a program in it. Title 1 goes through the three
    // programs of chain 1 and title 2 uses chain 2; no part names the empty third chain.
    fixtures::writeFile(folder + "/vts-many",
                        VtsImage{.videoFormat = 0,
                                 .aspectField = 3,
                                 .audio = {{.coding = 0, .language = "en", .channelsField = 5},
                                           {.coding = 4, .quantizationField = 1},
                                           {.coding = 6, .language = "fr"}},
                                 .subPictureLanguages = {"de", ""},
                                 .chains = {chain, ChainRecord{}, ChainRecord{.programs = {}, .cells = {}}},
                                 .titles = {{{1, 1}, {1, 2}, {1, 3}}, {{2, 1}}}}
                            .build());
    // Reads back vts-many, so it has to come after that file is written. The entries with 3 parts
    // and 1 part fit the two titles of that set.
    disc("disc-three",
         {VmgImage{.titleSets = 2,
                   .titles = {{.parts = 3}, {.angles = 3, .titleSet = 2}, {.parts = 1, .titleInSet = 2}}}
              .build(),
          fixtures::readFile(folder + "/vts-many"), VtsImage{}.build()});
    return 0;
}
