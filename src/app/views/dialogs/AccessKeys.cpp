/*
 * Gives button texts keyboard access keys by putting "&" before a letter. Keys already named in
 * any text are collected first, so an earlier text cannot take a key that a later one names
 * itself.
 */
#include "app/views/dialogs/AccessKeys.hpp"

#include <cctype>
#include <optional>
#include <set>

namespace ferrow::AccessKeys {

namespace {

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The key a text already names: the character after a lone "&".
std::optional<char> namedKey(const std::string& text) {
    // In "A && &B" the doubled "&" is skipped as a pair and the key is 'b'.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> given(const std::vector<std::string>& texts, const std::string& reserved) {
    // Compared with lower-case keys, so reserved letters must be given in lower case.
    std::set<char> taken(reserved.begin(), reserved.end());
    for (const std::string& text : texts)
        if (const auto key = namedKey(text)) taken.insert(*key);
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        std::string shown = text;
        if (!namedKey(text)) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '&') {  // "&&": a literal "&"
                    ++i;
                    continue;
                }
                if (!asciiLetter(text[i])) continue;
                const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
                // With nothing reserved, "Save" and "Skip" become "&Save" and "S&kip", since 's'
                // is taken by then. A text with no free letter stays as it is.
                if (!taken.insert(key).second) continue;
                shown.insert(i, 1, '&');
                break;
            }
        }
        out.push_back(std::move(shown));
    }
    return out;
}

}  // namespace ferrow::AccessKeys
