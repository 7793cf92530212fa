// The JSON writer: commas and line breaks as objects and arrays nest, every
// integer type at its limits, null, bools and raw values, and the escaping of
// strings (control bytes, valid UTF-8 passing, invalid bytes replaced). The
// expected texts are written out by hand from RFC 8259's grammar.
#include "report/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace {

using tollvik::JsonWriter;

TEST(JsonWriter, PutsCommasAndLineBreaksAsValuesNest) {
    using Layout = JsonWriter::Layout;
    struct Case {
        const char* name;
        std::function<void(JsonWriter&)> write;
        std::string out;
    };
    const Case cases[] = {
        {"empty object", [](JsonWriter& w) { w.beginObject().endObject(); }, "{}"},
        {"empty array", [](JsonWriter& w) { w.beginArray().endArray(); }, "[]"},
        {"empty array, one per line", [](JsonWriter& w) { w.beginArray(Layout::OnePerLine).endArray(); },
         "[\n]"},
        {"a lone number", [](JsonWriter& w) { w.value(7); }, "7"},
        {"members, nested",
         [](JsonWriter& w) {
             w.beginObject();
             w.key("a").value(1);
             w.key("b").beginObject();
             w.key("c").beginArray().value(1).value("x").null().value(true).value(false).endArray();
             w.key("d").beginObject().endObject();
             w.endObject();
             w.key("e").beginArray();
             w.beginArray().endArray();
             w.beginArray().beginObject().endObject().endArray();
             w.endArray();
             w.endObject();
         },
         R"({"a":1,"b":{"c":[1,"x",null,true,false],"d":{}},"e":[[],[{}]]})"},
        {"one per line, a compact array inside",
         [](JsonWriter& w) {
             w.beginArray(Layout::OnePerLine);
             w.beginObject().key("a").beginArray().value(1).value(2).endArray().endObject();
             w.beginObject().key("b").beginObject().endObject().endObject();
             w.endArray();
         },
         "[\n{\"a\":[1,2]},\n{\"b\":{}}\n]"},
        {"a member after a one-per-line array",
         [](JsonWriter& w) {
             w.beginObject();
             w.key("s").beginArray(Layout::OnePerLine).value(1).endArray();
             w.key("t").value(2);
             w.endObject();
         },
         "{\"s\":[\n1\n],\"t\":2}"},
        {"integers at their limits",
         [](JsonWriter& w) {
             w.beginArray();
             w.value(std::numeric_limits<std::uint64_t>::max());
             w.value(std::uint64_t{0});
             w.value(std::numeric_limits<std::int64_t>::min());
             w.value(std::numeric_limits<std::int64_t>::max());
             w.value(-1);
             w.value(std::numeric_limits<std::uint32_t>::max());
             w.value(std::numeric_limits<std::int16_t>::min());
             w.value(std::numeric_limits<long long>::min());
             w.value(std::numeric_limits<unsigned long long>::max());
             w.endArray();
         },
         "[18446744073709551615,0,-9223372036854775808,9223372036854775807,-1,4294967295,-32768,"
         "-9223372036854775808,18446744073709551615]"},
        // A string literal stays a string (it would convert to bool first).
        {"strings and bools", [](JsonWriter& w) { w.beginArray().value("abc").value(true).endArray(); },
         R"(["abc",true])"},
        {"a raw number", [](JsonWriter& w) { w.beginObject().key("mpeg_version").raw("2.5").endObject(); },
         R"({"mpeg_version":2.5})"},
        {"keys and values escaped",
         [](JsonWriter& w) { w.beginObject().key("a\"b\n").value("caf\xe9").endObject(); },
         "{\"a\\\"b\\n\":\"caf\xef\xbf\xbd\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "prefix ";  // the writer appends
        JsonWriter w(out);
        c.write(w);
        EXPECT_EQ(out, "prefix " + c.out);
    }
}

TEST(JsonString, EscapesAndReplacesInvalidUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Out_e0.m2v", "\"Out_e0.m2v\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\tnl\ncr\rbs\bff\f", "\"tab\\tnl\\ncr\\rbs\\bff\\f\""},
        {std::string("\x01\x1f\x00z", 4), "\"\\u0001\\u001f\\u0000z\""},
        {"\x7f", "\"\x7f\""},
        // Valid UTF-8 of 2, 3 and 4 bytes passes unchanged.
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac",
         "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
        // A Latin-1 byte, a lone continuation byte, an overlong '/', a UTF-16
        // surrogate, a code point above U+10FFFF, a sequence cut short.
        {"caf\xe9", "\"caf\xef\xbf\xbd\""},
        {"\x80", "\"\xef\xbf\xbd\""},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        // 0xFF is never UTF-8; a cut-short sequence before more text is
        // replaced byte by byte, and what follows passes.
        {"\xff\xc3\xa9", "\"\xef\xbf\xbd\xc3\xa9\""},
        {"\xf0\x9f\x8ez\x1e", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\\u001e\""},
    };
    for (const Case& c : cases) {
        std::string out;
        tollvik::appendJsonString(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
