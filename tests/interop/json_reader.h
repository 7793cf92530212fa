// A small JSON reader for the tests that read tollvik-demux's --json report
// back: enough of RFC 8259 to read a whole document into a tree, strings with
// their escapes, numbers kept as written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace interop {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text;  // a string's value (UTF-8), or a number as written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in document order

    bool isNull() const { return type == Type::Null; }
    // The member called key; a null value when there is none (or this is no object).
    const Json& operator[](const std::string& key) const;
    bool has(const std::string& key) const;
    // A number's value; 0 for anything else.
    std::int64_t integer() const;
    double real() const;
};

// Reads the whole of text as one JSON value; on failure, error says where.
Json parseJson(const std::string& text, std::string& error);

}  // namespace interop
