#pragma once
// Reading exiftool's "-json" output. exiftool prints values that look
// numeric (an all-digit serial, a firmware "1.10", "123456789E12") as bare
// JSON numbers; read as numbers they would lose their exact text. Here every
// bare number is read as a string holding its literal text, so such values
// reach their callers exactly as exiftool wrote them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "metadata/ExifToolReading.hpp"

namespace ferrow::ExifToolJSON {

// The JSON text with every number literal outside strings turned into a
// string literal of the same characters. Anything else is left unchanged.
std::string quoteNumbers(std::string_view json);

// Parses exiftool's JSON output keeping number texts; none when malformed.
std::optional<JSONValue> parse(std::string_view json);

// The value text of one identity tag: an array gives its first element
// (empty: ""), null "", true/false "True"/"False", a string itself, and
// anything else its compact JSON rendering.
std::string identityText(const JSONValue& value);

// The first object of the output as a tag map; empty unless the output is
// an array of objects.
TagMap identityTags(std::string_view json);

// One object of the output as a tag map: every key with its identityText.
TagMap tagsOf(const JSONObject& object);

// One object of the output as a still's record (see stills).
StillRecord still(const JSONObject& object);

// The value as exiftool's "-s3" would print it: a list's elements joined by
// ", ", true/false as "True"/"False", null as "".
std::string printedText(const JSONValue& value);

// One record per object of the output, in order; empty unless the output is
// an array of objects. A string (or number) is kept, a boolean gives "1" or
// "0", anything else "".
std::vector<StillRecord> stills(std::string_view json);

}  // namespace ferrow::ExifToolJSON
