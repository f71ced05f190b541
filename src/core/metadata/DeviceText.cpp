#include "metadata/DeviceText.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstddef>

namespace ferrow::DeviceText {

bool isWhitespaceOrNewline(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Decodes the well-formed scalar starting at `i`; returns its length, or 0
// when the bytes there are not a valid sequence.
std::size_t decodeAt(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    out = c;
    return len;
}

}  // namespace

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t n = decodeAt(text, begin, c);
        if (n == 0 || !isWhitespaceOrNewline(c)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last scalar.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        char32_t c = 0;
        const std::size_t n = decodeAt(text, start, c);
        if (n != end - start || !isWhitespaceOrNewline(c)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string removingWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = decodeAt(text, i, c);
        if (n == 0) {
            out += text[i];  // an invalid byte is kept as it is
            ++i;
            continue;
        }
        if (!isWhitespaceOrNewline(c)) out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string lowercased(std::string_view text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string out;
    if (ascii) {
        out.reserve(text.size());
        for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

bool isMuxerName(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.size() < 5 || (t.compare(0, 4, "Lavf") != 0 && t.compare(0, 4, "Lavc") != 0)) return false;
    return t[4] >= '0' && t[4] <= '9';
}

}  // namespace ferrow::DeviceText
