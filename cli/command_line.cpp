#include "command_line.h"

#include <CLI/CLI.hpp>

namespace tollvik::cli {

namespace {

constexpr const char* kHelp =
    "Usage: tollvik-demux [OPTIONS] INPUT... BASENAME\n"
    "       tollvik-demux --info [OPTIONS] INPUT...\n"
    "       tollvik-demux [--title N|LIST|all] [OPTIONS] DVD-FOLDER BASENAME\n"
    "Splits a DVD video object file (.vob), an MPEG-1 or MPEG-2 program stream\n"
    "(.mpg) or an MPEG-2 transport stream into its elementary streams, one file\n"
    "each, named BASENAME_KEY.EXT. The container is recognised by content.\n"
    "Several INPUTs are read as one continuous source, in the order given;\n"
    "'-' reads standard input.\n"
    "A DVD folder (VIDEO_TS, its parent, or VIDEO_TS.IFO) is read as its titles:\n"
    "one title's cells in playback order, written as mkvmerge takes them (LPCM as\n"
    "WAV, sub-pictures as VobSub with the title's palette and languages), each\n"
    "stream in BASENAME_KEY-2.EXT ... after a VOB id join, with\n"
    "BASENAME.chapters.txt and BASENAME.mkvmerge.json for\n"
    "'mkvmerge @BASENAME.mkvmerge.json'.\n"
    "\n"
    "Options:\n"
    "      --no-video   write no video stream (key e0)\n"
    "      --title-set  INPUT is a DVD title's VTS_nn_1.VOB: read VTS_nn_2.VOB ...\n"
    "                   VTS_nn_9.VOB beside it after it, up to the first missing one\n"
    "      --wav        LPCM to BASENAME_1a0.wav ... (RIFF WAVE, little-endian; RF64\n"
    "                   past 4 GiB) instead of the raw .pcm; a change of sample\n"
    "                   format starts BASENAME_1a0-2.wav\n"
    "      --subs       sub-pictures 0x20-0x3F to VobSub pairs BASENAME_120.idx/.sub\n"
    "                   ... (palette from the VTS_nn_0.IFO beside the source, in\n"
    "                   either case, else a default one, with a warning)\n"
    "      --ifo FILE   with --subs: the palette of this VTS_nn_0.IFO (or .BUP)\n"
    "      --pmt        transport streams: the streams the program tables (PAT, PMT)\n"
    "                   list, each to BASENAME_PID.EXT (h264, hevc, m2v, m2a, aac,\n"
    "                   latm, ac3, eac3, dts, wav for Blu-ray LPCM and SMPTE 302M,\n"
    "                   sup for PGS, thd for TrueHD with its AC-3 core beside it in\n"
    "                   .ac3); Opus, AC-4, DVB subtitles, teletext and SCTE-35 are\n"
    "                   reported, not written; the packet size (188, 192, 204) is\n"
    "                   found and sync held on it\n"
    "      --program N  with --pmt: only the program whose program_number is N\n"
    "      --json FILE  the stream report as JSON to FILE ('-': standard output; the\n"
    "                   transport-stream line then goes to standard error); FILE\n"
    "                   gets the checks of every output and is created before the\n"
    "                   source is read\n"
    "      --info       read the whole source and report its streams; no BASENAME,\n"
    "                   no file written (a DVD folder: its titles, from the IFOs)\n"
    "      --title N    a DVD folder: title N (default: the longest); a list such\n"
    "                   as 1,3-4 or 'all' writes each to BASENAME_tNN (and --json\n"
    "                   FILE.json to FILE_tNN.json)\n"
    "      --mkvmerge   BASENAME.mkvmerge.json for mkvmerge over the files written\n"
    "                   (implies --wav and --subs); files mkvmerge cannot read are\n"
    "                   left out with a warning; a gap of 100 ms or more in a\n"
    "                   stream's timestamps starts its next part, put at its time\n"
    "  -n, --no-overwrite\n"
    "                   leave every file that exists alone: a run that would\n"
    "                   write one fails before it does (\"NAME exists\n"
    "                   (--no-overwrite)\"), keeping what it wrote before; of two\n"
    "                   runs that race for a name, one gets it\n"
    "  -q, --quiet      no progress, no list of the files written and no stream\n"
    "                   report; causes of failure and warnings still go to standard\n"
    "                   error\n"
    "  -h, --help       show this text and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Files written, from a program stream (.vob, .mpg):\n"
    "  BASENAME_e0.m2v       MPEG-1/2 video, stream 0xE0\n"
    "  BASENAME_c0.m2a       MPEG audio, stream 0xC0\n"
    "  BASENAME_180.ac3 ...  AC-3, private stream 1 substreams 0x80-0x87 (_180-_187)\n"
    "  BASENAME_188.dts ...  DTS, substreams 0x88-0x8F (_188-_18f)\n"
    "  BASENAME_1a0.pcm ...  LPCM, substreams 0xA0-0xAF (_1a0-_1af): DVD LPCM samples,\n"
    "                        big-endian, without the substream headers that hold the\n"
    "                        sample rate, size and channels; 16-bit stereo at 48 kHz\n"
    "                        is read by 'ffmpeg -f s16be -ar 48000 -ac 2 -i FILE';\n"
    "                        20- and 24-bit samples keep the DVD's grouped order\n"
    "  BASENAME_bd.mpg       private stream 1 whole (MPEG-1 system streams only)\n"
    "Sub-pictures, navigation and padding packets and other streams are skipped.\n"
    "\n"
    "From a transport stream, the PES payload of three PIDs only:\n"
    "  PID 0xE0 to BASENAME_e0.m2v, PID 0xC0 to BASENAME_c0.m2a, PID 0xBD to\n"
    "  BASENAME_bd.mpg (without the DVD substream header of AC-3, DTS or LPCM).\n"
    "  The run prints \"File INPUT is an MPEG-2 Transport Stream\" on standard output;\n"
    "  -q leaves it there, '>/dev/null' drops it.\n"
    "\n"
    "Exit status:\n"
    "  0    every stream was written\n"
    "  1    the source, an output or the report failed; the cause is the last\n"
    "       line on standard error\n"
    "  2    the command line is wrong\n"
    "  3    nothing extracted: the source held no stream that is written\n"
    "  130  interrupted by SIGINT (Ctrl-C)\n"
    "  143  stopped by SIGTERM (Ctrl-Break on Windows)\n"
    "       After 130 or 143 every file written holds all that was read up to then.\n";

std::string joinExtras(const std::vector<std::string>& extras) {
    std::string text;
    for (const std::string& extra : extras) text += (text.empty() ? "" : " ") + extra;
    return text;
}

}  // namespace

const char* helpText() { return kHelp; }

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    CommandLine& line = parsed.line;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;

    CLI::App app{"", "tollvik-demux"};
    // The help text is ours; CLI11 only parses.
    app.set_help_flag();
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_flag("-q,--quiet", line.quiet);
    app.add_flag("-n,--no-overwrite", line.noOverwrite);
    app.add_flag("--no-video", line.noVideo);
    app.add_flag("--title-set", line.titleSet);
    app.add_flag("--wav", line.wav);
    app.add_flag("--subs", line.subtitles);
    app.add_flag("--pmt", line.programTables);
    app.add_option("--program", line.program)->check(CLI::Range(0, 65535));
    app.add_option("--json", line.json);
    app.add_flag("--info", line.info);
    app.add_option("--title", line.titles);
    app.add_flag("--mkvmerge", line.mkvmerge);
    app.add_option("--ifo", line.ifo);
    app.add_option("operands", operands);
    // Unknown options are named by us, one at a time.
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        parsed.error = error.what();
        return parsed;
    }
    if (help) {
        parsed.action = ParsedCommandLine::Action::Help;
        return parsed;
    }
    if (version) {
        parsed.action = ParsedCommandLine::Action::Version;
        return parsed;
    }
    const std::vector<std::string> extras = app.remaining();
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra[0] == '-') {
            parsed.error = "unknown option " + extra;
            return parsed;
        }
    }
    if (!extras.empty()) {
        parsed.error = "unexpected argument " + joinExtras(extras);
        return parsed;
    }
    if (!line.ifo.empty() && !line.subtitles && !line.mkvmerge) {
        parsed.error = "--ifo needs --subs";
        return parsed;
    }
    if (line.program >= 0 && !line.programTables) {
        parsed.error = "--program needs --pmt";
        return parsed;
    }
    if (operands.empty()) {
        parsed.error = line.info ? "missing INPUT" : "missing INPUT and BASENAME";
        return parsed;
    }
    if (!line.info) {
        // The last operand is the base name; --info writes nothing and takes none.
        if (operands.size() == 1) {
            parsed.error = "missing BASENAME after INPUT " + operands.front();
            return parsed;
        }
        line.baseName = operands.back();
        operands.pop_back();
    }
    line.inputs = std::move(operands);
    if (!line.titles.empty() && line.inputs.size() != 1) {
        parsed.error = "--title takes one INPUT, a DVD folder or its VIDEO_TS.IFO";
        return parsed;
    }
    if (line.titleSet && line.inputs.size() != 1) {
        parsed.error = "--title-set takes one INPUT, the title's VTS_nn_1.VOB";
        return parsed;
    }
    parsed.action = ParsedCommandLine::Action::Run;
    return parsed;
}

}  // namespace tollvik::cli
