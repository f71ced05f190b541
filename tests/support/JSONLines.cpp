/*
 * Splits a log at its newlines and parses each line separately, skipping those that are not JSON
 * objects or carry another event name.
 */
#include "support/JSONLines.hpp"

#include <string>

#include "support/TempFolder.hpp"

namespace ferrow::test {

std::vector<JSONObject> jsonlRecords(const std::filesystem::path& file, std::string_view event) {
    std::vector<JSONObject> out;
    const std::string text = readFile(file);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline still counts; at then becomes text.size() + 1, which ends
        // the loop.
        if (end == std::string::npos) end = text.size();
        auto record = parseJSONObject(text.substr(at, end - at));
        if (record && (event.empty() || record->getString("event") == event)) out.push_back(std::move(*record));
        at = end + 1;
    }
    return out;
}

}  // namespace ferrow::test
