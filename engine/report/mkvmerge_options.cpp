/*
 * Turns the records of the extracted streams into an mkvmerge options file, a JSON array of
 * command-line arguments, and chapter start times into chapter text. mkvmergeOptions drops the
 * records without files, sets aside those mkvmerge does not take, sorts the rest and has
 * writeTrack append the arguments of each. The order of the arguments matters, because mkvmerge
 * applies track options to the file that follows them. Track names are put together from the
 * language and the sound format, and either may be missing.
 */
#include "report/mkvmerge_options.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "report/json_writer.h"

namespace tollvik {

namespace {

// Either code leads to the name, so two-letter and three-letter codes can share one table.
struct LanguageEntry {
    const char* alpha2;
    const char* alpha3;
    const char* name;
};

// The languages of DVDs and broadcasts most met with; others keep their code.
constexpr std::array<LanguageEntry, 30> kLanguages = {{
    {"ar", "ara", "Arabic"},    {"cs", "ces", "Czech"},      {"da", "dan", "Danish"},
    {"de", "deu", "German"},    {"el", "ell", "Greek"},      {"en", "eng", "English"},
    {"es", "spa", "Spanish"},   {"fi", "fin", "Finnish"},    {"fr", "fra", "French"},
    {"he", "heb", "Hebrew"},    {"hi", "hin", "Hindi"},      {"hu", "hun", "Hungarian"},
    {"is", "isl", "Icelandic"}, {"it", "ita", "Italian"},    {"ja", "jpn", "Japanese"},
    {"ko", "kor", "Korean"},    {"nl", "nld", "Dutch"},      {"no", "nor", "Norwegian"},
    {"pl", "pol", "Polish"},    {"pt", "por", "Portuguese"}, {"ro", "ron", "Romanian"},
    {"ru", "rus", "Russian"},   {"sk", "slk", "Slovak"},     {"sv", "swe", "Swedish"},
    {"th", "tha", "Thai"},      {"tr", "tur", "Turkish"},    {"uk", "ukr", "Ukrainian"},
    {"zh", "zho", "Chinese"},   {"ca", "cat", "Catalan"},    {"hr", "hrv", "Croatian"},
}};

// Files mkvmerge takes as elementary streams (and VobSub by its .idx).
bool mkvmergeReads(const std::string& file) {
    // Only what follows the last dot counts, and the comparison is case-sensitive: "a.b.ac3" is
    // taken, "a.AC3" is not.
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = file.substr(dot + 1);
    for (const char* readable :
         {"m2v", "m2a", "ac3", "eac3", "dts", "wav", "idx", "h264", "hevc", "aac", "sup", "thd"})
        if (extension == readable) return true;
    return false;
}

std::string idxName(const std::string& subFile) {
    // "movie.sub" gives "movie.idx". With no dot, substr takes the whole name and the extension is
    // just added.
    const std::size_t dot = subFile.rfind('.');
    return subFile.substr(0, dot) + ".idx";
}

// "AC-3 2.0", "LPCM 2.0", "MP2 2.0"; "" for video and sub-pictures.
std::string formatLabel(const StreamFormat& f) {
    const char* codec = nullptr;
    switch (f.codec) {
        case Codec::Ac3:
            codec = "AC-3";
            break;
        case Codec::Eac3:
            codec = "E-AC-3";
            break;
        case Codec::Dts:
            codec = "DTS";
            break;
        case Codec::PcmDvd:
        case Codec::PcmBluray:
        case Codec::S302m:
            codec = "LPCM";
            break;
        case Codec::TrueHd:
            codec = "TrueHD";
            break;
        case Codec::Mp1:
            codec = "MP1";
            break;
        case Codec::Mp2:
            codec = "MP2";
            break;
        case Codec::Mp3:
            codec = "MP3";
            break;
        case Codec::Aac:
        case Codec::AacLatm:
            codec = "AAC";
            break;
        default:
            return {};
    }
    // With no channel count known, the codec name stands alone.
    if (f.channels <= 0) return codec;
    // The channel count includes the LFE channel, so 6 channels with LFE print as "5.1" and 2
    // without as "2.0".
    const int lfe = f.lfe ? 1 : 0;
    char label[48];
    std::snprintf(label, sizeof label, "%s %d.%d", codec, f.channels - lfe, lfe);
    return label;
}

// Gives "English (AC-3 5.1)" when both halves are known, one half alone when the other is empty,
// and an empty string when both are, in which case writeTrack leaves the option out. The disc's
// language goes before the transport stream's.
std::string trackName(const StreamRecord& r) {
    const std::string language = r.disc.listed || r.hasTransportInfo
                                     ? languageName(r.disc.listed ? r.disc.language : r.transport.language)
                                     : std::string();
    std::string detail = formatLabel(r.format);
    // formatLabel has nothing for sub-pictures, so the disc's stream number tells apart several in
    // one language.
    if (r.kind == StreamKind::SubPicture && r.disc.listed) detail = "stream " + std::to_string(r.disc.number);
    if (language.empty()) return detail;
    return detail.empty() ? language : language + " (" + detail + ")";
}

// Video first, then audio, then the rest; within each, by the IFO's stream
// number where there is one, else by key.
int trackGroup(const StreamRecord& r) {
    // Either sign is enough: a video codec puts a record first even when its kind says otherwise.
    if (isVideoCodec(r.format.codec) || r.kind == StreamKind::Video) return 0;
    if (r.kind == StreamKind::SubPicture || r.kind == StreamKind::Subtitle) return 2;
    return 1;
}

bool trackBefore(const StreamRecord* a, const StreamRecord* b) {
    const int ga = trackGroup(*a);
    const int gb = trackGroup(*b);
    if (ga != gb) return ga < gb;
    // A stream the disc does not list counts as 1000 and so follows the listed ones with lower
    // numbers. Two unlisted streams tie at 1000 and are ordered by key.
    const int na = a->disc.listed ? a->disc.number : 1000;
    const int nb = b->disc.listed ? b->disc.number : 1000;
    return na != nb ? na < nb : a->key < b->key;
}

// One track's options and files: its first part, then each later one after "+".
void writeTrack(JsonWriter& w, const StreamRecord& r) {
    const std::string& language = r.disc.listed ? r.disc.language : r.transport.language;
    // The 0 before the colon is the track's ID within the file that follows; an elementary stream
    // file has just that one track. Language and name are written once, ahead of the first part,
    // as the appended parts continue the same track.
    if (!language.empty()) w.value("--language").value("0:" + language);
    const std::string name = trackName(r);
    if (!name.empty()) w.value("--track-name").value("0:" + name);
    // A VobSub index carries its own times, from the first video timestamp.
    const bool ownTimes = r.kind == StreamKind::SubPicture;
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
        const StreamPart& part = r.parts[i];
        if (i > 0) w.value("+");
        // Each part has its own shift, so the option is repeated right before the file it belongs
        // to; a shift of zero is left out.
        if (!ownTimes && part.hasSync && part.syncMs != 0)
            w.value("--sync").value("0:" + std::to_string(part.syncMs));
        w.value(ownTimes ? idxName(part.file) : part.file);
    }
}

}  // namespace

std::string languageName(const std::string& code) {
    // The match is exact: "en" and "eng" both give "English". An unlisted code is returned
    // unchanged, and an empty one stays empty, which trackName takes as no language.
    for (const LanguageEntry& entry : kLanguages)
        if (code == entry.alpha2 || code == entry.alpha3) return entry.name;
    return code;
}

std::string chaptersText(const std::vector<std::uint64_t>& startTicks) {
    std::string text;
    for (std::size_t i = 0; i < startTicks.size(); ++i) {
        // There are 90 ticks to the millisecond, and adding 45 rounds to the nearest: 44 ticks
        // give 0 ms, 45 give 1. A start of 335070360 ticks is 3723004 ms, printed as 01:02:03.004.
        const std::uint64_t ms = (startTicks[i] + 45) / 90;
        char line[160];
        std::snprintf(line, sizeof line,
                      "CHAPTER%02zu=%02ju:%02ju:%02ju.%03ju\nCHAPTER%02zuNAME=Chapter %zu\n", i + 1,
                      static_cast<std::uintmax_t>(ms / 3600000), static_cast<std::uintmax_t>(ms / 60000 % 60),
                      static_cast<std::uintmax_t>(ms / 1000 % 60), static_cast<std::uintmax_t>(ms % 1000),
                      i + 1, i + 1);
        text += line;
    }
    return text;
}

MkvmergeOptions mkvmergeOptions(const std::vector<StreamRecord>& records, const std::string& baseName,
                                const std::string& chaptersFile) {
    MkvmergeOptions options;
    // Pointers into records, so sorting moves no records and the caller's order is untouched.
    std::vector<const StreamRecord*> tracks;
    for (const StreamRecord& r : records) {
        if (r.parts.empty()) continue;
        const std::string& first = r.parts.front().file;
        // The first part's extension decides for the whole stream, and a refused stream has all
        // its parts reported in leftOut. Sub-pictures pass whatever their extension, because
        // writeTrack names the .idx in place of the recorded file.
        if (!mkvmergeReads(first) && !(r.kind == StreamKind::SubPicture)) {
            for (const StreamPart& part : r.parts) options.leftOut.push_back(part.file);
            continue;
        }
        tracks.push_back(&r);
    }
    // Stable, so records that compare equal keep the order they came in.
    std::stable_sort(tracks.begin(), tracks.end(), trackBefore);

    JsonWriter w(options.json);
    w.beginArray(JsonWriter::Layout::OnePerLine);
    w.value("--output").value(baseName + ".mkv");
    if (!chaptersFile.empty()) w.value("--chapters").value(chaptersFile);
    for (const StreamRecord* r : tracks) writeTrack(w, *r);
    w.endArray();
    // Added straight to the string once the array is closed, as the writer puts no line break
    // after the last bracket.
    options.json += '\n';
    return options;
}

}  // namespace tollvik
