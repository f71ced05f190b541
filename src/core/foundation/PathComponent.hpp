#pragma once
// The one sanitiser for outside names (card names, volume names, pilot
// identifiers) that become a single component of a path: a file name or one
// folder level. The result can never name another folder.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrow::PathComponent {

// Longest component in bytes (the limit of common file systems).
inline constexpr std::size_t kMaxBytes = 255;

// Returns the name as one safe path component:
// - "/", NUL and control characters (U+0000–U+001F, U+007F, U+0080–U+009F)
//   each become "_";
// - the names "." and ".." become "_" and "__";
// - the result is cut to at most kMaxBytes bytes, never inside a UTF-8
//   sequence.
// An empty name stays empty: callers decide what an empty component means.
// Every other byte is kept, so ordinary names pass through unchanged.
std::string sanitize(std::string_view name);

// The text with every character that is neither a letter nor a number (in
// the Unicode sense) nor one of the ASCII characters of `alsoKeep` made
// "_", one for each character (an ill-formed byte counts as one).
std::string lettersAndNumbers(std::string_view text, std::string_view alsoKeep = {});

// True when `name` is already what sanitize would return for it.
bool isSafe(std::string_view name);

}  // namespace ferrow::PathComponent
