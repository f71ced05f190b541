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

// The same facts read in this process with the libraries ffprobe is built
// on, without starting a program for every clip: the fields ffprobe would
// report are gathered in ffprobe's own forms and condensed by the same rules,
// so the result equals probe()'s. None when the file cannot be opened as
// media.
std::optional<VideoMeta> probeInProcess(const std::string& file);

// None only when the text is not JSON or not an object.
std::optional<VideoMeta> parse(std::string_view json);
// The condensing of a parsed report.
VideoMeta condense(const JSONObject& report);

// A whole number from a JSON number (truncated), boolean (1 or 0) or a text
// that is an optionally signed run of ASCII digits within 64 bits.
std::optional<std::int64_t> intLike(const JSONValue* value);

}  // namespace ferrow::FFprobe
