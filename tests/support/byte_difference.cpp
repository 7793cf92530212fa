/*
 * Turns two unequal byte strings into a short failure text. describeDifference finds the first
 * offset where they part and gives it to hexWindow once per side, so both dumps cover the same
 * offsets.
 */
#include "byte_difference.h"

#include <algorithm>
#include <cstdio>

namespace fixtures {

namespace {
constexpr std::size_t kBefore = 8;   // bytes shown before the first difference
constexpr std::size_t kWindow = 32;  // bytes shown in all
}  // namespace

std::string hexWindow(std::string_view label, const Bytes& bytes, std::size_t at) {
    // Clamped because the subtraction is unsigned: at = 3 starts at 0, at = 20 starts at 12.
    const std::size_t from = at >= kBefore ? at - kBefore : 0;
    char head[32];
    // A string_view need not end in a null, so the precision bounds the read.
    std::snprintf(head, sizeof head, "  %-9.*s", static_cast<int>(std::min<std::size_t>(label.size(), 20)),
                  label.data());
    std::string text = head;
    for (std::size_t i = from; i < from + kWindow && i < bytes.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, i == at ? "[%02x]" : " %02x ", bytes[i]);
        text += hex;
    }
    if (at >= bytes.size()) text += " (ends here)";
    return text + "\n";
}

std::string describeDifference(const Bytes& expected, const Bytes& actual, std::string_view expectedName,
                               std::string_view actualName) {
    if (expected == actual) return {};
    // With both ends given, the search stops at the shorter side: if one is a prefix of the other,
    // `at` is the shorter size and that side's window reads "(ends here)".
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto at = static_cast<std::size_t>(mismatch.first - expected.begin());
    char offset[64];
    std::snprintf(offset, sizeof offset, "%zu (0x%zx)", at, at);
    std::string text;
    text.append(expectedName).append(" has ").append(std::to_string(expected.size())).append(" bytes, ");
    text.append(actualName).append(" ").append(std::to_string(actual.size()));
    text.append("; first difference at offset ").append(offset).append(":\n");
    return text + hexWindow(expectedName, expected, at) + hexWindow(actualName, actual, at);
}

}  // namespace fixtures
