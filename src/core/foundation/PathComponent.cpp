/*
 * Turns outside text into path-friendly names by two separate routes. One walks Unicode characters
 * and keeps only letters, numbers and chosen ASCII; the other walks bytes, replaces separators and
 * control characters, then limits the length. The safety check runs the second route and compares,
 * so the two cannot disagree.
 */
#include "foundation/PathComponent.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ferrow::PathComponent {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string lettersAndNumbers(std::string_view text, std::string_view alsoKeep) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past the sequence and sets `c` negative when it is ill-formed, which the test
        // below turns into "_".
        U8_NEXT(bytes, i, length, c);
        const bool kept = c >= 0 && ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) ||
                                     (c < 0x80 && alsoKeep.find(static_cast<char>(c)) != std::string_view::npos));
        if (kept) {
            out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else {
            out += '_';
        }
    }
    return out;
}

std::string sanitize(std::string_view name) {
    if (name == ".") return "_";
    if (name == "..") return "__";

    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c < 0x20 || c == 0x7F) {
            out.push_back('_');
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // U+0080–U+009F, the C1 control characters.
            out.push_back('_');
            // The pair C2 85 is one character, so its second byte is skipped and one "_" results.
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }

    if (out.size() > kMaxBytes) {
        // A three-byte character at bytes 254 to 256 makes the cut step back from 255 to 254,
        // dropping it whole.
        std::size_t cut = kMaxBytes;
        // Step back to the start of the sequence that straddles the limit.
        while (cut > 0 && isContinuation(static_cast<unsigned char>(out[cut]))) --cut;
        out.resize(cut);
    }
    return out;
}

bool isSafe(std::string_view name) { return sanitize(name) == name; }

}  // namespace ferrow::PathComponent
