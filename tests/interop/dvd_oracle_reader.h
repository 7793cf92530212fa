// Reads dvd_oracle's output back (the line format at the top of
// dvd_oracle.cpp): libdvdread's reading of a disc's IFOs, for the tests that
// compare it with ours.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace interop {

// One line: its kind ("title", "cell", ...) and its key=value fields.
struct OracleRecord {
    std::string kind;
    std::map<std::string, std::string> fields;

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    // The field's text; "" when there is none.
    const std::string& text(const std::string& key) const;
    // A decimal field; -1 when there is none or it is not a number.
    std::int64_t number(const std::string& key) const;
    // A comma-separated list of decimal or hex numbers.
    std::vector<std::uint32_t> list(const std::string& key, int base = 10) const;
};

using OracleFilter = std::vector<std::pair<std::string, std::string>>;

struct OracleDump {
    std::vector<OracleRecord> records;  // in output order
    std::string error;                  // empty when every line was read

    // The records of the kind whose fields hold every key and value of filter.
    std::vector<const OracleRecord*> all(const std::string& kind, const OracleFilter& filter = {}) const;
    // The first of them; nullptr when there is none.
    const OracleRecord* first(const std::string& kind, const OracleFilter& filter = {}) const;
};

OracleDump parseOracleDump(const std::string& text);

}  // namespace interop
