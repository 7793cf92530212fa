// Where two byte strings part, for failure messages that point at the byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fixtures.h"

namespace fixtures {

// Empty when equal; otherwise both sizes, the first differing offset and a hex
// window of both sides around it, each side under its name.
std::string describeDifference(const Bytes& expected, const Bytes& actual,
                               std::string_view expectedName = "expected",
                               std::string_view actualName = "actual");

// One line: the label, then the bytes from a little before `at` with the byte
// at `at` in brackets, or "(ends here)" when `bytes` ends before it.
std::string hexWindow(std::string_view label, const Bytes& bytes, std::size_t at);

}  // namespace fixtures
