#pragma once
// Runs ffprobe on one file and condenses its JSON report into a VideoMeta.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/JSONValue.hpp"
#include "metadata/ToolSearch.hpp"
#include "metadata/VideoMeta.hpp"

namespace ferrow::FFprobe {

inline constexpr double kTimeout = 30;

// The first usable ffprobe of this process's search, or none.
std::optional<std::string> locate();
std::optional<std::string> locate(const ToolSearch& search);

// None after a time-out, a non-zero exit status or a report that is not a
// JSON object.
std::optional<VideoMeta> probe(const std::string& file, const std::string& ffprobe);

// None only when the text is not JSON or not an object.
std::optional<VideoMeta> parse(std::string_view json);

// A whole number from a JSON number (truncated), boolean (1 or 0) or a text
// that is an optionally signed run of ASCII digits within 64 bits.
std::optional<std::int64_t> intLike(const JSONValue* value);

}  // namespace ferrow::FFprobe
