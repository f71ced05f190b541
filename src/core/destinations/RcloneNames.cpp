#include "destinations/RcloneNames.hpp"

#include "foundation/UnicodeText.hpp"

namespace ferrow::RcloneNames {

namespace {

// The symbols rclone writes for control characters: U+2400 + the byte for
// 0x00–0x1F, U+2421 for DEL. In UTF-8 each is E2 90 xx.
constexpr unsigned char kLead0 = 0xE2, kLead1 = 0x90;
constexpr unsigned char kSymbolFirst = 0x80, kSymbolLastControl = 0x9F, kSymbolDelete = 0xA1;

bool isSymbolAt(std::string_view s, std::size_t i) {
    if (i + 3 > s.size()) return false;
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]),
               c = static_cast<unsigned char>(s[i + 2]);
    return a == kLead0 && b == kLead1 && ((c >= kSymbolFirst && c <= kSymbolLastControl) || c == kSymbolDelete);
}

// "‛", rclone's mark for a symbol that stands for itself.
bool isQuoteAt(std::string_view s, std::size_t i) {
    return i + 3 <= s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
           static_cast<unsigned char>(s[i + 1]) == 0x80 && static_cast<unsigned char>(s[i + 2]) == 0x9B;
}

void appendSymbol(std::string& out, unsigned char control) {
    out.push_back(static_cast<char>(kLead0));
    out.push_back(static_cast<char>(kLead1));
    out.push_back(static_cast<char>(control == 0x7F ? kSymbolDelete : kSymbolFirst + control));
}

}  // namespace

std::optional<std::string> listed(std::string_view path, Destination destination, std::string* why) {
    auto refuse = [&](const char* text) -> std::optional<std::string> {
        if (why) *why = text;
        return std::nullopt;
    };
    if (path.find('\n') != std::string_view::npos || path.find('\r') != std::string_view::npos)
        return refuse("holds a line break");
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        // A name holding rclone's own symbols would be read back as another
        // name: these few are refused rather than guessed at.
        if (isSymbolAt(path, i) || isQuoteAt(path, i))
            return refuse("holds one of the symbols rclone writes for control characters (\u2400\u2013\u2421 or \u201B)");
        if (c == 0) return refuse("holds a zero byte");
        if (c < 0x20 || c == 0x7F) {
            // An object store's listing is XML, which cannot hold most of
            // these: the name would go up and then never be listed again.
            if (destination == Destination::remote)
                return refuse("holds a control character, which the destination cannot list");
            appendSymbol(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    if (destination == Destination::remote && UnicodeText::decodeUTF8Lossy(path) != path)
        return refuse("holds bytes that are not UTF-8, which the destination cannot store as a name");
    return out;
}

std::string unlisted(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (isQuoteAt(path, i) && i + 3 < path.size()) {
            // "‛" before a symbol or before itself: the next character as it is.
            if (isSymbolAt(path, i + 3) || isQuoteAt(path, i + 3)) {
                out.append(path.substr(i + 3, 3));
                i += 5;
                continue;
            }
        }
        if (isSymbolAt(path, i)) {
            const auto c = static_cast<unsigned char>(path[i + 2]);
            if (c != kSymbolFirst) {  // a zero byte never stands in a name
                out.push_back(static_cast<char>(c == kSymbolDelete ? 0x7F : c - kSymbolFirst));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    return out;
}

}  // namespace ferrow::RcloneNames
