#pragma once
// Small text helpers shared by the clock checks and the slate reader.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ASCII.hpp"

namespace ferrow::ClockText {

// Non-empty and ASCII digits only.
inline bool allDigits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), ASCII::isDigit); }

// The value of a short run of ASCII digits (checked with allDigits first).
inline int number(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace ferrow::ClockText
