#pragma once
// Reading back the JSON-lines logs the runs write.

#include <filesystem>
#include <string_view>
#include <vector>

#include "foundation/JSONValue.hpp"

namespace ferrow::test {

// The object records of a JSON-lines file, in order (none when the file is
// missing); with an event name, only the records whose "event" is that name.
std::vector<JSONObject> jsonlRecords(const std::filesystem::path& file, std::string_view event = {});

}  // namespace ferrow::test
