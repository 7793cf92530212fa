/*
 * Turns a JSON text into a tree of Json values by recursive descent and gives lookups and number
 * conversions on that tree. parseJson runs one Reader over the text; its read() calls itself for
 * each member or item, and all the helpers move one shared offset forward. Errors are not thrown:
 * the first one is recorded, the loops stop on it, and the value built so far is still returned,
 * so a caller has to look at the error string before using the result. Numbers stay as source text
 * until integer() or real() converts them.
 */
#include "json_reader.h"

#include <cstdlib>

namespace interop {
namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    // Anything but whitespace after the first value is an error, so "1 2" fails at offset 2. An
    // empty text fails in read() at offset 0.
    Json document() {
        Json value = read();
        skipSpace();
        if (error_.empty() && at_ != text_.size()) fail("text after the value");
        return value;
    }
    const std::string& error() const { return error_; }

private:
    // Keeps the first error only, because callers go on to report follow-on errors while the
    // recursion unwinds. For {"a" 1} the message stays "':' expected at offset 5".
    void fail(const std::string& what) {
        if (error_.empty()) error_ = what + " at offset " + std::to_string(at_);
    }
    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    bool take(char c) {
        skipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Unlike take(), skips no space first, so it can also match directly behind an escape in
    // string(). A text that ends early compares unequal.
    bool word(const char* w) {
        const std::string s(w);
        if (text_.compare(at_, s.size(), s) != 0) return false;
        at_ += s.size();
        return true;
    }

    Json read() {
        Json v;
        skipSpace();
        // With an error already recorded this returns without consuming input, which ends the
        // recursion.
        if (!error_.empty() || at_ >= text_.size()) {
            fail("a value expected");
            return v;
        }
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            v.type = Json::Type::Object;
            // The empty object is handled before the loop, so after a comma a member name is
            // required and {"a":1,} is an error.
            if (take('}')) return v;
            do {
                skipSpace();
                if (at_ >= text_.size() || text_[at_] != '"') {
                    fail("a member name expected");
                    return v;
                }
                std::string name = string();
                if (!take(':')) fail("':' expected");
                Json member = read();
                // Members keep their source order, and duplicate names are all stored.
                v.members.emplace_back(std::move(name), std::move(member));
            } while (error_.empty() && take(','));
            if (!take('}')) fail("'}' expected");
        } else if (c == '[') {
            ++at_;
            v.type = Json::Type::Array;
            if (take(']')) return v;
            do v.items.push_back(read());
            while (error_.empty() && take(','));
            if (!take(']')) fail("']' expected");
        } else if (c == '"') {
            v.type = Json::Type::String;
            v.text = string();
        } else if (word("null")) {
        } else if (word("true")) {
            v.type = Json::Type::Bool;
            v.boolean = true;
        } else if (word("false")) {
            v.type = Json::Type::Bool;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = Json::Type::Number;
            const std::size_t from = at_;
            while (at_ < text_.size() && std::string("+-.eE0123456789").find(text_[at_]) != std::string::npos)
                ++at_;
            // Only the run of number characters is collected here; its value is worked out on
            // demand.
            v.text = text_.substr(from, at_ - from);
        } else {
            fail("no JSON value");
        }
        return v;
    }

    // Example: U+00E9 takes the second branch, 0xC0 | 3 and 0x80 | 0x29, giving the bytes C3 A9.
    void appendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::uint32_t hex4() {
        if (at_ + 4 > text_.size()) {
            fail("a short \\u escape");
            return 0;
        }
        const std::string digits = text_.substr(at_, 4);
        char* end = nullptr;
        const unsigned long n = std::strtoul(digits.c_str(), &end, 16);
        // strtoul stops at the first character that is not a hex digit, so an end short of 4
        // exposes it. Failing before the offset moves makes the message point at the digits.
        if (end != digits.c_str() + 4) fail("a bad \\u escape");
        at_ += 4;
        return static_cast<std::uint32_t>(n);
    }

    // At the opening quote.
    std::string string() {
        std::string out;
        ++at_;
        while (error_.empty()) {
            if (at_ >= text_.size()) {
                fail("an unterminated string");
                break;
            }
            const char c = text_[at_++];
            if (c == '"') break;
            // Without the cast, bytes of 0x80 and up would be negative where char is signed, and
            // UTF-8 text would be rejected as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("a control character in a string");
                break;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                fail("an unterminated escape");
                break;
            }
            const char e = text_[at_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && word("\\u")) {
                        const std::uint32_t low = hex4();
                        // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    fail("an unknown escape");
            }
        }
        return out;
    }

    // Held by reference, so the text must outlive the Reader.
    const std::string& text_;
    // Never passes text_.size(), which compare() and substr() rely on, as they throw beyond it.
    std::size_t at_ = 0;
    std::string error_;
};

}  // namespace

// With duplicate names the first wins. A missing key gives one shared default value, static so
// that the returned reference stays valid; has() tells the two cases apart.
const Json& Json::operator[](const std::string& key) const {
    static const Json kNull;
    for (const auto& [name, value] : members)
        if (name == key) return value;
    return kNull;
}

bool Json::has(const std::string& key) const {
    for (const auto& member : members)
        if (member.first == key) return true;
    return false;
}

// Reads up to the first character that cannot continue an integer: "1.5e3" gives 1 here and 1500
// from real(). Values that are not numbers give 0.
std::int64_t Json::integer() const {
    return type == Type::Number ? std::strtoll(text.c_str(), nullptr, 10) : 0;
}

double Json::real() const { return type == Type::Number ? std::strtod(text.c_str(), nullptr) : 0.0; }

Json parseJson(const std::string& text, std::string& error) {
    Reader reader(text);
    Json value = reader.document();
    error = reader.error();
    return value;
}

}  // namespace interop
