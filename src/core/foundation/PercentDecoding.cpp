/*
 * Decodes in a single pass, so an escape's result is never decoded again: "%2541" gives "%41".
 */
#include "foundation/PercentDecoding.hpp"

namespace ferrow {

std::optional<std::string> percentDecoded(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end fails, while "%41" gives 4 * 16 +
        // 1 = 65, "A".
        if (i + 2 >= text.size() || digit(text[i + 1]) < 0 || digit(text[i + 2]) < 0) return std::nullopt;
        const int byte = digit(text[i + 1]) * 16 + digit(text[i + 2]);
        if (byte == 0) return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    // Catches zero bytes that stood unescaped in the text.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

}  // namespace ferrow
