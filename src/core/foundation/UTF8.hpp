#pragma once
// Small UTF-8 helpers shared by the JSON reader/writer and UnicodeText.
// Ill-formed input is split into "maximal subparts": each one stands for a
// single U+FFFD, the same units Python's "replace" error handler uses.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ferrow::utf8 {

struct Step {
    char32_t cp;   // the code point, or U+FFFD for an ill-formed unit
    int len;       // bytes consumed (at least 1)
    bool valid;
};

// Decodes one code point at p (p < end).
inline Step decode(const unsigned char* p, const unsigned char* end) {
    const unsigned b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true};
    int need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    int i = 1;
    for (; i <= need; ++i) {
        if (p + i >= end) return {0xFFFD, i, false};
        const unsigned b = p[i];
        if (b < lo || b > hi) return {0xFFFD, i, false};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, i, true};
}

inline Step decode(std::string_view s, std::size_t pos) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return decode(p + pos, p + s.size());
}

inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

inline std::uint64_t load8(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Flags (high bit of each byte) the bytes of w equal to c. Only the lowest
// flag is exact; bytes above a true match may be flagged too.
constexpr std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
}

inline bool isASCII(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    for (; i + 8 <= n; i += 8)
        if (load8(p + i) & kHighs) return false;
    for (; i < n; ++i)
        if (p[i] & 0x80) return false;
    return true;
}

inline bool isValid(std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    while (p < end) {
        if (end - p >= 8 && !(load8(p) & kHighs)) {
            p += 8;
            continue;
        }
        Step st = decode(p, end);
        if (!st.valid) return false;
        p += st.len;
    }
    return true;
}

}  // namespace ferrow::utf8
