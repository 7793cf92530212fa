/*
 * Checks finished WAV, .sub, .idx and .sup files and the two kinds of report against the rules of
 * their formats. The file and text report checks return an empty string when all holds, otherwise
 * a description of the first fault they meet. The WAV, .sub and .sup checks add the stream bytes
 * they find to the caller's `payload` without resetting it, so one total can run over several
 * files. checkSub also appends the offsets of packs with a PTS, and checkIdx needs that list, so a
 * .sub is checked before its .idx. Reports in JSON go through a small recursive reader that only
 * accepts or rejects.
 */
#include "output_checks.h"

#include <algorithm>
#include <cstdio>

#include "reference_reader.h"

namespace tollvik::fuzz {

namespace {

// Byte comparisons by hand: libFuzzer takes the operands of every memcmp as
// dictionary words, and these tags are not input bytes.
bool tagAt(const FileBytes& bytes, std::size_t at, const char* tag) {
    // The bound is tested for every byte, so a tag that runs past the end is simply no match and
    // callers may ask at any offset.
    for (std::size_t i = 0; tag[i] != '\0'; ++i)
        if (at + i >= bytes.size() || bytes[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
    return true;
}

// None of these readers tests bounds: the caller must know that all two or four bytes are there.
// Bytes are widened before the shift, so a top byte of 0x80 or more does not reach a sign bit.
std::uint32_t le16(const FileBytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t le32(const FileBytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// High byte first, as PGS segments store their sizes.
std::uint32_t be16(const FileBytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 8 | static_cast<std::uint32_t>(b[at + 1]);
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// The length of the valid UTF-8 sequence at s[i] (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    // Plain char may be signed, and then every byte from 0x80 up would compare as negative. The
    // caller must pass an i inside the text.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The limits of the second byte, which alone tells the forbidden forms apart: E0 80 would
    // start an overlong form, ED A0 a surrogate, F4 90 a value above U+10FFFF. Later bytes need
    // only be 80-BF.
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they end in the last branch with
    // stray continuation bytes and F5-FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused before
    // its second byte is read.
    if (i + length > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// Accepts or rejects a text and builds nothing from it. Each method moves i_ past what it accepts;
// after a false, i_ may stand anywhere, since the failure goes straight up to document(). Only
// literal() leaves i_ alone on a mismatch. The reader holds a view, so the text must outlive it,
// and one reader serves one document.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    bool document() {
        if (!value()) return false;
        space();
        // Anything but white space after the value fails, so two documents in a row are not one.
        return i_ == s_.size();
    }

private:
    // Bounds the recursion, and with it the stack, on deeply nested input. A plain value counts as
    // a level too: a number inside 63 arrays passes, inside 64 it fails.
    static constexpr int kMaxDepth = 64;

    bool more() const { return i_ < s_.size(); }
    // Reads without a bounds test, so more() must have been true at this position.
    char peek() const { return s_[i_]; }
    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    static bool hexDigit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool value() {
        space();
        if (!more() || depth_ >= kMaxDepth) return false;
        ++depth_;
        bool ok;
        // The first character settles the kind of value, so nothing is ever read twice except the
        // three words, tried in turn.
        const char c = peek();
        if (c == '{')
            ok = object();
        else if (c == '[')
            ok = array();
        else if (c == '"')
            ok = string();
        else if (c == '-' || digit(c))
            ok = numberValue();
        else
            ok = literal("true") || literal("false") || literal("null");
        // Runs on failure too, because ok is kept rather than returned early, so depth_ stays in
        // step with the calls.
        --depth_;
        return ok;
    }

    bool literal(const char* word) {
        std::size_t k = 0;
        for (; word[k] != '\0'; ++k)
            if (i_ + k >= s_.size() || s_[i_ + k] != word[k]) return false;
        // Moves only after the whole word matched, which lets value() try the next one from the
        // same place. In "truex" the word matches, and the caller then fails on the x.
        i_ += k;
        return true;
    }

    bool object() {
        ++i_;
        space();
        // The empty object is taken here only. After a comma the loop insists on a key, so
        // {"a":1,} fails. Keys that occur twice are accepted.
        if (more() && peek() == '}') return ++i_, true;
        for (;;) {
            space();
            if (!more() || peek() != '"' || !string()) return false;
            space();
            if (!more() || peek() != ':') return false;
            ++i_;
            if (!value()) return false;
            space();
            if (!more()) return false;
            if (peek() == '}') return ++i_, true;
            if (peek() != ',') return false;
            ++i_;
        }
    }

    bool array() {
        ++i_;
        space();
        // As with objects, only a bracket right after the opening one may stand in place of a
        // value: in [1,] value() meets the bracket and fails.
        if (more() && peek() == ']') return ++i_, true;
        for (;;) {
            if (!value()) return false;
            space();
            if (!more()) return false;
            if (peek() == ']') return ++i_, true;
            if (peek() != ',') return false;
            ++i_;
        }
    }

    // \uXXXX; a high surrogate must be followed by a low one.
    bool escapedUnit(unsigned& unit) {
        // i_ stands on the u, so five characters must remain: the u and four hex digits.
        if (i_ + 5 > s_.size() || s_[i_] != 'u') return false;
        unit = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
            const char c = s_[i_ + k];
            if (!hexDigit(c)) return false;
            // Setting bit 0x20 turns A-F into a-f, so both cases give 10-15: "00E9" goes 0, 0, 14,
            // 14 * 16 + 9 = 233.
            unit = unit * 16 + static_cast<unsigned>(digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        i_ += 5;
        return true;
    }

    bool string() {
        ++i_;
        while (more()) {
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') return ++i_, true;
            // JSON allows control characters in a string only as escapes, so a raw newline or tab
            // is an error.
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (!more()) return false;
                const char e = peek();
                if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                    e == 't') {
                    ++i_;
                    continue;
                }
                unsigned unit = 0;
                if (!escapedUnit(unit)) return false;
                // A low surrogate is only valid as the second half of a pair, and that half is
                // consumed below, so one met here stands alone.
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    unsigned low = 0;
                    if (!more() || peek() != '\\') return false;
                    ++i_;
                    if (!escapedUnit(low) || low < 0xDC00 || low > 0xDFFF) return false;
                }
                continue;
            }
            const std::size_t length = utf8Length(s_, i_);
            if (length == 0) return false;
            i_ += length;
        }
        // The text ended before a closing quote.
        return false;
    }

    bool numberValue() {
        if (peek() == '-') ++i_;
        if (!more() || !digit(peek())) return false;
        // Nothing may follow a leading zero but a fraction or an exponent. For 012 this stops
        // after the 0, and the caller fails on the 1. The value is not computed, so no number is
        // too large.
        if (peek() == '0')
            ++i_;
        else
            while (more() && digit(peek())) ++i_;
        if (more() && peek() == '.') {
            ++i_;
            if (!more() || !digit(peek())) return false;
            while (more() && digit(peek())) ++i_;
        }
        if (more() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            if (more() && (peek() == '+' || peek() == '-')) ++i_;
            if (!more() || !digit(peek())) return false;
            while (more() && digit(peek())) ++i_;
        }
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

std::string checkWav(const FileBytes& b, std::uint64_t& payload) {
    if (b.size() < 12 || !tagAt(b, 8, "WAVE")) return "no RIFF WAVE header";
    // Tested before RIFF to give this header its own message: RF64 is meant for files whose sizes
    // do not fit in 32 bits.
    if (tagAt(b, 0, "RF64")) return "an RF64 header on a file of " + number(b.size()) + " bytes";
    if (!tagAt(b, 0, "RIFF")) return "no RIFF WAVE header";
    // The size leaves out the tag and the size field itself: a file of 1044 bytes must say 1036.
    if (le32(b, 4) != b.size() - 8)
        return "the RIFF size is " + number(le32(b, 4)) + " in a file of " + number(b.size());
    bool haveFormat = false;
    std::uint32_t channels = 0, rate = 0, byteRate = 0, blockAlign = 0, bits = 0;
    // Eight bytes left means that the chunk's tag and size can be read. Chunks other than fmt and
    // data are stepped over.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = le32(b, at + 4);
        const std::size_t body = at + 8;
        if (tagAt(b, at, "fmt ")) {
            // The fields below take 16 bytes, and le16 and le32 do not test bounds, so this must
            // come before they are read.
            if (size < 16 || body + size > b.size()) return "a short fmt chunk";
            const std::uint32_t tag = le16(b, body);
            channels = le16(b, body + 2);
            rate = le32(b, body + 4);
            byteRate = le32(b, body + 8);
            blockAlign = le16(b, body + 12);
            bits = le16(b, body + 14);
            // 1 is plain PCM and 0xFFFE the extensible format, whose extra fields are not looked
            // at here.
            if (tag != 1 && tag != 0xFFFE) return "format tag " + number(tag);
            if (channels < 1 || channels > 8) return number(channels) + " channels";
            if (bits != 16 && bits != 24) return number(bits) + "-bit samples";
            if (rate != 32000 && rate != 44100 && rate != 48000 && rate != 96000 && rate != 192000)
                return "a sample rate of " + number(rate);
            // Six channels of 24 bits at 48000 need a block align of 18 and a byte rate of 864000.
            // With channels and bits already checked, blockAlign cannot be 0 when the data size is
            // divided by it.
            if (blockAlign != channels * bits / 8 || byteRate != rate * blockAlign)
                return "block align " + number(blockAlign) + " and byte rate " + number(byteRate) + " for " +
                       number(channels) + " channels of " + number(bits) + " bits at " + number(rate);
            haveFormat = true;
        } else if (tagAt(b, at, "data")) {
            if (!haveFormat) return "data before fmt";
            // The data must be the last chunk and reach the file's end, with a pad byte after an
            // odd size: 9 bytes of data take 10.
            if (body + size + (size & 1) != b.size())
                return "a data chunk of " + number(size) + " bytes at " + number(body) + " in a file of " +
                       number(b.size());
            if (size % blockAlign != 0)
                return "data of " + number(size) + " bytes in frames of " + number(blockAlign);
            // Adds five sixths of the data, rounded up: 12 bytes count as 10, 9 bytes as 8.
            // Widened first, since five times a 32-bit size may not fit in 32 bits.
            payload += (std::uint64_t{size} * 5 + 5) / 6;
            return {};
        }
        at = body + size + (size & 1);
    }
    return "no data chunk";
}

namespace {

// What is wrong with one pack of a .sub, or an empty text; its sub-picture
// bytes go to `payload`.
std::string subPackFault(const reference::Pack& pack, std::uint64_t& payload) {
    constexpr std::size_t kPack = 2048;
    if (pack.offset % kPack != 0 || pack.bytes.size() != kPack)
        return "a pack of " + number(pack.bytes.size()) + " bytes";
    if (!pack.mpeg2) return "no MPEG-2 pack header";
    if (pack.packets.empty() || pack.packets[0].streamId != 0xBD) return "no private stream 1 packet";
    const reference::PesPacket& pes = pack.packets[0];
    if (!pes.substreamId) return "a PES packet that does not fit";
    if (*pes.substreamId != 0x20) return "substream " + number(*pes.substreamId);
    // The substream id is the payload's first byte, so one byte means no sub-picture data, and the
    // id is left out of the count below.
    if (pes.payload.size() == 1) return "no sub-picture bytes";
    payload += pes.payload.size() - 1;
    // A lone packet needs no padding. Otherwise exactly one padding packet may follow, filled with
    // 0xFF.
    if (pack.packets.size() == 1) return {};
    if (pack.packets.size() > 2 || pack.packets[1].streamId != 0xBE) return "no padding packet to the end";
    for (const std::uint8_t byte : pack.packets[1].payload)
        if (byte != 0xFF) return "padding other than 0xFF";
    return {};
}

}  // namespace

std::string checkSub(const FileBytes& b, std::uint64_t& payload, std::vector<std::uint64_t>& ptsPacks) {
    if (b.size() % 2048 != 0) return "a .sub of " + number(b.size()) + " bytes, not whole packs";
    std::string fault;
    const reference::ReadEnd end =
        reference::forEachPack(b,
                               [&](const reference::Pack& pack) {
                                   // The walk goes on after a fault, so later packs are ignored
                                   // here to keep the first fault as the answer.
                                   if (!fault.empty()) return;
                                   fault = subPackFault(pack, payload);
                                   if (!fault.empty())
                                       fault += " in the pack at " + number(pack.offset);
                                   else if (pack.packets[0].pts)
                                       ptsPacks.push_back(pack.offset);
                               },
                               {.substreams = true});
    // A pack's own fault is more precise, so the reader's error is used only when there is none.
    if (fault.empty() && !end.error.empty())
        fault = "the .sub as the reference reader reads it: " + end.error;
    return fault;
}

// `ptsPacks` must come from checkSub on the .sub of the same pair. Lines and packs are matched one
// to one, in order.
std::string checkIdx(const FileBytes& b, const std::vector<std::uint64_t>& ptsPacks) {
    const std::string text(b.begin(), b.end());
    if (!tagAt(b, 0, "# VobSub index file, v7 (do not modify this line!)\n")) return "no VobSub index header";
    std::size_t entry = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) return "a last line without a newline";
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!tagAt(FileBytes(line.begin(), line.end()), 0, "timestamp: ")) continue;
        unsigned hours = 0, minutes = 0, seconds = 0, ms = 0;
        unsigned long long position = 0;
        int used = 0;
        // %n is not counted in the result, so five fields are expected, and `used` shows that
        // nothing follows them. The widths are only upper limits for sscanf; the length of 43 (11
        // + 12 + 11 + 9) forces the leading zeros. A filepos of 000001000 is hexadecimal, 4096,
        // the start of the third pack.
        if (std::sscanf(line.c_str(), "timestamp: %2u:%2u:%2u:%3u, filepos: %9llx%n", &hours, &minutes,
                        &seconds, &ms, &position, &used) != 5 ||
            static_cast<std::size_t>(used) != line.size() || line.size() != 43 || minutes > 59 ||
            seconds > 59)
            return "a malformed line: " + line;
        if (entry >= ptsPacks.size()) return "more index lines than packs with a PTS: " + line;
        if (position != ptsPacks[entry])
            return "index line " + number(entry) + " points at " + number(position) +
                   ", the pack with a PTS is at " + number(ptsPacks[entry]);
        ++entry;
    }
    // Too many lines were caught in the loop, so a difference here means packs without a line.
    if (entry != ptsPacks.size())
        return number(entry) + " index lines for " + number(ptsPacks.size()) + " packs with a PTS";
    return {};
}

std::string checkSup(const FileBytes& b, std::uint64_t& payload) {
    std::size_t at = 0;
    while (at < b.size()) {
        // A record is "PG", two 4-byte times, then the segment's type and 2-byte size: 13 bytes
        // before any content.
        if (at + 13 > b.size() || !tagAt(b, at, "PG")) return "no PGS record header at " + number(at);
        // Counts the segment with its 3-byte head but without the 10 bytes before it: an empty
        // segment adds 3 to the payload and takes 13 in the file.
        const std::size_t segment = 3 + be16(b, at + 11);
        if (at + 10 + segment > b.size()) return "a segment past the end at " + number(at);
        payload += segment;
        at += 10 + segment;
    }
    return {};
}

std::string checkReportText(std::string_view text, std::size_t streams) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++lines;
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02x", c);
            return "a control character " + std::string(code) + " at " + number(i) + " of the text report";
        }
    }
    if (!text.empty() && text.back() != '\n') return "a text report that does not end in a newline";
    // After the streams' lines, the jumps of their timestamps under "timeline:".
    std::size_t timeline = text.find("timeline:\n");
    // Only a heading at the start of a line counts, as the same words could end a stream's line.
    while (timeline != std::string_view::npos && timeline != 0 && text[timeline - 1] != '\n')
        timeline = text.find("timeline:\n", timeline + 1);
    if (timeline != std::string_view::npos) {
        const std::string_view jumps = text.substr(timeline + 10);
        // Ends only because the text is known to end in a newline: with none left, find would give
        // npos, and npos + 1 is 0, the start again.
        for (std::size_t at = 0; at < jumps.size(); at = jumps.find('\n', at) + 1)
            if (jumps.substr(at, 7) != "stream ")
                return "a timeline line that names no stream at " + number(timeline + 10 + at);
        // Takes off the heading and the jumps, which leaves the streams' lines: 6 lines with 3
        // jumps give 6 - 4 = 2.
        lines -= 1 + static_cast<std::size_t>(std::count(jumps.begin(), jumps.end(), '\n'));
    }
    if (lines != streams)
        return number(lines) + " lines in the text report for " + number(streams) + " streams";
    return {};
}

// An empty text is not well formed, as a value is required.
bool isWellFormedJson(std::string_view text) { return JsonReader(text).document(); }

}  // namespace tollvik::fuzz
