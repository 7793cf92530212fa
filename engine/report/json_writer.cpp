/*
 * Builds JSON text by appending to the caller's string, with a stack of open objects and arrays
 * that decides the punctuation. Begin calls, keys and values first pass through separate(), which
 * writes the comma or line break that is due, while end calls pass through close(). Callers pair
 * each begin with its end and follow each key with one value. Keys and string values share the
 * escaping and UTF-8 checking of appendJsonString.
 */
#include "report/json_writer.h"

namespace tollvik {

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    // Pushed after separate(), so the comma is settled in the enclosing level; the new level
    // starts empty and its first member gets none.
    open_.push_back({});
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray(Layout layout) {
    separate();
    out_ += '[';
    open_.push_back({layout == Layout::OnePerLine, true});
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendJsonString(out_, name);
    out_ += ':';
    // Makes the next separate() write nothing, so the value follows the colon directly.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::uint64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}

JsonWriter& JsonWriter::value(std::int64_t n) {
    separate();
    out_ += std::to_string(n);
    return *this;
}

JsonWriter& JsonWriter::value(bool b) { return raw(b ? "true" : "false"); }

JsonWriter& JsonWriter::value(std::string_view s) {
    separate();
    appendJsonString(out_, s);
    return *this;
}

JsonWriter& JsonWriter::null() { return raw("null"); }

JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

void JsonWriter::separate() {
    // The key has already written its member's comma and cleared empty, so the value only uses up
    // the flag.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (open_.empty()) return;  // the document's own value
    Open& open = open_.back();
    if (!open.empty) out_ += ',';
    if (open.onePerLine) out_ += '\n';
    open.empty = false;
}

void JsonWriter::close(char bracket) {
    // Written for an empty one-per-line array too, whose brackets then stand on two lines.
    if (!open_.empty() && open_.back().onePerLine) out_ += '\n';
    if (!open_.empty()) open_.pop_back();
    out_ += bracket;
}

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&s](std::size_t at) { return static_cast<unsigned char>(s[at]); };
    const unsigned char b = byte(i);
    if (b < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    // 80 to BF are continuation bytes, and C0 and C1 could only start overlong forms, so none of
    // them can lead.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;   // overlong
        if (b == 0xED) high = 0x9F;  // UTF-16 surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;   // overlong
        if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first: a sequence cut off by the end of s is rejected before its second
    // byte is read.
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// The two-character escape of c, or nullptr when it has none.
const char* shortEscape(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

// A control character as \u00XX, in lower-case hex.
void appendUnicodeEscape(std::string& out, unsigned char c) {
    constexpr const char* kHex = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const char* escape = shortEscape(c);
        std::size_t length = 1;
        if (escape != nullptr) {
            out += escape;
        } else if (c < 0x20) {
            appendUnicodeEscape(out, c);
        } else {
            length = utf8SequenceLength(s, i);
            if (length != 0) {
                out.append(s.substr(i, length));
            } else {
                out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
                // Replaces the 0, without which the loop would stand still. Only one byte is
                // passed, so a cut-off E2 82 gives two replacement characters.
                length = 1;
            }
        }
        i += length;
    }
    out += '"';
}

}  // namespace tollvik
