// A small JSON writer: appends one value after another to a string, keeping
// track of the objects and arrays open so that the commas and colons fall
// where they belong. It writes no spaces; integers in full, strings escaped
// as appendJsonString does.
//
//     JsonWriter w(out);
//     w.beginObject();
//     w.key("bytes").value(n);
//     w.key("file");
//     if (name.empty()) w.null(); else w.value(name);
//     w.endObject();
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tollvik {

class JsonWriter {
public:
    enum class Layout {
        Compact,     // [1,2]
        OnePerLine,  // [\n1,\n2\n]: each element on a line of its own, the closing bracket too
    };

    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray(Layout layout = Layout::Compact);
    JsonWriter& endArray();
    // The name of the open object's next member; its value comes next.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::uint64_t n);
    JsonWriter& value(std::int64_t n);
    // Any other integer type, as one of the two above.
    template <std::integral T>
    JsonWriter& value(T n) {
        if constexpr (std::signed_integral<T>)
            return value(static_cast<std::int64_t>(n));
        else
            return value(static_cast<std::uint64_t>(n));
    }
    JsonWriter& value(bool b);
    JsonWriter& value(std::string_view s);
    // (Without it a string literal would be taken for a bool.)
    JsonWriter& value(const char* s) { return value(std::string_view(s)); }
    JsonWriter& null();
    // A value already in JSON form, written as it is (e.g. the number 2.5).
    JsonWriter& raw(std::string_view json);

private:
    struct Open {
        bool onePerLine = false;
        bool empty = true;
    };

    // The comma (and line break) due before a value, unless a key precedes it.
    void separate();
    void close(char bracket);

    std::string& out_;
    std::vector<Open> open_;
    bool afterKey_ = false;
};

// Appends s to out as a JSON string, quotes included. Valid UTF-8 passes
// unchanged except for '"', '\\' and control characters, which are escaped;
// each byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

}  // namespace tollvik
