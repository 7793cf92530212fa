/*
 * Turns a DVB text field into UTF-8. A first byte below 0x20 selects the character table and is
 * left out of the text; the rest is then read in byte pairs for the two-byte table, or else byte
 * by byte.
 */
#include "ts/dvb_text.h"

namespace tollvik {

namespace {

// A code point of the Basic Multilingual Plane as UTF-8.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        // 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

std::string dvbText(std::span<const std::uint8_t> bytes) {
    constexpr std::uint8_t kUcs2Table = 0x11;  // ISO/IEC 10646, two bytes a character
    constexpr std::uint8_t kUtf8Table = 0x15;
    std::string text;
    std::size_t at = 0;
    std::uint8_t table = 0;
    if (!bytes.empty() && bytes[0] < 0x20) {
        // Character-table selection: 0x10 takes two more bytes, 0x1F one more.
        table = bytes[0];
        // This may lie past the end of a short field; the loops then don't run and the text is
        // empty.
        at = table == 0x10 ? 3 : table == 0x1F ? 2 : 1;
    }
    if (table == kUcs2Table) {
        // An odd last byte is dropped.
        for (; at + 1 < bytes.size(); at += 2) {
            const std::uint32_t c = (std::uint32_t{bytes[at]} << 8) | bytes[at + 1];
            // In two-byte text the control codes sit at 0xE080 to 0xE09F.
            if (c == 0xE08A)
                text += '\n';
            else if (c < 0xE080 || c > 0xE09F)
                appendUtf8(text, c);
        }
        return text;
    }
    for (; at < bytes.size(); ++at) {
        const std::uint8_t c = bytes[at];
        if (c == 0x8A) {
            text += '\n';
        } else if (table == kUtf8Table) {
            text += static_cast<char>(c);
        } else if (c < 0x80 || c >= 0xA0) {
            // An ISO 8859-1 byte equals its code point.
            appendUtf8(text, c);
        }
    }
    return text;
}

}  // namespace tollvik
