#pragma once
// Byte-wise text rules for ASCII: white space, letter case. Bytes outside
// ASCII (UTF-8 sequences among them) pass unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrow::ASCII {

// Space, tab, line feed, carriage return, vertical tab or form feed.
constexpr bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text without its leading and trailing white space.
std::string trimmed(std::string_view text);
// The text without its leading and trailing spaces and tabs; line breaks stay.
std::string trimmedBlanks(std::string_view text);
// A–Z made a–z.
std::string lowercased(std::string_view text);
// a–z made A–Z.
std::string uppercased(std::string_view text);
// Each of the `count` bytes as two lowercase hex digits.
std::string lowerHex(const unsigned char* bytes, std::size_t count);

}  // namespace ferrow::ASCII
