#include "foundation/Serial.hpp"

#include <algorithm>

namespace ferrow::Serial {

namespace {
bool isUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

bool isValid(std::string_view text) {
    const std::size_t n = text.size();
    if (n < 6 || n > 22) return false;
    if (!isUpperOrDigit(text.front())) return false;
    // The first rule (12+ capitals and digits) is covered by the second,
    // which also admits hyphens after the first character.
    return std::all_of(text.begin() + 1, text.end(), [](char c) { return isUpperOrDigit(c) || c == '-'; });
}

}  // namespace ferrow::Serial
