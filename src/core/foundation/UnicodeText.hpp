#pragma once
// Python string rules for files and reports that must match a Python tool's.
// Texts are UTF-8; "code point" means a decoded Unicode scalar.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::UnicodeText {

// Python's str < str: code-point order (equal to byte order of valid UTF-8).
bool lessThan(std::string_view a, std::string_view b);

// The JSON string literal, ensure_ascii style.
std::string jsonString(std::string_view s);
void appendJSONString(std::string& out, std::string_view s);

// Lines split at LF, CR and CR LF only.
std::vector<std::string> splitLines(std::string_view s);

// Python's str.isprintable().
bool isPrintable(std::string_view s);

// Python's str.ljust(width), counting code points.
std::string ljust(std::string_view s, std::size_t width);

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD (as Python's
// bytes.decode("utf-8", "replace") does).
std::string decodeUTF8Lossy(std::string_view bytes);
// The same, taking the bytes: well-formed text (the usual case) is moved, not
// copied.
std::string decodeUTF8Lossy(std::string&& bytes);

// Canonical composition (NFC) of a UTF-8 text.
std::string nfc(std::string_view s);

}  // namespace ferrow::UnicodeText
