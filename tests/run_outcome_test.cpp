// What a run says about itself: the cause behind a failure, the files it
// wrote, the damage it passed over; and the faults where a user would lose
// data (an output that is the source, a source cut while it is read, an
// output that appears in the middle of a run).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "byte_difference.h"
#include "demux_run.h"
#include "files.h"
#include "fixtures.h"
#include "report/report_builder.h"
#include "run_helpers.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using tollvik::DemuxStatus;
using fixtures::operator+;

// The amount read between two progress calls, 1048576 bytes. The callbacks below compare the byte
// count with kBlock or 2 * kBlock for equality, so this has to match the block size of the reader:
// with another size their conditions would not be met and the file changes they make would not
// happen.
constexpr std::size_t kBlock = 0x100000;

// A program stream of about `packs` 2.6 KB packs, video and audio in each,
// with the two elementary streams it must give.
struct Source {
    Bytes input;
    // Payload bytes only, without pack or PES headers, joined in stream order. This is what the
    // written video file must hold byte for byte, and its size is the size the outcome must
    // report.
    Bytes video;
    Bytes audio;
};

// Builds the input and the two expected outputs in one pass, so they agree by construction. The
// payload alone is 2600 bytes a pack, so the pack count sets how many blocks a run reads: 500
// packs pass one block (1.3 million bytes), 900 pass two (2.34 million).
Source twoStreams(int packs) {
    Source source;
    for (int i = 0; i < packs; ++i) {
        fixtures::Mpeg2Pes video;
        video.streamId = 0xE0;
        // The cast keeps the pack number modulo 256, so the second argument differs from one pack
        // to the next and repeats after 256 packs. A lost or swapped neighbouring packet can then
        // show up in the comparison.
        video.payload = fixtures::counting(2000, static_cast<std::uint8_t>(i));
        fixtures::Mpeg2Pes audio;
        audio.streamId = 0xC0;
        audio.payload = fixtures::counting(600, static_cast<std::uint8_t>(i + 7));
        // The order matters to other tests: the video packet comes before the audio packet, so the
        // video output is the first one a run needs, and a source cut near its end loses audio
        // bytes.
        for (const Bytes& part : {fixtures::mpeg2Pack(), video.build(), audio.build()})
            source.input.insert(source.input.end(), part.begin(), part.end());
        source.video.insert(source.video.end(), video.payload.begin(), video.payload.end());
        source.audio.insert(source.audio.end(), audio.payload.begin(), audio.payload.end());
    }
    return source;
}

using RunResult = fixtures::JobRun;
using fixtures::runJob;

// Sets only the sources and the base name; the other fields keep their defaults. A test that needs
// more, such as a stop flag or a report, changes the returned job before it runs it.
tollvik::DemuxJob job(std::vector<std::string> inputs, const std::string& base) {
    tollvik::DemuxJob result;
    result.inputs = std::move(inputs);
    result.baseName = base;
    return result;
}

// --- causes --------------------------------------------------------------------

TEST(RunOutcome, EachRejectionNamesItsCause) {
    fixtures::TempDir dir;
    const Source source = twoStreams(3);
    fixtures::writeFile(dir.file("in.vob"), source.input);
    fixtures::writeFile(dir.file("empty.vob"), {});
    fixtures::writeFile(dir.file("notes.txt"), Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    fixtures::writeFile(dir.file("plain"), Bytes{'x'});
    fs::create_directory(dir.file("folder"));
    fixtures::Mpeg2Pes packHeaderField;
    packHeaderField.flags2Extra = 0x01;          // PES_extension_flag
    packHeaderField.extraHeader = {0x40, 0x00};  // pack_header_field_flag
    // The pack takes 14 bytes, so the PES header that cannot be handled starts at byte 14, the
    // offset the expected cause names.
    const Bytes unsupported = fixtures::mpeg2Pack() + packHeaderField.build();
    fixtures::writeFile(dir.file("unsupported.vob"), unsupported);

    struct Case {
        const char* what;
        std::string input;
        std::string base;
        DemuxStatus status;
        // The errno value behind the failure, or 0 when the run itself refused the job and no
        // system call failed.
        int systemError;
        // The file the failure is about. It is empty for the long base name and the unsupported
        // header, where the failure names no file.
        std::string file;
        std::string cause;
    };
    const std::string out = dir.file("Out");
    // The 256-character base name is one past the limit of 255. The two cases with an unusable
    // output folder expect the video's file name, since the first packet of the source is video
    // and its output is the first to be created.
    const std::vector<Case> cases = {
        {"missing input", dir.file("missing.vob"), out, DemuxStatus::CannotOpenInput, ENOENT,
         dir.file("missing.vob"), "cannot open " + dir.file("missing.vob") + ": No such file or directory"},
        {"a directory", dir.file("folder"), out, DemuxStatus::CannotOpenInput, EISDIR, dir.file("folder"),
         "cannot open " + dir.file("folder") + ": Is a directory"},
        {"an empty file", dir.file("empty.vob"), out, DemuxStatus::NoSignature, 0, dir.file("empty.vob"),
         "no MPEG program stream or transport stream signature in " + dir.file("empty.vob")},
        {"a text file", dir.file("notes.txt"), out, DemuxStatus::NoSignature, 0, dir.file("notes.txt"),
         "no MPEG program stream or transport stream signature in " + dir.file("notes.txt")},
        {"a 256-byte base name", dir.file("in.vob"), std::string(256, 'b'), DemuxStatus::BaseNameTooLong, 0,
         "", "the base name is longer than 255 bytes"},
        {"a missing output folder", dir.file("in.vob"), dir.file("gone/Out"), DemuxStatus::CannotCreateOutput,
         ENOENT, dir.file("gone/Out_e0.m2v"),
         "cannot create " + dir.file("gone/Out_e0.m2v") + ": No such file or directory"},
        {"a file where the folder should be", dir.file("in.vob"), dir.file("plain/Out"),
         DemuxStatus::CannotCreateOutput, ENOTDIR, dir.file("plain/Out_e0.m2v"),
         "cannot create " + dir.file("plain/Out_e0.m2v") + ": Not a directory"},
        {"a pack header inside a PES header", dir.file("unsupported.vob"), out,
         DemuxStatus::UnsupportedPesHeader, 0, "", "unsupported PES header (pack header field) at byte 14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = runJob(job({c.input}, c.base));
        EXPECT_EQ(run.result, -1);
        // One side is made a std::string so that the names are compared by content, and a mismatch
        // prints two readable names.
        EXPECT_EQ(tollvik::statusName(run.outcome.failure.status),
                  std::string(tollvik::statusName(c.status)));
        EXPECT_EQ(run.outcome.failure.file, c.file);
#ifdef _WIN32
        // The C runtime of Windows gives other errno values for some of these
        // (a file where a folder should be is ENOENT there).
        if (c.systemError != 0) continue;
#endif
        // On Windows only the cases without a system error get here. The check of the text has to
        // be skipped along with the number, because the cause ends in the system's message for
        // that errno.
        EXPECT_EQ(run.outcome.failure.systemError, c.systemError);
        EXPECT_EQ(tollvik::describeFailure(run.outcome.failure), c.cause);
    }
}

TEST(RunOutcome, ASuccessfulRunListsItsFilesWithTheirSizes) {
    fixtures::TempDir dir;
    // 500 packs give 1000000 bytes of video and 300000 of audio, more than one block in all, so
    // the sizes have to add up across reads.
    const Source source = twoStreams(500);
    fixtures::writeFile(dir.file("in.vob"), source.input);
    const RunResult run = runJob(job({dir.file("in.vob")}, dir.file("Out")));
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.outcome.failure.status, DemuxStatus::Ok);
    EXPECT_EQ(run.outcome.container, tollvik::ContainerKind::ProgramStream);
    EXPECT_EQ(run.outcome.bytesRead, source.input.size());
    // The size found at the start and the count of bytes read agree for a source that does not
    // change during the run; the tests of growing and interrupted sources show them apart.
    EXPECT_EQ(run.outcome.totalBytes, source.input.size());
    // An assertion and not an expectation, because the lines below index into the list.
    ASSERT_EQ(run.outcome.outputs.size(), 2u);
    // Video is expected first although c0 sorts before e0: the list is not in name order, and the
    // video packet is the first in the source.
    EXPECT_EQ(run.outcome.outputs[0].fileName, dir.file("Out_e0.m2v"));
    EXPECT_EQ(run.outcome.outputs[0].bytes, source.video.size());
    EXPECT_EQ(run.outcome.outputs[1].fileName, dir.file("Out_c0.m2a"));
    EXPECT_EQ(run.outcome.outputs[1].bytes, source.audio.size());
    EXPECT_FALSE(run.outcome.damage.any());
}

// --- an output that is the source ---------------------------------------------

TEST(RunOutcome, AnOutputThatIsTheSourceIsRefusedAndTheSourceKept) {
    const Source source = twoStreams(900);  // past two blocks
    // Guards the setup: should the packs ever get smaller, the test stops here instead of passing
    // on a source that needs fewer reads.
    ASSERT_GT(source.input.size(), 2 * kBlock);
    struct Case {
        const char* what;
        // Takes the folder as an argument because each case gets a fresh one inside the loop,
        // after this table is built. The source is captured by reference and outlives the table.
        std::function<std::string(const fixtures::TempDir&)> makeSource;  // returns the path given as input
        // Not a full path: the loop compares it with "./Out" to choose the dotted spelling and
        // uses the folder's plain Out for any other value, so a new spelling needs its own branch
        // there.
        std::string base;
    };
    const std::vector<Case> cases = {
        {"the same name",
         [&](const fixtures::TempDir& dir) {
             fixtures::writeFile(dir.file("Out_e0.m2v"), source.input);
             return dir.file("Out_e0.m2v");
         },
         "Out"},
        {"./name",
         [&](const fixtures::TempDir& dir) {
             fixtures::writeFile(dir.file("Out_e0.m2v"), source.input);
             return dir.file("Out_e0.m2v");
         },
         "./Out"},
#ifndef _WIN32  // links need privileges on Windows
        {"a hard link",
         [&](const fixtures::TempDir& dir) {
             fixtures::writeFile(dir.file("title.vob"), source.input);
             // Both names lead to the same file data, and neither path contains the other's name.
             // Comparing path strings cannot find this clash; the identity of the files has to be
             // compared.
             fs::create_hard_link(dir.file("title.vob"), dir.file("Out_e0.m2v"));
             return dir.file("title.vob");
         },
         "Out"},
        {"a symbolic link",
         [&](const fixtures::TempDir& dir) {
             fixtures::writeFile(dir.file("title.vob"), source.input);
             // Here the output name is a link that resolves to the source, so opening it for
             // writing would reach the source's own data.
             fs::create_symlink(dir.file("title.vob"), dir.file("Out_e0.m2v"));
             return dir.file("title.vob");
         },
         "Out"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        const std::string input = c.makeSource(dir);
        // The path library keeps the "." as a component of its own, so the output path differs in
        // text from the input path while it names the same file.
        const std::string base = c.base == "./Out" ? (dir.path() / "." / "Out").string() : dir.file("Out");
        const RunResult run = runJob(job({input}, base));
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.outcome.failure.status, DemuxStatus::OutputWouldOverwriteSource);
        EXPECT_NE(tollvik::describeFailure(run.outcome.failure).find("would overwrite the source"),
                  std::string::npos);
        EXPECT_EQ(fixtures::describeDifference(source.input, fixtures::readFile(input)), "")
            << "the source is intact";
        // Refusing one output does not end the run: the audio is still demuxed to its end, and the
        // run returns -1 all the same.
        EXPECT_EQ(fixtures::describeDifference(source.audio, fixtures::readFile(dir.file("Out_c0.m2a"))), "")
            << "the other stream is written whole";
    }
}

// --- a source that ends short of its size ---------------------------------------

TEST(RunOutcome, ASourceCutWhileItIsReadIsAReadFailure) {
    fixtures::TempDir dir;
    const Source source = twoStreams(1200);
    fixtures::writeFile(dir.file("in.vob"), source.input);
    const RunResult run = runJob(job({dir.file("in.vob")}, dir.file("Out")), [&](std::uint64_t bytesRead) {
        // Runs between two blocks: one block has been read, and the file is then cut to one and a
        // half, 1572864 bytes. The next read comes back short, well before the size noted when the
        // source was opened.
        if (bytesRead == kBlock) fs::resize_file(dir.file("in.vob"), 3 * kBlock / 2);
    });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.outcome.failure.status, DemuxStatus::InputEndedEarly);
    // The offset is where the data really ended and the expected value is the size at opening, so
    // the two together tell how much is gone.
    EXPECT_EQ(run.outcome.failure.offset, 3 * kBlock / 2);
    EXPECT_EQ(run.outcome.failure.expected, source.input.size());
    // A search with rfind from position 0 can only match at the very start, so this checks the
    // beginning of the message and leaves the rest of it open.
    EXPECT_EQ(tollvik::describeFailure(run.outcome.failure)
                  .rfind("the source ended at byte " + std::to_string(3 * kBlock / 2) + " of " +
                             std::to_string(source.input.size()),
                         0),
              0u);
}

// A file still being written is read to its new end; the report says it grew
// and keeps the size it had when it was opened.
TEST(RunOutcome, ASourceThatGrowsWhileItIsReadIsReadToItsNewEnd) {
    fixtures::TempDir dir;
    const Source first = twoStreams(800);
    const Source more = twoStreams(300);
    fixtures::writeFile(dir.file("in.vob"), first.input);
    tollvik::DemuxJob grown = job({dir.file("in.vob")}, dir.file("Out"));
    tollvik::ReportBuilder report;
    // The builder is attached before the run and to the same job object that is run; finish and
    // json come after it, once there is an outcome to give them.
    report.attach(grown);
    const RunResult run = runJob(grown, [&](std::uint64_t bytesRead) {
        // The new content begins with the old content, so the block already read is still a true
        // prefix and the run can simply go on into the added packs.
        if (bytesRead == kBlock) fixtures::writeFile(dir.file("in.vob"), first.input + more.input);
    });
    ASSERT_EQ(run.result, 0) << tollvik::describeFailure(run.outcome.failure);
    EXPECT_EQ(run.outcome.bytesRead, first.input.size() + more.input.size());
    EXPECT_EQ(run.outcome.totalBytes, first.input.size());
    EXPECT_TRUE(run.outcome.sourceGrew());
    EXPECT_EQ(
        fixtures::describeDifference(first.video + more.video, fixtures::readFile(dir.file("Out_e0.m2v"))),
        "");
    report.finish(grown, run.outcome);
    const std::string json = report.json(grown, run.outcome);
    // The search text spans both fields with their commas, so it also requires source_grew to come
    // directly after total_bytes.
    EXPECT_NE(json.find("\"total_bytes\":" + std::to_string(first.input.size()) + ",\"source_grew\":true,"),
              std::string::npos)
        << json;

    // A source read to the size it had: no such field.
    const RunResult same = runJob(job({dir.file("in.vob")}, dir.file("Again")));
    EXPECT_FALSE(same.outcome.sourceGrew());
    // The same builder and job are used with the second outcome. The field must therefore follow
    // from the outcome passed in, and not from what the builder saw in the first run.
    EXPECT_EQ(report.json(grown, same.outcome).find("source_grew"), std::string::npos);
}

TEST(RunOutcome, AnEndCodeBeforeTheEndIsNoShortSource) {
    fixtures::TempDir dir;
    const Source source = twoStreams(10);
    // The 5000 bytes after the end code belong to no stream: the video must still be exactly 10
    // times 2000 bytes, and stopping before the end of the file must not count as InputEndedEarly.
    fixtures::writeFile(dir.file("in.vob"), source.input + fixtures::endCode() + fixtures::counting(5000));
    const RunResult run = runJob(job({dir.file("in.vob")}, dir.file("Out")));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(fixtures::describeDifference(source.video, fixtures::readFile(dir.file("Out_e0.m2v"))), "");
}

// --- outputs that cannot be created ---------------------------------------------

// An output that could not be created stays absent for the rest of the run,
// even when the obstacle goes: a file created later would hold the middle of
// its stream under the final name.
TEST(RunOutcome, AnOutputThatCouldNotBeCreatedNeverAppearsLater) {
    fixtures::TempDir dir;
    const Source source = twoStreams(1200);
    fixtures::writeFile(dir.file("in.vob"), source.input);
    // A directory under the audio's output name blocks its creation from the start of the run.
    fs::create_directory(dir.file("Out_c0.m2a"));
    const RunResult run = runJob(job({dir.file("in.vob")}, dir.file("Out")), [&](std::uint64_t bytesRead) {
        // The obstacle goes after two blocks, with about a third of the source still to come.
        // Later audio packets therefore meet a free name, and a second attempt to create the file
        // would succeed.
        if (bytesRead == 2 * kBlock) fs::remove(dir.file("Out_c0.m2a"));
    });
    EXPECT_EQ(run.result, -1);
    // The first cause stays the one reported, even though the directory no longer exists when the
    // run ends.
    EXPECT_EQ(run.outcome.failure.status, DemuxStatus::OutputIsNotRegularFile);
    EXPECT_FALSE(fixtures::exists(dir.file("Out_c0.m2a")));
    EXPECT_EQ(fixtures::describeDifference(source.video, fixtures::readFile(dir.file("Out_e0.m2v"))), "");
}

#ifndef _WIN32  // no FIFOs on Windows
TEST(RunOutcome, AFifoUnderAnOutputNameFailsAtOnceInsteadOfWaiting) {
    fixtures::TempDir dir;
    const Source source = twoStreams(20);
    fixtures::writeFile(dir.file("in.vob"), source.input);
    // Opening a FIFO for writing normally waits until a reader opens the other end. Nothing reads
    // this one, so a run that waited would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(dir.file("Out_c0.m2a").c_str(), 0600), 0);
    const RunResult run = runJob(job({dir.file("in.vob")}, dir.file("Out")));
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.outcome.failure.status, DemuxStatus::OutputIsNotRegularFile);
    EXPECT_EQ(fixtures::describeDifference(source.video, fixtures::readFile(dir.file("Out_e0.m2v"))), "");
}
#endif

#ifndef _WIN32  // Windows renames nothing over a file that is open
TEST(RunOutcome, AnOutputRenamedOverWhileItIsWrittenIsLost) {
    fixtures::TempDir dir;
    const Source source = twoStreams(1200);
    fixtures::writeFile(dir.file("in.vob"), source.input);
    fixtures::writeFile(dir.file("other"), Bytes{1, 2, 3});
    const RunResult run = runJob(job({dir.file("in.vob")}, dir.file("Out")), [&](std::uint64_t bytesRead) {
        // The rename takes the name away from the file being written. Writes to the open file
        // still succeed but go to data that no longer has that name, so write errors alone cannot
        // reveal the loss; the name has to be checked against the open file.
        if (bytesRead == 2 * kBlock) fs::rename(dir.file("other"), dir.file("Out_e0.m2v"));
    });
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.outcome.failure.status, DemuxStatus::OutputLost);
    EXPECT_EQ(run.outcome.failure.file, dir.file("Out_e0.m2v"));
}
#endif

// --- several sources as one -----------------------------------------------------

TEST(RunOutcome, SeveralSourcesGiveTheOutputsOfTheirConcatenation) {
    // The 2.6 million payload bytes lie between two and three blocks, which gives the three
    // progress values expected below.
    const Source source = twoStreams(1000);
    const std::size_t size = source.input.size();
    // Cut points inside packets, on the block size and one byte either side of it.
    const std::vector<std::vector<std::size_t>> cuts = {
        {1}, {kBlock}, {kBlock - 1, kBlock + 1}, {777, kBlock + 4, 2 * kBlock - 2}, {size / 3, 2 * size / 3}};
    for (const auto& points : cuts) {
        SCOPED_TRACE(testing::PrintToString(points));
        fixtures::TempDir dir;
        std::vector<std::string> inputs;
        std::size_t from = 0;
        // One part more than there are cut points; the last part runs to the end. The points
        // {kBlock - 1, kBlock + 1} give three files, and the middle one holds just the two bytes
        // around the block border.
        for (std::size_t i = 0; i <= points.size(); ++i) {
            const std::size_t to = i < points.size() ? points[i] : size;
            inputs.push_back(dir.file("part" + std::to_string(i) + ".vob"));
            fixtures::writeFile(inputs.back(), Bytes(source.input.begin() + static_cast<std::ptrdiff_t>(from),
                                                     source.input.begin() + static_cast<std::ptrdiff_t>(to)));
            // The parts are half-open ranges that meet without a gap or overlap, which needs the
            // cut points to be in rising order.
            from = to;
        }
        std::vector<std::uint64_t> progress;
        const RunResult run =
            runJob(job(inputs, dir.file("Out")), [&](std::uint64_t read) { progress.push_back(read); });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.outcome.totalBytes, size);
        // The same values are expected for every way of cutting: a block is filled from the next
        // file when one runs out, so a first part of 1 byte causes no short block.
        EXPECT_EQ(progress, (std::vector<std::uint64_t>{kBlock, 2 * kBlock, size}))
            << "blocks run across files";
        EXPECT_EQ(fixtures::describeDifference(source.video, fixtures::readFile(dir.file("Out_e0.m2v"))), "");
        EXPECT_EQ(fixtures::describeDifference(source.audio, fixtures::readFile(dir.file("Out_c0.m2a"))), "");
    }
}

TEST(RunOutcome, AMissingSourceAmongSeveralFailsBeforeAnythingIsWritten) {
    fixtures::TempDir dir;
    const Source source = twoStreams(10);
    fixtures::writeFile(dir.file("a.vob"), source.input);
    // The good source comes first, so a run that opened its sources one after another while
    // demuxing would already have written outputs before it met the missing one.
    const RunResult run = runJob(job({dir.file("a.vob"), dir.file("b.vob")}, dir.file("Out")));
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.outcome.failure.status, DemuxStatus::CannotOpenInput);
    EXPECT_EQ(run.outcome.failure.file, dir.file("b.vob"));
    // The folder's whole listing is compared, so an output left behind empty would be noticed too.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.vob"});
}

// --- interrupted runs -----------------------------------------------------------

TEST(RunOutcome, AStopAtABlockGivesTheOutputsOfTheSourceCutThere) {
    const Source source = twoStreams(1200);
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), source.input);
    // The reference is the first 2097152 bytes as a file of their own, cut without regard to
    // packet borders.
    fixtures::writeFile(dir.file("cut.vob"), Bytes(source.input.begin(), source.input.begin() + 2 * kBlock));
    // The type a signal handler may write to, as a real interrupt would. The job holds only a
    // pointer to it, so it has to outlive the run.
    volatile std::sig_atomic_t stop = 0;
    tollvik::DemuxJob stopped = job({dir.file("in.vob")}, dir.file("Stopped"));
    stopped.stopRequested = &stop;
    const RunResult run = runJob(stopped, [&](std::uint64_t bytesRead) {
        // The flag is raised from the progress call, which makes the stop fall on a known block;
        // the run must then read nothing further.
        if (bytesRead == 2 * kBlock) stop = 1;
    });
    EXPECT_EQ(run.result, -1);
    EXPECT_TRUE(run.outcome.interrupted);
    EXPECT_EQ(run.outcome.failure.status, DemuxStatus::Interrupted);
    EXPECT_EQ(run.outcome.bytesRead, 2 * kBlock);
    EXPECT_EQ(tollvik::describeFailure(run.outcome.failure),
              "interrupted after " + std::to_string(2 * kBlock) + " of " +
                  std::to_string(source.input.size()) + " bytes");
    const RunResult cut = runJob(job({dir.file("cut.vob")}, dir.file("Cut")));
    // The two runs use different base names in one folder. Equal files show that a stop finishes
    // its outputs just as the end of a source at that byte does, instead of leaving them half
    // flushed.
    EXPECT_EQ(fixtures::describeDifference(fixtures::readFile(dir.file("Cut_e0.m2v")),
                                           fixtures::readFile(dir.file("Stopped_e0.m2v"))),
              "");
    EXPECT_EQ(fixtures::describeDifference(fixtures::readFile(dir.file("Cut_c0.m2a")),
                                           fixtures::readFile(dir.file("Stopped_c0.m2a"))),
              "");
}

// --- damage ---------------------------------------------------------------------

TEST(RunOutcome, DamagePassedOverIsCountedWithItsFirstOffset) {
    const Source source = twoStreams(2);
    fixtures::Mpeg2Pes overlong;
    overlong.payload = fixtures::counting(100);
    overlong.headerLengthAdjust = 150;  // header data past the packet's end, and the file's
    struct Case {
        const char* what;
        Bytes input;
        // Filled by position: the first six values are the three counts, each followed by its
        // first offset, in the order of the checks below, and the ninth lists the holes as offset
        // and length. A field inserted into DamageCounts would shift every row.
        tollvik::DamageCounts expected;
    };
    // The overrun offset adds the 14 bytes of the pack before the packet. The last row removes 50
    // bytes of the final 600-byte audio payload, so 50 bytes are filled with zeros from the point
    // where the source stops.
    const std::vector<Case> cases = {
        {"clean", source.input, {}},
        {"junk in front", fixtures::counting(37) + source.input, {37, 0, 0, 0, 0, 0, 0, 0, {{0, 37}}, 0}},
        {"junk between packs",
         source.input + fixtures::counting(8) + source.input,
         {8, source.input.size(), 0, 0, 0, 0, 0, 0, {{source.input.size(), 8}}, 0}},
        {"a header past its packet",
         source.input + fixtures::mpeg2Pack() + overlong.build(),
         {0, 0, 1, source.input.size() + 14, 0, 0, 0, 0, {}, 0}},
        {"a source cut inside a packet",
         Bytes(source.input.begin(), source.input.end() - 50),
         {0, 0, 0, 0, 50, source.input.size() - 50, 0, 0, {}, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.vob"), c.input);
        const RunResult run = runJob(job({dir.file("in.vob")}, dir.file("Out")));
        // Damage is not a failure: each of these runs succeeds, and only the counts tell what was
        // passed over.
        EXPECT_EQ(run.result, 0);
        const tollvik::DamageCounts& damage = run.outcome.damage;
        EXPECT_EQ(damage.junkBytes, c.expected.junkBytes);
        // A first offset of 0 means something only beside a count above 0: with junk in front it
        // is the real position, in the clean source it is just the default.
        EXPECT_EQ(damage.firstJunkOffset, c.expected.firstJunkOffset);
        EXPECT_EQ(damage.overrunPackets, c.expected.overrunPackets);
        EXPECT_EQ(damage.firstOverrunOffset, c.expected.firstOverrunOffset);
        EXPECT_EQ(damage.zeroFilledBytes, c.expected.zeroFilledBytes);
        EXPECT_EQ(damage.firstZeroFillOffset, c.expected.firstZeroFillOffset);
        // The junk as runs of the source: adjacent junk is one run.
        ASSERT_EQ(damage.holes.size(), c.expected.holes.size());
        for (std::size_t i = 0; i < damage.holes.size(); ++i) {
            EXPECT_EQ(damage.holes[i].offset, c.expected.holes[i].offset);
            EXPECT_EQ(damage.holes[i].bytes, c.expected.holes[i].bytes);
        }
    }
}

}  // namespace
