/*
 * Looks up help topics by id and searches their titles and bodies without regard to case. A search
 * lowers both the typed text and each topic through the same path: decode UTF-8, map each code
 * point, encode it again. Both sides must use that one mapping, or equal words would stop
 * matching.
 */
#include "app/toolwindows/HelpContent.hpp"

#include <algorithm>

#include "foundation/ASCII.hpp"
#include "foundation/UTF8.hpp"

namespace ferrow::HelpContent {

namespace {

// Lower case for searching: ASCII and the Latin, Greek and Cyrillic capitals
// the help texts and a pilot's typing can hold; other characters pass as
// they are. The same mapping whatever the locale.
char32_t lowered(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    // U+00C9 becomes U+00E9, for example; U+00D7 is the multiplication sign and has no lower case.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;                 // Latin-1
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Capitals and small letters alternate here, but the parity differs by stretch: U+0100 is
        // a capital at an even number, U+0139 one at an odd number. Either way the small letter is
        // the next code point.
        const bool oddCase = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddCase ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;           // Latin Extended-A pairs
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;               // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;                             // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Writes one to four bytes by the size of the code point: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29,
// the bytes C3 A9.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lowerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Bytes that do not decode are copied unchanged, so damaged text neither stops the loop
        // nor loses content. The loop relies on len being at least 1.
        const auto step = utf8::decode(p, end);
        if (step.valid)
            appendUTF8(out, lowered(step.cp));
        else
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(step.len));
        p += step.len;
    }
    return out;
}

}  // namespace

// The id must match exactly, including case; the caller gets a copy of the first match.
std::optional<HelpTopic> topic(std::string_view id) {
    const auto& list = topics();
    const auto found = std::find_if(list.begin(), list.end(), [&](const HelpTopic& t) { return t.id == id; });
    if (found == list.end()) return std::nullopt;
    return *found;
}

std::vector<HelpTopic> search(std::string_view text) {
    const std::string needle = lowerText(ASCII::trimmedBlanks(text));
    // A blank search lists every topic; otherwise the matches keep the order of topics().
    if (needle.empty()) return topics();
    std::vector<HelpTopic> found;
    for (const auto& t : topics())
        if (lowerText(t.title).find(needle) != std::string::npos || lowerText(t.body).find(needle) != std::string::npos)
            found.push_back(t);
    return found;
}

}  // namespace ferrow::HelpContent
