/*
 * Keeps string pairs in insertion order and converts them to and from a small subset of JSON. The
 * key list holds the order and the hash table holds the values; every key is in both, and set()
 * and remove() change the two together. The writer and the comparison rely on this, as they
 * dereference table lookups without a test. Decoding repairs invalid UTF-8 first, then walks the
 * text once with Reader and fills the map through set(), so repeated keys follow the same rule as
 * ordinary assignments.
 */
#include "engine/records/OrderedStringMap.hpp"

#include <algorithm>

#include "foundation/UnicodeText.hpp"
#include "foundation/UTF8.hpp"

namespace ferrow {

const std::string* OrderedStringMap::find(std::string_view key) const {
    // The table's hash and comparison are transparent, so a string_view is looked up without
    // building a std::string.
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

std::optional<std::string> OrderedStringMap::get(std::string_view key) const {
    if (const std::string* v = find(key)) return *v;
    return std::nullopt;
}

void OrderedStringMap::set(const std::string& key, std::string value) {
    // try_emplace leaves `value` unmoved when the key is already present, which is why it can
    // still be moved in the else branch.
    auto [it, inserted] = values_.try_emplace(key, std::move(value));
    if (inserted) {
        keys_.push_back(key);
    } else {
        it->second = std::move(value);
    }
}

void OrderedStringMap::set(const std::string& key, std::optional<std::string> value) {
    if (value) {
        set(key, std::move(*value));
    } else {
        remove(key);
    }
}

void OrderedStringMap::remove(std::string_view key) {
    auto it = values_.find(key);
    if (it == values_.end()) return;
    values_.erase(it);
    // The invariant guarantees a match in the list. The search and the shift are linear, so
    // removing many keys one by one costs far more than adding them.
    keys_.erase(std::find(keys_.begin(), keys_.end(), key));
}

std::string OrderedStringMap::encodedIndent2() const {
    if (keys_.empty()) return "{}";
    std::string out;
    std::size_t estimate = 4;
    // The 10 per entry are two spaces of indent, four quotes, ": " and ",\n"; the initial 4 are
    // the braces with their newlines. Escapes can make the text longer, and then the string simply
    // grows.
    for (const auto& k : keys_) estimate += k.size() + values_.find(k)->second.size() + 10;
    out.reserve(estimate);
    out += "{\n";
    bool first = true;
    for (const auto& k : keys_) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        UnicodeText::appendJSONString(out, k);
        out += ": ";
        UnicodeText::appendJSONString(out, values_.find(k)->second);
    }
    out += "\n}";
    return out;
}

namespace {

// A cursor over the text being decoded. The position never passes the end of the text, and the
// view must outlive the reader. A failed take() consumes nothing, so callers can try one character
// after another; a failed string() may stop midway, and decoding is then given up.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    void skipSpace() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
            ++pos_;
        }
    }

    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // A JSON string starting at the current position, or none.
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (true) {
            // Copy the run of plain bytes up to the next quote or backslash.
            std::size_t stop = pos_;
            while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\\') ++stop;
            // The text ended before the closing quote.
            if (stop == s_.size()) return std::nullopt;
            out.append(s_.data() + pos_, stop - pos_);
            pos_ = stop + 1;
            if (s_[stop] == '"') return out;
            // A backslash was the last byte, so there is no escaped character to read.
            if (pos_ >= s_.size()) return std::nullopt;
            const char e = s_[pos_++];
            switch (e) {
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return std::nullopt;
                    char32_t cp = *unit;
                    // A low surrogate with no high one before it encodes no character.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!take('\\') || !take('u')) return std::nullopt;
                        auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    utf8::append(out, cp);
                    break;
                }
                default:
                    // Any other escaped character stands for itself; the
                    // bytes of a multi-byte character follow as plain bytes.
                    out.push_back(e);
                    break;
            }
        }
    }

    bool atEnd() const { return pos_ >= s_.size(); }

private:
    std::optional<char32_t> hex4() {
        // The position is at most the size, so this unsigned subtraction cannot wrap.
        if (s_.size() - pos_ < 4) return std::nullopt;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_ + i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return std::nullopt;
            v = v * 16 + static_cast<char32_t>(d);
        }
        // Moves on only after all four digits proved valid; "00e9" gives 0xE9.
        pos_ += 4;
        return v;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// Expects valid UTF-8 and a single flat object; a nested object, number or null fails where
// string() looks for a quote.
std::optional<OrderedStringMap> decodeValid(std::string_view text) {
    Reader r(text);
    r.skipSpace();
    if (!r.take('{')) return std::nullopt;
    OrderedStringMap map;
    r.skipSpace();
    // The empty object is accepted only here. Inside the loop a key must follow, which is what
    // rejects a trailing comma.
    if (r.take('}')) return map;
    while (true) {
        r.skipSpace();
        auto key = r.string();
        if (!key) return std::nullopt;
        r.skipSpace();
        if (!r.take(':')) return std::nullopt;
        r.skipSpace();
        auto value = r.string();
        if (!value) return std::nullopt;
        // The string overload of set() is chosen, so a repeated key is overwritten in place.
        map.set(*key, std::move(*value));
        r.skipSpace();
        if (r.take(',')) continue;
        if (r.take('}')) return map;
        return std::nullopt;
    }
}

}  // namespace

// The repaired text is a temporary that lives until decodeValid() returns; that is long enough,
// since the map stores its own strings and no views into the text.
std::optional<OrderedStringMap> OrderedStringMap::decode(std::string_view text) {
    // The text is read as Unicode scalars: bytes that are not UTF-8 stand for
    // U+FFFD, as they would after a lossy decode.
    if (!utf8::isValid(text)) return decodeValid(UnicodeText::decodeUTF8Lossy(text));
    return decodeValid(text);
}

bool operator==(const OrderedStringMap& a, const OrderedStringMap& b) {
    // Order counts: the same pairs inserted in a different order compare unequal. Once the lists
    // match, the lookups below cannot miss.
    if (a.keys_ != b.keys_) return false;
    for (const auto& k : a.keys_)
        if (a.values_.find(k)->second != b.values_.find(k)->second) return false;
    return true;
}

}  // namespace ferrow
