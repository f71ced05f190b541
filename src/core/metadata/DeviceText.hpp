#pragma once
// Small text rules for device facts read from metadata: trimming of white
// space and line breaks (Unicode-aware: no-break space, ideographic space,
// line and paragraph separators count too) and Unicode lower-casing.

#include <string>
#include <string_view>

namespace ferrow::DeviceText {

// True for the scalars trimmed at the ends of a text: the space separators,
// tab, LF, VT, FF, CR, U+0085, U+2028 and U+2029.
bool isWhitespaceOrNewline(char32_t c);

// The text without white space and line breaks at both ends; inner ones stay.
std::string trimmed(std::string_view text);

// The text with every white-space scalar removed, wherever it stands.
std::string removingWhitespace(std::string_view text);

// Full Unicode lower-casing (root locale) of a UTF-8 text.
std::string lowercased(std::string_view text);

// Whether an "Encoder" value names the software that wrote the container
// rather than a camera: FFmpeg's libraries sign the files they mux or
// encode "Lavf" or "Lavc" and their version ("Lavf59.27.100").
bool isMuxerName(std::string_view text);

}  // namespace ferrow::DeviceText
