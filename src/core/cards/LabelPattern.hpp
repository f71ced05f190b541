#pragma once
// A small case-insensitive matcher for the fixed label patterns of the card
// Parts ("begins with ONB and a digit", "TF, digits, underscore, OSMO"...).
// Letters compare ASCII-case-insensitively; digits are ASCII digits.

#include <cstddef>
#include <string_view>

namespace ferrow {

class LabelPattern {
public:
    explicit LabelPattern(std::string_view text) : s_(text) {}

    static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // Each step consumes what it matched and says whether it matched; a
    // failed step consumes nothing.
    bool literal(std::string_view lit) {
        if (s_.size() - pos_ < lit.size()) return false;
        for (std::size_t i = 0; i < lit.size(); ++i)
            if (lower(s_[pos_ + i]) != lower(lit[i])) return false;
        pos_ += lit.size();
        return true;
    }
    bool digit() {
        if (pos_ < s_.size() && isDigit(s_[pos_])) {
            ++pos_;
            return true;
        }
        return false;
    }
    // One or more digits.
    bool digits() {
        if (!digit()) return false;
        while (digit()) {
        }
        return true;
    }
    bool letter() {
        if (pos_ < s_.size() && isLetter(s_[pos_])) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool oneOf(std::string_view chars) {
        if (pos_ < s_.size() && chars.find(s_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool atEnd() const { return pos_ == s_.size(); }

    static bool containsIgnoringCase(std::string_view text, std::string_view needle) {
        if (needle.size() > text.size()) return false;
        for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
            LabelPattern p(text.substr(i));
            if (p.literal(needle)) return true;
        }
        return false;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace ferrow
