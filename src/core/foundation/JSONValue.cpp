/*
 * Reads JSON text into a tree of values and writes it back. Reader descends recursively, bounded
 * by kMaxDepth, and stops at the first thing it cannot read. Objects keep their items in insertion
 * order; a hash index beside them is built when a large object is changed and used only while it
 * matches the item count. Canonically equivalent spellings count as one key, so keysEqual and
 * keyHash must agree. Writing runs on an explicit stack, and two values are equal when their
 * written text is.
 */
#include "foundation/JSONValue.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "foundation/UnicodeText.hpp"
#include "foundation/UTF8.hpp"

namespace ferrow {

namespace {

// ---------------------------------------------------------------------------
// Key equality: byte-identical keys are equal; otherwise keys are equal when
// their canonical compositions are. Pure ASCII text is its own composition.

bool keysEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const bool aa = utf8::isASCII(a), ab = utf8::isASCII(b);
    // Only two ASCII texts can be told apart by bytes alone. One ASCII side is not enough: the
    // Kelvin sign U+212A composes to a plain "K".
    if (aa && ab) return false;
    // Ill-formed text has no canonical form: only identical bytes match.
    if ((!aa && !utf8::isValid(a)) || (!ab && !utf8::isValid(b))) return false;
    return UnicodeText::nfc(a) == UnicodeText::nfc(b);
}

std::uint64_t hashBytes(std::string_view s) {
    // FNV-1a over 8-byte words, finished with a multiply-xorshift.
    std::uint64_t h = 0xcbf29ce484222325ULL ^ s.size();
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    for (; i + 8 <= n; i += 8) h = (h ^ utf8::load8(p + i)) * 0x100000001b3ULL;
    // The last bytes that do not fill a word go in singly: a key of 20 bytes takes two words and
    // then four bytes.
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    // The index picks a slot from the low bits, so the high bits are folded down into them.
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 32;
    return h;
}

// Keys that keysEqual accepts must hash alike, or the index would miss them. Hence the composition
// is hashed, except where the bytes are all that counts: ASCII text is its own composition, and
// ill-formed text matches only by bytes.
std::uint64_t keyHash(std::string_view key) {
    if (utf8::isASCII(key) || !utf8::isValid(key)) return hashBytes(key);
    return hashBytes(UnicodeText::nfc(key));
}

// ---------------------------------------------------------------------------
// The reader.

class Reader {
public:
    // Holds pointers into the text and no copy, so the text must outlive the reader.
    explicit Reader(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    bool document(JSONValue& out) {
        skipSpace();
        if (!value(out)) return false;
        skipSpace();
        // Only white space may follow the value: "{} x" fails.
        return p_ == end_;
    }

    // A document that is an array, each item handed on as soon as it is read.
    bool items(const std::function<void(JSONValue&&)>& each) {
        skipSpace();
        // A false result can come after items were already handed on, for example when the closing
        // bracket is missing.
        if (p_ >= end_ || *p_ != '[' || !arrayItems(each)) return false;
        skipSpace();
        return p_ == end_;
    }

private:
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(const char* word, std::size_t n) {
        // The length is tested first so that the comparison stays inside the text. What follows
        // the word is left to the caller: "truex" reads as true and then fails at the "x".
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    bool value(JSONValue& out) {
        if (p_ >= end_) return false;
        switch (*p_) {
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out.v = std::move(s);
                return true;
            }
            case '{': return object(out);
            case '[': return array(out);
            case 't':
                if (!literal("true", 4)) return false;
                out.v = true;
                return true;
            case 'f':
                if (!literal("false", 5)) return false;
                out.v = false;
                return true;
            case 'n':
                if (!literal("null", 4)) return false;
                out.v = nullptr;
                return true;
            // NaN, Infinity and -Infinity are not standard JSON, but appendDouble writes them, so
            // they have to read back.
            case 'N':
                if (!literal("NaN", 3)) return false;
                out.v = std::numeric_limits<double>::quiet_NaN();
                return true;
            case 'I':
                if (!literal("Infinity", 8)) return false;
                out.v = std::numeric_limits<double>::infinity();
                return true;
            case '-':
                if (end_ - p_ > 1 && p_[1] == 'I') {
                    ++p_;
                    if (!literal("Infinity", 8)) return false;
                    out.v = -std::numeric_limits<double>::infinity();
                    return true;
                }
                return number(out);
            default: return number(out);
        }
    }

    // Bounds the recursion of value through object and array, and with it the call stack. The
    // successful exits lower depth_ again; a failed one need not, since the whole read is then
    // given up.
    bool enter() { return ++depth_ <= JSONValue::kMaxDepth; }

    bool object(JSONValue& out) {
        if (!enter()) return false;
        ++p_;
        JSONObject obj;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            out.v = std::move(obj);
            --depth_;
            return true;
        }
        std::string key;
        for (;;) {
            // Also reached after a comma, so a trailing comma as in {"a":1,} fails here.
            if (p_ >= end_ || *p_ != '"') return false;
            key.clear();
            if (!string(key)) return false;
            skipSpace();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skipSpace();
            // A repeated key keeps its first place and takes the last value.
            JSONValue v;
            if (!value(v)) return false;
            // Repeated is judged by keysEqual, so a composed and a decomposed spelling of one key
            // share an item.
            obj[key] = std::move(v);
            skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == '}') {
                ++p_;
                break;
            }
            if (*p_ != ',') return false;
            ++p_;
            skipSpace();
        }
        out.v = std::move(obj);
        --depth_;
        return true;
    }

    // The items of the array whose "[" is next, each handed to `each` as soon
    // as it is read.
    template <typename Each>
    bool arrayItems(Each&& each) {
        if (!enter()) return false;
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            JSONValue item;
            // After a comma an item must follow. In "[1,]" value passes the "]" to number, which
            // finds no digits and fails.
            if (!value(item)) return false;
            each(std::move(item));
            skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == ']') {
                ++p_;
                break;
            }
            if (*p_ != ',') return false;
            ++p_;
            skipSpace();
        }
        --depth_;
        return true;
    }

    bool array(JSONValue& out) {
        JSONArray arr;
        if (!arrayItems([&arr](JSONValue&& item) { arr.push_back(std::move(item)); })) return false;
        out.v = std::move(arr);
        return true;
    }

    bool hex4(unsigned& u) {
        if (end_ - p_ < 4) return false;
        u = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned c = p_[i];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return false;
            // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 0xe, 0xe9. p_
            // moves on only after four good digits.
            u = (u << 4) | d;
        }
        p_ += 4;
        return true;
    }

    // At the opening quote. Appends the decoded text to out.
    bool string(std::string& out) {
        ++p_;
        for (;;) {
            const unsigned char* run = p_;
            // Take runs of plain bytes in one piece: everything but '"',
            // '\\' and ill-formed UTF-8.
            for (;;) {
                while (end_ - p_ >= 8) {
                    const std::uint64_t w = utf8::load8(p_);
                    // Marks the bytes that end a plain run: quotes, backslashes and anything from
                    // 0x80 up. The lowest mark is the first such byte, and dividing its bit
                    // position by 8 gives the bytes to skip; a mark within bits 24 to 31 skips
                    // three.
                    const std::uint64_t m =
                        (w & utf8::kHighs) | utf8::bytesEqual(w, '"') | utf8::bytesEqual(w, '\\');
                    if (m) {
                        p_ += std::countr_zero(m) / 8;
                        break;
                    }
                    p_ += 8;
                }
                while (p_ < end_ && *p_ != '"' && *p_ != '\\' && *p_ < 0x80) ++p_;
                if (p_ < end_ && *p_ >= 0x80) {
                    // A well-formed sequence stays in the run, and scanning by words resumes after
                    // it. An ill-formed one ends the run and is replaced below.
                    const utf8::Step st = utf8::decode(p_, end_);
                    if (st.valid) {
                        p_ += st.len;
                        continue;
                    }
                }
                break;
            }
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            // The text ended before the closing quote.
            if (p_ >= end_) return false;
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c >= 0x80) {
                // Ill-formed UTF-8: one U+FFFD per maximal subpart.
                p_ += utf8::decode(p_, end_).len;
                out += "\xEF\xBF\xBD";
                continue;
            }
            // Backslash.
            ++p_;
            if (p_ >= end_) return false;
            const unsigned char e = *p_;
            // The continue in each case goes to the outer loop, which starts a new run behind the
            // escape, so the escape's own bytes are never copied.
            switch (e) {
                case 'b': out.push_back('\b'); ++p_; continue;
                case 'f': out.push_back('\f'); ++p_; continue;
                case 'n': out.push_back('\n'); ++p_; continue;
                case 'r': out.push_back('\r'); ++p_; continue;
                case 't': out.push_back('\t'); ++p_; continue;
                case 'u': {
                    ++p_;
                    unsigned u;
                    if (!hex4(u)) return false;
                    // A low surrogate cannot come first, and a high one must be followed at once
                    // by an escaped low one; anything else fails the document.
                    if (u >= 0xDC00 && u <= 0xDFFF) return false;
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        unsigned lo;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                        // Each half carries ten bits. D83D with DE00 gives 0x10000 + 0x3D * 1024 +
                        // 0x200 = 0x1F600.
                        u = 0x10000 + (u - 0xD800) * 1024 + (lo - 0xDC00);
                    }
                    utf8::append(out, u);
                    continue;
                }
                default: {
                    // Any other character stands for itself.
                    const utf8::Step st = utf8::decode(p_, end_);
                    if (st.valid)
                        out.append(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(st.len));
                    else
                        out += "\xEF\xBF\xBD";
                    p_ += st.len;
                    continue;
                }
            }
        }
    }

    static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

    // Marks out the sign, integer digits, fraction and exponent, then leaves the conversion to
    // from_chars. The bounds of the parts are kept for overflows, which needs them when the value
    // does not fit a double.
    bool number(JSONValue& out) {
        const unsigned char* start = p_;
        bool fractional = false;
        if (p_ < end_ && *p_ == '-') ++p_;
        const unsigned char* intStart = p_;
        while (p_ < end_ && isDigit(*p_)) ++p_;
        const unsigned char* intEnd = p_;
        // Without a fraction or an exponent these ranges stay empty, and overflows then counts no
        // fraction digits and an exponent of zero.
        const unsigned char* fracStart = p_;
        if (p_ < end_ && *p_ == '.') {
            fractional = true;
            ++p_;
            fracStart = p_;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        const unsigned char* fracEnd = p_;
        const unsigned char* expStart = p_;
        bool negExp = false;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            fractional = true;
            ++p_;
            // Steps over either sign, but only a minus sets negExp.
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) negExp = *p_++ == '-';
            expStart = p_;
            while (p_ < end_ && isDigit(*p_)) ++p_;
        }
        const char* first = reinterpret_cast<const char*>(start);
        const char* last = reinterpret_cast<const char*>(p_);
        const std::size_t len = static_cast<std::size_t>(p_ - start);
        // value sends every byte it does not know here, so this is also where stray characters are
        // refused.
        if (len == 0 || (len == 1 && *start == '-')) return false;
        if (!fractional) {
            std::int64_t i = 0;
            const auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last) {
                out.v = i;
                return true;
            }
            if (r.ec == std::errc::result_out_of_range) {
                // An integer beyond 64 bits, such as 9223372036854775808, keeps its digits as text
                // and is written back unchanged instead of being rounded to a double.
                out.v = JSONRawNumber{std::string(first, len)};
                return true;
            }
            return false;
        }
        double d = 0;
        const auto r = std::from_chars(first, last, d);
        // Catches what the scan took but from_chars did not: for "1e" it stops before the "e". The
        // end pointer is set for out-of-range numbers too, so this test can come first.
        if (r.ptr != last) return false;
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond the double range: infinity on overflow, zero on
            // underflow, with the sign as written.
            d = overflows(intStart, intEnd, fracStart, fracEnd, expStart, p_, negExp)
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
            // An underflow with a minus becomes negative zero.
            if (*start == '-') d = -d;
        } else if (r.ec != std::errc()) {
            return false;
        }
        out.v = d;
        return true;
    }

    // Whether a number out of the double range is too large (rather than too
    // small): its decimal magnitude is positive.
    static bool overflows(const unsigned char* intStart, const unsigned char* intEnd,
                          const unsigned char* fracStart, const unsigned char* fracEnd,
                          const unsigned char* expStart, const unsigned char* expEnd,
                          bool negExp) {
        // Position of the first non-zero digit relative to the point.
        std::int64_t lead = 0;
        const unsigned char* q = intStart;
        while (q < intEnd && *q == '0') ++q;
        // lead counts the integer digits from the first non-zero one, or, negated, the zeros right
        // after the point. "123e400" has lead 3 and gives 403, an overflow; "0.001e-400" has lead
        // -2 and gives -402, an underflow.
        if (q < intEnd) {
            lead = intEnd - q;
        } else {
            q = fracStart;
            while (q < fracEnd && *q == '0') ++q;
            lead = -(q - fracStart);
        }
        std::int64_t exp = 0;
        for (const unsigned char* e = expStart; e < expEnd; ++e) {
            exp = exp * 10 + (*e - '0');
            // Stops long before exp could overflow; an exponent this large settles the sign unless
            // the digits run to a similar length.
            if (exp > 1'000'000'000) break;
        }
        if (negExp) exp = -exp;
        // Zero is a sufficient dividing line, since doubles reach from about 1e-324 to 1e308 and a
        // number outside that range lies far to one side.
        return lead + exp > 0;
    }

    // The next unread byte; end_ is one past the last, and p_ is compared with it before each
    // read.
    const unsigned char* p_;
    const unsigned char* end_;
    int depth_ = 0;
};

// ---------------------------------------------------------------------------
// The writer.

void appendDouble(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
        return;
    }
    // Shortest round-trip digits, then Python's repr layout.
    char buf[64];
    // The shortest form has at most 17 significant digits, so both buffers have room to spare.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    const char* end = r.ptr;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[32];
    int n = 0;
    // Collects the digits without the point: 1234.5 arrives as "1.2345e+03" and leaves "12345",
    // with p at the "e".
    while (p < end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    int exp = 0;
    // from_chars takes a minus but not a plus, so a plus is stepped over.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
    const int decpt = exp + 1;  // value = 0.d1d2... x 10^decpt
    // Plain notation covers 0.0001 up to but not including 1e16. 0.00012 has decpt -3 and becomes
    // "0." with three zeros and "12"; 0.00001 has decpt -4 and is written as 1e-05.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out.append(digits, static_cast<std::size_t>(n));
        } else if (decpt >= n) {
            out.append(digits, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(decpt - n), '0');
            // The ".0" keeps the type: number reads "5.0" back as a double but "5" as an integer.
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(decpt));
            out.push_back('.');
            out.append(digits + decpt, static_cast<std::size_t>(n - decpt));
        }
        return;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, static_cast<std::size_t>(n - 1));
    }
    const int e = decpt - 1;
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    const int ae = e < 0 ? -e : e;
    // The exponent has at least two digits, as in 1e-05.
    if (ae < 10) out.push_back('0');
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, ae);
    out.append(eb, er.ptr);
}

// Values that are written without opening a nested level: scalars and
// empty containers.
void appendFlat(std::string& out, const JSONValue& v) {
    // The case numbers follow the order of the variant's alternatives, so reordering those means
    // renumbering these. Cases 5 and 6 write an empty container whatever it holds, so call this
    // only when opensLevel is false.
    switch (v.v.index()) {
        case 0: out += std::get<bool>(v.v) ? "true" : "false"; return;
        case 1: {
            // The longest value, -9223372036854775808, takes 20 characters.
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v.v));
            out.append(buf, r.ptr);
            return;
        }
        case 2: appendDouble(out, std::get<double>(v.v)); return;
        case 3: out += std::get<JSONRawNumber>(v.v).text; return;
        case 4: UnicodeText::appendJSONString(out, std::get<std::string>(v.v)); return;
        case 5: out += "[]"; return;
        case 6: out += "{}"; return;
        default: out += "null"; return;
    }
}

// Splits the work between renderInto's stack and appendFlat. Empty containers count as flat, so
// they stay on one line even with an indent.
bool opensLevel(const JSONValue& v) {
    if (const auto* a = std::get_if<JSONArray>(&v.v)) return !a->empty();
    if (const auto* o = std::get_if<JSONObject>(&v.v)) return !o->items.empty();
    return false;
}

void appendPad(std::string& out, int indent, std::size_t level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * level, ' ');
}

}  // namespace

// ---------------------------------------------------------------------------
// JSONObject

JSONObject::JSONObject(std::initializer_list<Item> init) {
    // Goes through set, so a key given twice keeps its first place and takes the last value.
    for (const auto& item : init) set(item.first, item.second);
}

namespace {
// Objects smaller than this are searched directly.
constexpr std::size_t kIndexedFrom = 16;
}  // namespace

std::size_t JSONObject::indexOf(std::string_view key) const {
    // The index is used only when it covers exactly the present number of items. A const lookup
    // cannot build it, so a large object whose index is out of date is scanned until the next
    // change.
    if (items.size() >= kIndexedFrom && indexed_ == items.size() && !slots_.empty()) {
        const std::uint64_t h = keyHash(key);
        // The table size is a power of two, so the mask stands in for a remainder.
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = h & mask;; s = (s + 1) & mask) {
            const KeySlot& slot = slots_[s];
            // Slots hold the position plus one, which leaves 0 to mean empty. An empty slot ends
            // the probe: the key would have been put there. The table is kept at most half full,
            // so one is always met.
            if (slot.index == 0) return npos;
            if (slot.hash == h && slot.index <= items.size() && keysEqual(items[slot.index - 1].first, key))
                return slot.index - 1;
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        if (keysEqual(items[i].first, key)) return i;
    return npos;
}

std::size_t JSONObject::indexOfForChange(std::string_view key) {
    // Building before the lookup spares a run of insertions into a large object a full scan each
    // time.
    if (items.size() >= kIndexedFrom && indexed_ != items.size()) buildIndex();
    return indexOf(key);
}

void JSONObject::buildIndex() {
    std::size_t cap = 64;
    while (cap < items.size() * 4) cap *= 2;
    slots_.assign(cap, KeySlot{});
    for (std::size_t i = 0; i < items.size(); ++i) insertSlot(keyHash(items[i].first), i + 1);
    indexed_ = items.size();
}

// Linear probing, wrapping at the end of the table. It does not look for an equal key and would
// loop forever in a full table, so callers must rule out both.
void JSONObject::insertSlot(std::uint64_t hash, std::size_t index1) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    while (slots_[s].index != 0) s = (s + 1) & mask;
    slots_[s] = KeySlot{hash, index1};
}

void JSONObject::appendItem(std::string_view key, JSONValue value) {
    // Must be taken before the item is added, since that changes the count it compares. The key
    // must not be in the object yet; set and operator[] look it up first.
    const bool indexed = !slots_.empty() && indexed_ == items.size();
    items.emplace_back(std::string(key), std::move(value));
    if (!indexed) return;  // built at the next change once the object is large
    // Keeps the table at most half full: with 64 slots the 32nd item triggers a rebuild, to 128.
    if ((items.size() + 1) * 2 > slots_.size()) {
        buildIndex();
    } else {
        // The size after adding is the new item's position plus one, as the slots store it.
        insertSlot(keyHash(key), items.size());
        indexed_ = items.size();
    }
}

const JSONValue* JSONObject::get(std::string_view key) const {
    const std::size_t i = indexOf(key);
    return i == npos ? nullptr : &items[i].second;
}

JSONValue* JSONObject::get(std::string_view key) {
    const std::size_t i = indexOf(key);
    return i == npos ? nullptr : &items[i].second;
}

void JSONObject::set(std::string_view key, JSONValue value) {
    const std::size_t i = indexOfForChange(key);
    if (i != npos) {
        items[i].second = std::move(value);
        return;
    }
    appendItem(key, std::move(value));
}

// A missing key is added with a default value. The reference points into items, so do not hold it
// across adding or removing keys.
JSONValue& JSONObject::operator[](std::string_view key) {
    const std::size_t i = indexOfForChange(key);
    if (i != npos) return items[i].second;
    appendItem(key, JSONValue());
    return items.back().second;
}

void JSONObject::remove(std::string_view key) {
    const std::size_t i = indexOf(key);
    if (i == npos) return;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    // Erasing moves the later items down by one, so the positions stored in the index no longer
    // hold.
    reindex();
}

// None means either a missing key or another type; nothing is converted, so a stored 5.0 is not an
// integer here.
std::optional<std::int64_t> JSONObject::getInt(std::string_view key) const {
    const JSONValue* v = get(key);
    return v ? v->intValue() : std::nullopt;
}

std::optional<std::string> JSONObject::getString(std::string_view key) const {
    const JSONValue* v = get(key);
    if (v == nullptr || !v->isString()) return std::nullopt;
    return *v->stringValue();
}

std::optional<bool> JSONObject::getBool(std::string_view key) const {
    const JSONValue* v = get(key);
    return v ? v->boolValue() : std::nullopt;
}

std::optional<JSONObject> JSONObject::getObject(std::string_view key) const {
    const JSONValue* v = get(key);
    if (v == nullptr || !v->isObject()) return std::nullopt;
    return *v->objectValue();
}

// An integer gives none as well: a caller that accepts both 5 and 5.0 must also ask getInt.
std::optional<double> JSONObject::getDouble(std::string_view key) const {
    const JSONValue* v = get(key);
    return v ? v->doubleValue() : std::nullopt;
}

std::vector<std::string> JSONObject::keys() const {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item.first);
    return out;
}

JSONValue JSONObject::value() const { return JSONValue(*this); }

std::string JSONObject::dumps(int indent) const {
    // Rendered in place, without copying the object into a JSONValue.
    if (items.empty()) return "{}";
    std::string out;
    out.push_back('{');
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A negative indent puts everything on one line, as in {"a": 1, "b": 2}. From zero up each
        // item gets its own line, and the comma then takes no space after it.
        if (i > 0) out += indent < 0 ? ", " : ",";
        if (indent >= 0) appendPad(out, indent, 1);
        UnicodeText::appendJSONString(out, items[i].first);
        out += ": ";
        items[i].second.renderInto(out, indent, 1);
    }
    if (indent >= 0) appendPad(out, indent, 0);
    out.push_back('}');
    return out;
}

// Compares the written text, so the order of keys matters, 1 differs from 1.0, and NaN equals NaN.
bool operator==(const JSONObject& a, const JSONObject& b) { return a.dumps() == b.dumps(); }

// ---------------------------------------------------------------------------
// JSONValue

std::optional<std::int64_t> JSONValue::intValue() const {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    return std::nullopt;
}

std::optional<double> JSONValue::doubleValue() const {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

std::optional<JSONValue> JSONValue::parse(std::string_view text) {
    JSONValue out;
    Reader reader(text);
    if (!reader.document(out)) return std::nullopt;
    return out;
}

bool JSONValue::parseItems(std::string_view text, const std::function<void(JSONValue&&)>& each) {
    Reader reader(text);
    return reader.items(each);
}

// level is the depth at which the value itself stands; it affects only the padding.
std::string JSONValue::render(int indent, int level) const {
    std::string out;
    renderInto(out, indent, level);
    return out;
}

void JSONValue::renderInto(std::string& out, int indent, int level) const {
    if (!opensLevel(*this)) {
        appendFlat(out, *this);
        return;
    }
    // Iterative, so that no nesting depth can exhaust the call stack.
    struct Frame {
        // Exactly one of the two pointers is set. They point into the tree being written, which
        // must not change meanwhile.
        const JSONArray* array;
        const JSONObject* object;
        std::size_t next;
    };
    std::vector<Frame> stack;
    const std::size_t base = level < 0 ? 0 : static_cast<std::size_t>(level);
    // Only for containers with something in them: anything that is not an array is taken for an
    // object without a check.
    auto open = [&](const JSONValue& v) {
        if (const auto* a = std::get_if<JSONArray>(&v.v)) {
            out.push_back('[');
            stack.push_back(Frame{a, nullptr, 0});
        } else {
            out.push_back('{');
            stack.push_back(Frame{nullptr, std::get_if<JSONObject>(&v.v), 0});
        }
    };
    open(*this);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const std::size_t size = f.array ? f.array->size() : f.object->items.size();
        // The level of this container's children: for the outermost value at level 0 it is 1, and
        // one more for each container opened inside.
        const std::size_t innerLevel = base + stack.size();
        // All children are written, so the closing bracket goes one level further out, in line
        // with the line that opened it.
        if (f.next == size) {
            if (indent >= 0) appendPad(out, indent, innerLevel - 1);
            out.push_back(f.array ? ']' : '}');
            stack.pop_back();
            continue;
        }
        // Advanced before the child is opened, so that the frame resumes with the next child once
        // the inner one is popped.
        const std::size_t i = f.next++;
        if (i > 0) out += indent < 0 ? ", " : ",";
        if (indent >= 0) appendPad(out, indent, innerLevel);
        const JSONValue* child;
        if (f.array) {
            child = &(*f.array)[i];
        } else {
            const auto& item = f.object->items[i];
            UnicodeText::appendJSONString(out, item.first);
            out += ": ";
            child = &item.second;
        }
        if (opensLevel(*child))
            open(*child);  // may reallocate the stack: f is not used after this
        else
            appendFlat(out, *child);
    }
}

bool operator==(const JSONValue& a, const JSONValue& b) { return a.dumps() == b.dumps(); }

std::optional<JSONObject> parseJSONObject(std::string_view text) {
    auto v = JSONValue::parse(text);
    if (!v) return std::nullopt;
    // The object is moved out of the parsed value, which is dropped here. Valid JSON of another
    // kind, such as "[1]", gives none just as ill-formed text does.
    if (auto* o = v->objectValue()) return std::move(*o);
    return std::nullopt;
}

}  // namespace ferrow
