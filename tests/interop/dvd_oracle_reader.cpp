/*
 * Parses the oracle's text into records, one a line, and answers lookups on them. Values stay
 * text: filters compare them exactly, and a caller converts a field only when it asks for a number
 * or a list.
 */
#include "dvd_oracle_reader.h"

#include <sstream>

namespace interop {

const std::string& OracleRecord::text(const std::string& key) const {
    // Static, so the reference returned for an absent key outlives the call.
    static const std::string none;
    const auto found = fields.find(key);
    return found == fields.end() ? none : found->second;
}

std::int64_t OracleRecord::number(const std::string& key) const {
    const std::string& value = text(key);
    // Digits alone pass, so a sign or a space also gives -1, which no field can hold as a value.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(value);
}

std::vector<std::uint32_t> OracleRecord::list(const std::string& key, int base) const {
    std::vector<std::uint32_t> values;
    std::istringstream items(text(key));
    // An absent field gives an empty list; an item that does not start with a number makes stoul
    // throw.
    for (std::string item; std::getline(items, item, ',');)
        values.push_back(static_cast<std::uint32_t>(std::stoul(item, nullptr, base)));
    return values;
}

std::vector<const OracleRecord*> OracleDump::all(const std::string& kind, const OracleFilter& filter) const {
    std::vector<const OracleRecord*> found;
    for (const OracleRecord& record : records) {
        bool match = record.kind == kind;
        // has() tells an absent field from an empty one, as text() gives "" for both. An empty
        // filter matches every record of the kind.
        for (const auto& [key, value] : filter) match = match && record.has(key) && record.text(key) == value;
        // Points into records, so the result is good only while the dump lives and records is
        // unchanged.
        if (match) found.push_back(&record);
    }
    return found;
}

const OracleRecord* OracleDump::first(const std::string& kind, const OracleFilter& filter) const {
    const std::vector<const OracleRecord*> found = all(kind, filter);
    return found.empty() ? nullptr : found.front();
}

OracleDump parseOracleDump(const std::string& text) {
    OracleDump dump;
    std::istringstream lines(text);
    int lineNumber = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        if (line.empty() || line.front() == '#') continue;
        std::istringstream words(line);
        OracleRecord record;
        words >> record.kind;
        for (std::string word; words >> word;) {
            const std::size_t eq = word.find('=');
            // Splits at the first '=': "a=b=c" is key a, value "b=c". A repeated key keeps its
            // first value and counts as an error.
            if (eq == std::string::npos || eq == 0 ||
                !record.fields.emplace(word.substr(0, eq), word.substr(eq + 1)).second) {
                // The first bad word is the one reported; the record still keeps its good fields.
                if (dump.error.empty())
                    dump.error = "line " + std::to_string(lineNumber) + ": \"" + word + "\"";
                continue;
            }
        }
        dump.records.push_back(std::move(record));
    }
    return dump;
}

}  // namespace interop
