// The command-line front end, run as a user runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "dvd_fixtures.h"
#include "files.h"
#include "fixtures.h"
#include "psi_fixtures.h"

using fixtures::Bytes;
using fixtures::operator+;
using fixtures::ProcessResult;
using fixtures::runCli;

namespace {

// One pack, 100 bytes of video and 50 of audio on stream 0xC0. The tests below rely on these sizes
// and on the names they lead to, Out_e0.m2v and Out_c0.m2a.
Bytes programStream() {
    return fixtures::mpeg2Pack() + fixtures::Mpeg2Pes{.payload = fixtures::counting(100)}.build() +
           fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = fixtures::counting(50)}.build();
}

}  // namespace

TEST(Cli, SuccessListsTheFilesWrittenOnStandardErrorAndKeepsStandardOutputEmpty) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), programStream());
    const ProcessResult r = runCli({dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The size is right-aligned in twelve columns, so 100 has nine spaces before it and 50 has
    // ten. Changing the report's column width breaks both searches.
    EXPECT_NE(r.err.find("         100  " + dir.file("Out_e0.m2v")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("          50  " + dir.file("Out_c0.m2a")), std::string::npos) << r.err;
    EXPECT_EQ(fixtures::readFile(dir.file("Out_e0.m2v")), fixtures::counting(100));
}

TEST(Cli, NoVideoAndQuiet) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.vob"), programStream());
    const ProcessResult r = runCli({"--no-video", "-q", dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The listing holds the input as well, so an exact match proves that Out_e0.m2v was not
    // created.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"Out_c0.m2a", "in.vob"}));
}

TEST(Cli, FailureSaysSoWithThePathAndCreatesNothing) {
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("noise.bin"), fixtures::repeat(0x11, 5000));
    // The noise is 5000 bytes of 0x11, which holds neither a 00 00 01 start code nor the 0x47 sync
    // byte of a transport stream. The first input does not exist at all, so the two cases fail at
    // opening and at recognition.
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.vob"), "cannot open " + dir.file("missing.vob") + ": No such file or directory"},
        {dir.file("noise.bin"),
         "no MPEG program stream or transport stream signature in " + dir.file("noise.bin")},
    };
    for (const auto& [input, cause] : cases) {
        const ProcessResult r = runCli({input, dir.file("Out")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Unable to process file\n" + input + "\n" + cause + "\n");
        EXPECT_EQ(r.out, "");
    }
    // Checked after both runs, which share the base name Out: a file left by either one would show
    // up here.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"noise.bin"});
}

TEST(Cli, TransportStreamAnnouncementIsTheOnlyStandardOutput) {
    fixtures::TempDir dir;
    const Bytes packet = fixtures::TsPacket{.pid = 0xC0}.build();
    // Two packets in a row put a sync byte at the start of each 188-byte step. The run must
    // succeed and print the announcement even under -q.
    fixtures::writeFile(dir.file("in.ts"), packet + packet);
    const ProcessResult r = runCli({"-q", dir.file("in.ts"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "File " + dir.file("in.ts") + " is an MPEG-2 Transport Stream\n\n");
}

TEST(Cli, UsageErrorsHelpAndVersion) {
    fixtures::TempDir dir;
    const std::string tryHelp = "Try 'tollvik-demux --help'\n";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, 2, "tollvik-demux: missing INPUT and BASENAME\n" + tryHelp},
        {{"only-one"}, 2, "tollvik-demux: missing BASENAME after INPUT only-one\n" + tryHelp},
        {{"--bogus", "a", "b"}, 2, "tollvik-demux: unknown option --bogus\n" + tryHelp},
        // Two inputs and a base name, not a usage error: the first input is the one looked for.
        {{"a", "b", "c"}, 1, "Unable to process file\na\ncannot open a: No such file or directory\n"},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
    };
    const fixtures::RunOptions inDir = {.workDir = dir.path().string()};  // relative names land in dir
    for (const Case& c : cases) {
        // The arguments joined by spaces label a failure in the loop; the case without arguments
        // has an empty label.
        std::string line;
        for (const std::string& argument : c.arguments) line += argument + " ";
        SCOPED_TRACE(line);
        const ProcessResult r = runCli(c.arguments, inDir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // Help and version exit with 0 and print on standard output, so emptiness is required of
        // the failing cases alone. What the two print is checked after the loop.
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_NE(runCli({"--help"}, inDir).out.find("Usage: tollvik-demux"), std::string::npos);
    EXPECT_EQ(runCli({"--version"}, inDir).out, "tollvik-demux 1.0.0.1\n");
    // Relative names resolve inside dir, so an output made by any of these runs, the one with
    // three names included, would be found here.
    EXPECT_TRUE(dir.list().empty());
}

TEST(Cli, MkvmergeOptionFileNamesWhatMkvmergeReadsAndWarnsOfTheRest) {
    // An MPEG-1 system stream: private stream 1 goes whole to _bd.mpg, which
    // mkvmerge does not take as an elementary stream.
    fixtures::TempDir dir;
    fixtures::writeFile(dir.file("in.mpg"),
                        fixtures::mpeg1Pack() +
                            fixtures::Mpeg1Pes{.streamId = 0xE0, .payload = fixtures::counting(100)}.build() +
                            fixtures::Mpeg1Pes{.streamId = 0xBD, .payload = fixtures::counting(30)}.build());
    const ProcessResult r = runCli({"-q", "--mkvmerge", dir.file("in.mpg"), dir.file("Out")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The comparison is exact: -q silences the listing of files but must let this warning through,
    // and nothing else may appear.
    EXPECT_EQ(r.err, "tollvik-demux: warning: mkvmerge cannot read " + dir.file("Out_bd.mpg") +
                         "; it is left out of " + dir.file("Out.mkvmerge.json") + "\n");
    const Bytes json = fixtures::readFile(dir.file("Out.mkvmerge.json"));
    // The option file is a JSON array of arguments, one to a line: the output name, then the one
    // readable stream. Out_bd.mpg must be absent, as the warning says.
    EXPECT_EQ(std::string(json.begin(), json.end()),
              "[\n\"--output\",\n\"" + dir.file("Out.mkv") + "\",\n\"" + dir.file("Out_e0.m2v") + "\"\n]\n");
}

TEST(Cli, ScrambledPacketsOfAProgramStreamAreCountedAndStillWritten) {
    // A copy of a CSS disc read as a VOB: what it holds goes out as it is,
    // and the run says how many packets were scrambled.
    fixtures::TempDir dir;
    Bytes scrambled = fixtures::Mpeg2Pes{.payload = fixtures::counting(40)}.build();
    // Byte 6 follows the three-byte start code prefix, the stream id and the two-byte length. Its
    // bits 0x30 are the scrambling field, so 0x10 sets the lower of the two and leaves the payload
    // as it was.
    scrambled[6] |= 0x10;  // PES_scrambling_control '01'
    const Bytes pack = fixtures::mpeg2Pack();
    // The first scrambled packet starts right after the first pack, hence the offset pack.size()
    // in the expected warning. The clear packets of programStream() at the end must not raise the
    // count above 2.
    fixtures::writeFile(dir.file("in.vob"), pack + scrambled + pack + scrambled + programStream());
    const ProcessResult r = runCli({"-q", dir.file("in.vob"), dir.file("Out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "warning: 2 packets with the PES scrambling bits set (CSS), the first at byte " +
                         std::to_string(pack.size()) + "; written as they are, scrambled\n");
    // Scrambled and clear payloads are joined in source order: 40, 40 and 100 bytes make 180, with
    // nothing dropped.
    EXPECT_EQ(fixtures::readFile(dir.file("Out_e0.m2v")),
              fixtures::counting(40) + fixtures::counting(40) + fixtures::counting(100));
}

TEST(Cli, SubPicturesSayWherePaletteCameFrom) {
    // One sub-picture packet with a PTS after the video's.
    fixtures::TempDir dir;
    // In private stream 1 the first payload byte is the substream number, here 0x20, the first
    // sub-picture stream. The result is read back below as Out_120.idx.
    const Bytes sub = Bytes{0x20} + fixtures::counting(20);
    fixtures::writeFile(dir.file("in.vob"),
                        fixtures::mpeg2Pack() +
                            fixtures::Mpeg2Pes{.ptsValue = 90000, .payload = fixtures::counting(10)}.build() +
                            fixtures::Mpeg2Pes{.streamId = 0xBD, .ptsValue = 99000, .payload = sub}.build());
    fixtures::dvd::ChainRecord chain;
    // White in entry 0 tells this palette from the default one, which starts with 000000 and has
    // ffffff second.
    chain.palette[0] = 0x00EB8080;  // Y 235, Cr and Cb 128: white
    fixtures::dvd::VtsImage vts;
    vts.chains = {chain};
    fixtures::writeFile(dir.file("other.ifo"), vts.build());
    fixtures::writeFile(dir.file("notes.txt"), fixtures::repeat(0x41, 3000));

    // The json field has two uses: for status 0 it is looked for in the JSON report, otherwise in
    // standard error.
    struct Case {
        std::vector<std::string> options;
        int status;
        std::string json;     // in the .sub's stream, or the cause
        std::string palette;  // the .idx palette line's start
    };
    const Case cases[] = {
        {{}, 0, "\"palette\":\"default\"", "palette: 000000, ffffff"},
        {{"--ifo", dir.file("other.ifo")}, 0, "\"palette\":\"other.ifo\"", "palette: ffffff, "},
        {{"--ifo", dir.file("notes.txt")}, 1, dir.file("notes.txt") + ": no palette", ""},
    };
    for (const Case& c : cases) {
        // All cases write to the same names in one folder, so a successful run must replace what
        // the case before it left. The options of the case go in ahead of the input and base name.
        std::vector<std::string> args = {"-q", "--subs", "--json", dir.file("r.json")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file("in.vob"));
        args.push_back(dir.file("Out"));
        const ProcessResult r = runCli(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A failed run is judged by its message alone; r.json and the .idx may still be those of
        // an earlier case, so they are not read.
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.json), std::string::npos) << r.err;
            continue;
        }
        const Bytes json = fixtures::readFile(dir.file("r.json"));
        EXPECT_NE(std::string(json.begin(), json.end()).find(c.json), std::string::npos);
        const Bytes idx = fixtures::readFile(dir.file("Out_120.idx"));
        EXPECT_NE(std::string(idx.begin(), idx.end()).find(c.palette), std::string::npos) << c.palette;
        const bool warned = r.err.find("the .idx files have a default palette") != std::string::npos;
        // The failing case has left the loop by now. Of the other two, the one without --ifo must
        // warn and the one with it must not.
        EXPECT_EQ(warned, c.options.empty()) << r.err;
    }
}

namespace {

// A transport stream whose tables name one MPEG audio stream (PID 0x101) with
// the given ISO 639 language, and an SDT service with the given provider and
// name, then one PES packet of that stream.
Bytes namedTransportStream(const std::string& language, const std::string& provider,
                           const std::string& name) {
    using psi_fixtures::Bytes;
    // The PAT on PID 0 sends the reader to PID 0x1000 for program 1, and the PMT there declares
    // PID 0x101 with stream_type 0x04. These numbers must agree across the tables and the PES
    // packet below, or the stream has no language to report.
    std::vector<Bytes> packets =
        psi_fixtures::carrySections(0, {psi_fixtures::patSection(1, {{1, 0x1000}}).build()});
    const Bytes esInfo = psi_fixtures::iso639Descriptor(language);
    for (const Bytes& p : psi_fixtures::carrySections(
             0x1000, {psi_fixtures::pmtSection(1, 0x101, {}, {{0x04, 0x101, esInfo}}).build()}))
        packets.push_back(p);
    // The service has the same number as the program, 1, which is what ties its name to that
    // program. The SDT travels on its standard PID, 0x11.
    const Bytes service =
        psi_fixtures::serviceDescriptor(1, psi_fixtures::text(provider), psi_fixtures::text(name));
    for (const Bytes& p :
         psi_fixtures::carrySections(0x11, {psi_fixtures::sdtSection(1, 1, {{1, service}}).build()}))
        packets.push_back(p);
    psi_fixtures::Packet pes;
    pes.pid = 0x101;
    // The header and 100 payload bytes fit in one 188-byte packet, so this single packet both
    // starts and completes the PES packet.
    pes.payloadUnitStart = true;
    pes.payload = fixtures::Mpeg2Pes{.streamId = 0xC0, .payload = fixtures::counting(100)}.build();
    packets.push_back(pes.build());
    return psi_fixtures::concat(packets);
}

// Where the text holds a byte a terminal takes as a control (other than the
// line ends), its offset; npos when none.
std::size_t controlByteAt(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20; the
        // cast prevents that. Bytes from 0x80 up are not reported, while a tab is.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    }
    return std::string::npos;
}

}  // namespace

// Text from the source's tables reaches the terminal with its control bytes
// and the bytes that are not UTF-8 as \xNN; the JSON report keeps its own
// escapes (\u00XX), as before.
TEST(Cli, SourceTextInTheReportHasItsControlBytesEscaped) {
    struct Case {
        const char* what;
        std::string language, provider, name;
        std::string shown;     // the language as the text report shows it
        std::string jsonName;  // "service" in the JSON report
    };
    // Each language is three bytes long, the size of an ISO 639 code in its descriptor. In the
    // strings, a hex escape ends at the first character that is not a hex digit, so "\x8ame" is
    // the byte 0x8A followed by "me". The provider case expects plain values in both fields and
    // rests on the search for control bytes.
    const Case cases[] = {
        {"ESC in the language", "\x1b[2", "P", "N", "\\x1b[2", "\"N\""},
        {"a newline in the language", "n\no", "P", "N", "n\\x0ao", "\"N\""},
        {"DEL in the language", "no\x7f", "P", "N", "no\\x7f", "\"N\""},
        {"not UTF-8 in the language", "\xff\xfeg", "P", "N", "\\xff\\xfeg", "\"N\""},
        {"ESC and DVB's line break in the service name", "nor", "P", "Na\x1b[2J\x8ame", "nor",
         "\"Na\\u001b[2J\\nme\""},
        {"a newline and DEL in the provider", "nor", "a\nb\x7f", "N", "nor", "\"N\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps a report from an earlier run from being read as this
        // one's.
        fixtures::TempDir dir;
        fixtures::writeFile(dir.file("in.ts"), namedTransportStream(c.language, c.provider, c.name));
        const ProcessResult r =
            runCli({"--pmt", "--json", dir.file("report.json"), dir.file("in.ts"), dir.file("Out")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(
            r.err.find("Out_101.m2a: 100 bytes, program 1, stream_type 0x04, language " + c.shown + ","),
            std::string::npos)
            << r.err;
        // Run without -q, so the whole report is searched, not just the language: an unescaped
        // byte from the provider or service name would be caught too.
        EXPECT_EQ(controlByteAt(r.err), std::string::npos) << r.err;
        const Bytes report = fixtures::readFile(dir.file("report.json"));
        const std::string json(report.begin(), report.end());
        EXPECT_NE(json.find("\"service\":" + c.jsonName), std::string::npos) << json;

        // Without --pmt, the tables' streams are listed as what there is.
        const ProcessResult listed = runCli({dir.file("in.ts"), dir.file("Plain")});
        // Status 3 sets this outcome apart from success, 0, and from the failures above, 1 and 2.
        // The language passes through a second message here, so its escaping is checked again.
        EXPECT_EQ(listed.status, 3) << listed.err;
        EXPECT_NE(listed.err.find("PID 0x101: MPEG audio (" + c.shown + ")\n"), std::string::npos)
            << listed.err;
        EXPECT_EQ(controlByteAt(listed.err), std::string::npos) << listed.err;
    }
}
