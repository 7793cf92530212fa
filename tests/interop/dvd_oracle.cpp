// dvd_oracle: what libdvdread reads from a DVD-Video folder's IFOs, as text
// the tests compare our IFO reader with. A test program only: libdvdread is
// GPL, and nothing of this goes into the engine, tollvik-demux or the dialog.
//
//   dvd_oracle DIR                 prints the tables (below) to standard output
//   dvd_oracle --cells T DIR OUT   writes the sectors of title T's cells on
//                                  angle 1, in playback order, to OUT
//
// DIR is the VIDEO_TS folder or the folder that holds it. libdvdread's own
// messages go to standard error. Exit status 0 on success, 1 when the disc or
// a table cannot be read, 2 on a usage error.
//
// Output: one record a line, "KIND key=value key=value ...", values without
// spaces (a value may be empty), lists comma-separated, words in lowercase hex
// without 0x. Stream numbers count from 0; titles, title sets, program
// chains, programs, cells and parts of titles count from 1, as the IFOs
// number them. Lines starting with '#' are comments. Records, in this order:
//
//   disc titles=N title_sets=N
//   title n= vts= ttn= angles= ptts= vts_sector=          (TT_SRPT, each title)
// then for each title set n:
//   vts n= aspect=4:3|16:9|other standard=ntsc|pal|other audio_streams= subpicture_streams= pgcs= titles=
//   audio vts= stream= format=ac3|mpeg1|mpeg2ext|lpcm|dts|other lang= channels= rate= quantization=
//   subpicture vts= stream= lang=
//   pgc vts= n= TIME programs= cells= audio_control=(8 words) subp_control=(32 words)
//       palette=(16 words) entry_cells=(one per program)
//   cell vts= pgc= n= first= last= vob_id= cell_id= TIME block_mode= block_type=
//        seamless= interleaved= stc_discontinuity=
//   ptt vts= ttn= n= pgcn= pgn=                            (VTS_PTT_SRPT)
//
// TIME is "time=HHMMSSFF rate= frames= ticks=": time is the four stored bytes
// of the playback time in hex (BCD, the rate in the top two bits of the last
// byte); rate is 25 (bits 01), 30 (bits 11, 30000/1001) or 0; frames is the
// frame count in decimal; ticks is the time in 90 kHz ticks worked out here
// from the digits: hours, minutes and seconds at 90000 a second, plus frames
// at 3600 (25) or 3003 (30) ticks each, none when the rate is 0; "ticks=bad"
// when a digit is over 9. lang is the two letters of ISO 639-1, empty when the
// attributes give no language. rate is in Hz; quantization is 16, 20 or 24
// for LPCM and 0 otherwise; channels is the count (the field plus 1).
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/ifo_types.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void logToStderr(void* /*unused*/, dvd_logger_level_t level, const char* format, va_list args) {
    std::fputs(level == DVD_LOGGER_LEVEL_ERROR ? "libdvdread error: " : "libdvdread: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

const dvd_logger_cb kLogger{logToStderr};

struct DiscCloser {
    void operator()(dvd_reader_t* dvd) const { DVDClose(dvd); }
};
struct IfoCloser {
    void operator()(ifo_handle_t* ifo) const { ifoClose(ifo); }
};
struct FileCloser {
    void operator()(dvd_file_t* file) const { DVDCloseFile(file); }
};
using Disc = std::unique_ptr<dvd_reader_t, DiscCloser>;
using Ifo = std::unique_ptr<ifo_handle_t, IfoCloser>;
using DvdFile = std::unique_ptr<dvd_file_t, FileCloser>;

std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
    return text;
}

// A list of words from a packed table, which has no address to pass: each
// word read by value through get(i).
template <typename Get>
std::string hexList(int count, int digits, Get get) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + hex(get(i), digits);
    return text;
}

std::string language(unsigned type, std::uint16_t code) {
    if (type != 1 || code == 0) return "";
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
}

// Two BCD digits; -1 when one is over 9.
int bcd(unsigned byte) {
    const unsigned high = byte >> 4;
    const unsigned low = byte & 0x0f;
    return high > 9 || low > 9 ? -1 : static_cast<int>(high * 10 + low);
}

std::string timeFields(const dvd_time_t& t) {
    const unsigned rateBits = t.frame_u >> 6;
    const int rate = rateBits == 1 ? 25 : rateBits == 3 ? 30 : 0;
    const int h = bcd(t.hour), m = bcd(t.minute), s = bcd(t.second), f = bcd(t.frame_u & 0x3fu);
    std::string text = "time=" + hex(t.hour, 2) + hex(t.minute, 2) + hex(t.second, 2) + hex(t.frame_u, 2) +
                       " rate=" + std::to_string(rate) + " frames=" + std::to_string(f) + " ticks=";
    if (h < 0 || m < 0 || s < 0 || f < 0) return text + "bad";
    const std::uint64_t perFrame = rate == 25 ? 3600 : rate == 30 ? 3003 : 0;
    const std::uint64_t ticks =
        static_cast<std::uint64_t>((h * 60 + m) * 60 + s) * 90000 + static_cast<std::uint64_t>(f) * perFrame;
    return text + std::to_string(ticks);
}

const char* audioFormat(unsigned format) {
    switch (format) {
        case 0:
            return "ac3";
        case 2:
            return "mpeg1";
        case 3:
            return "mpeg2ext";
        case 4:
            return "lpcm";
        case 6:
            return "dts";
        default:
            return "other";
    }
}

void printManager(const ifo_handle_t& vmg) {
    const tt_srpt_t& titles = *vmg.tt_srpt;
    std::printf("disc titles=%u title_sets=%u\n", unsigned{titles.nr_of_srpts},
                unsigned{vmg.vmgi_mat->vmg_nr_of_title_sets});
    for (unsigned i = 0; i < titles.nr_of_srpts; ++i) {
        const title_info_t& t = titles.title[i];
        std::printf("title n=%u vts=%u ttn=%u angles=%u ptts=%u vts_sector=%u\n", i + 1,
                    unsigned{t.title_set_nr}, unsigned{t.vts_ttn}, unsigned{t.nr_of_angles},
                    unsigned{t.nr_of_ptts}, static_cast<unsigned>(t.title_set_sector));
    }
}

void printAttributes(int n, const vtsi_mat_t& mat, unsigned pgcs, unsigned titles) {
    const video_attr_t& video = mat.vts_video_attr;
    const char* aspect = video.display_aspect_ratio == 0   ? "4:3"
                         : video.display_aspect_ratio == 3 ? "16:9"
                                                           : "other";
    const char* standard = video.video_format == 0 ? "ntsc" : video.video_format == 1 ? "pal" : "other";
    std::printf("vts n=%d aspect=%s standard=%s audio_streams=%u subpicture_streams=%u pgcs=%u titles=%u\n",
                n, aspect, standard, unsigned{mat.nr_of_vts_audio_streams},
                unsigned{mat.nr_of_vts_subp_streams}, pgcs, titles);
    for (unsigned i = 0; i < mat.nr_of_vts_audio_streams && i < 8; ++i) {
        const audio_attr_t& a = mat.vts_audio_attr[i];
        const bool lpcm = a.audio_format == 4;
        const unsigned quantization = lpcm && a.quantization < 3 ? 16 + 4 * unsigned{a.quantization} : 0;
        std::printf("audio vts=%d stream=%u format=%s lang=%s channels=%u rate=%u quantization=%u\n", n, i,
                    audioFormat(a.audio_format), language(a.lang_type, a.lang_code).c_str(), a.channels + 1u,
                    a.sample_frequency == 1 ? 96000u : 48000u, quantization);
    }
    for (unsigned i = 0; i < mat.nr_of_vts_subp_streams && i < 32; ++i) {
        const subp_attr_t& s = mat.vts_subp_attr[i];
        std::printf("subpicture vts=%d stream=%u lang=%s\n", n, i, language(s.type, s.lang_code).c_str());
    }
}

void printCell(int vts, unsigned pgcn, unsigned n, const cell_playback_t& c, const cell_position_t& p) {
    std::printf(
        "cell vts=%d pgc=%u n=%u first=%u last=%u vob_id=%u cell_id=%u %s block_mode=%u block_type=%u "
        "seamless=%u "
        "interleaved=%u stc_discontinuity=%u\n",
        vts, pgcn, n, static_cast<unsigned>(c.first_sector), static_cast<unsigned>(c.last_sector),
        unsigned{p.vob_id_nr}, unsigned{p.cell_nr}, timeFields(c.playback_time).c_str(),
        unsigned{c.block_mode}, unsigned{c.block_type}, unsigned{c.seamless_play}, unsigned{c.interleaved},
        unsigned{c.stc_discontinuity});
}

void printProgramChain(int vts, unsigned pgcn, const pgc_t& pgc) {
    std::string entries;
    for (unsigned i = 0; i < pgc.nr_of_programs && pgc.program_map; ++i)
        entries += (i ? "," : "") + std::to_string(pgc.program_map[i]);
    const std::string audio = hexList(8, 4, [&](int i) { return std::uint32_t{pgc.audio_control[i]}; });
    const std::string subPictures = hexList(32, 8, [&](int i) { return std::uint32_t{pgc.subp_control[i]}; });
    const std::string palette = hexList(16, 8, [&](int i) { return std::uint32_t{pgc.palette[i]}; });
    std::printf(
        "pgc vts=%d n=%u %s programs=%u cells=%u audio_control=%s subp_control=%s palette=%s "
        "entry_cells=%s\n",
        vts, pgcn, timeFields(pgc.playback_time).c_str(), unsigned{pgc.nr_of_programs},
        unsigned{pgc.nr_of_cells}, audio.c_str(), subPictures.c_str(), palette.c_str(), entries.c_str());
    if (!pgc.cell_playback || !pgc.cell_position) return;
    for (unsigned i = 0; i < pgc.nr_of_cells; ++i)
        printCell(vts, pgcn, i + 1, pgc.cell_playback[i], pgc.cell_position[i]);
}

bool printTitleSet(dvd_reader_t* dvd, int n) {
    const Ifo vts(ifoOpen(dvd, n));
    if (!vts || !vts->vtsi_mat || !vts->vts_pgcit || !vts->vts_ptt_srpt) {
        std::fprintf(stderr, "dvd_oracle: libdvdread cannot read the IFO of title set %d\n", n);
        return false;
    }
    const pgcit_t& pgcit = *vts->vts_pgcit;
    const vts_ptt_srpt_t& ptts = *vts->vts_ptt_srpt;
    printAttributes(n, *vts->vtsi_mat, pgcit.nr_of_pgci_srp, ptts.nr_of_srpts);
    for (unsigned i = 0; i < pgcit.nr_of_pgci_srp; ++i)
        if (pgcit.pgci_srp[i].pgc) printProgramChain(n, i + 1, *pgcit.pgci_srp[i].pgc);
    for (unsigned t = 0; t < ptts.nr_of_srpts; ++t)
        for (unsigned p = 0; p < ptts.title[t].nr_of_ptts; ++p)
            std::printf("ptt vts=%d ttn=%u n=%u pgcn=%u pgn=%u\n", n, t + 1, p + 1,
                        unsigned{ptts.title[t].ptt[p].pgcn}, unsigned{ptts.title[t].ptt[p].pgn});
    return true;
}

int dumpTables(dvd_reader_t* dvd) {
    const Ifo vmg(ifoOpen(dvd, 0));
    if (!vmg || !vmg->tt_srpt || !vmg->vmgi_mat) {
        std::fputs("dvd_oracle: libdvdread cannot read VIDEO_TS.IFO\n", stderr);
        return 1;
    }
    std::puts("# dvd_oracle 1: libdvdread's reading of the IFOs");
    printManager(*vmg);
    for (int n = 1; n <= vmg->vmgi_mat->vmg_nr_of_title_sets; ++n)
        if (!printTitleSet(dvd, n)) return 1;
    return 0;
}

// The program chains a title's parts start in, each once, in the order of its parts.
std::vector<unsigned> titleProgramChains(const vts_ptt_srpt_t& ptts, unsigned ttn) {
    std::vector<unsigned> chains;
    if (ttn == 0 || ttn > ptts.nr_of_srpts) return chains;
    const ttu_t& title = ptts.title[ttn - 1];
    for (unsigned p = 0; p < title.nr_of_ptts; ++p) {
        const unsigned pgcn = title.ptt[p].pgcn;
        bool seen = false;
        for (const unsigned c : chains) seen = seen || c == pgcn;
        if (!seen) chains.push_back(pgcn);
    }
    return chains;
}

bool copySectors(dvd_file_t* vobs, std::uint32_t first, std::uint32_t last, std::FILE* out) {
    std::vector<unsigned char> block(DVD_VIDEO_LB_LEN * 64);
    for (std::uint32_t at = first; at <= last;) {
        const std::uint32_t count = std::min<std::uint32_t>(64, last - at + 1);
        if (DVDReadBlocks(vobs, static_cast<int>(at), count, block.data()) != static_cast<ssize_t>(count)) {
            std::fprintf(stderr, "dvd_oracle: cannot read sectors %u-%u\n", static_cast<unsigned>(at),
                         static_cast<unsigned>(at + count - 1));
            return false;
        }
        if (std::fwrite(block.data(), DVD_VIDEO_LB_LEN, count, out) != count) return false;
        at += count;
    }
    return true;
}

// Whether a cell is played on angle 1: any cell outside an angle block, and
// the first cell of each block (block type 1, block mode 1 first, 2 middle, 3 last).
bool onFirstAngle(const cell_playback_t& cell) { return cell.block_type != 1 || cell.block_mode <= 1; }

// The cells of the title's program chains that angle 1 plays, as
// DVDReadBlocks gives the title set's VOBs over their parts.
int dumpCells(dvd_reader_t* dvd, unsigned titleNumber, const char* outPath) {
    const Ifo vmg(ifoOpen(dvd, 0));
    if (!vmg || !vmg->tt_srpt || titleNumber == 0 || titleNumber > vmg->tt_srpt->nr_of_srpts) {
        std::fprintf(stderr, "dvd_oracle: no title %u\n", titleNumber);
        return 1;
    }
    const title_info_t& title = vmg->tt_srpt->title[titleNumber - 1];
    const Ifo vts(ifoOpen(dvd, title.title_set_nr));
    const DvdFile vobs(DVDOpenFile(dvd, title.title_set_nr, DVD_READ_TITLE_VOBS));
    if (!vts || !vts->vts_pgcit || !vts->vts_ptt_srpt || !vobs) {
        std::fprintf(stderr, "dvd_oracle: cannot open title set %u\n", unsigned{title.title_set_nr});
        return 1;
    }
    std::FILE* out = std::fopen(outPath, "wb");
    if (!out) {
        std::fprintf(stderr, "dvd_oracle: cannot write %s\n", outPath);
        return 1;
    }
    bool ok = true;
    for (const unsigned pgcn : titleProgramChains(*vts->vts_ptt_srpt, title.vts_ttn)) {
        if (pgcn == 0 || pgcn > vts->vts_pgcit->nr_of_pgci_srp) continue;
        const pgc_t& pgc = *vts->vts_pgcit->pgci_srp[pgcn - 1].pgc;
        for (unsigned i = 0; ok && pgc.cell_playback && i < pgc.nr_of_cells; ++i)
            if (onFirstAngle(pgc.cell_playback[i]))
                ok = copySectors(vobs.get(), pgc.cell_playback[i].first_sector,
                                 pgc.cell_playback[i].last_sector, out);
    }
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool cells = argc == 5 && std::string(argv[1]) == "--cells";
    if (argc != 2 && !cells) {
        std::fputs("usage: dvd_oracle DIR | dvd_oracle --cells TITLE DIR OUT\n", stderr);
        return 2;
    }
    const Disc dvd(DVDOpen2(nullptr, &kLogger, cells ? argv[3] : argv[1]));
    if (!dvd) {
        std::fprintf(stderr, "dvd_oracle: libdvdread cannot open %s\n", cells ? argv[3] : argv[1]);
        return 1;
    }
    if (!cells) return dumpTables(dvd.get());
    return dumpCells(dvd.get(), static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), argv[4]);
}
