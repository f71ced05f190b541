/*
 * Escapes, splits, pads, checks and normalizes UTF-8 text without any state shared between calls.
 * Where code points matter, the text is walked with utf8::decode, which consumes at least one byte
 * per step, so the loops end on ill-formed input too. Plain ASCII or well-formed text takes
 * shorter paths that skip rewriting. nfc repairs its input through decodeUTF8Lossy first, so ICU
 * sees well-formed text.
 */
#include "foundation/UnicodeText.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "foundation/UTF8.hpp"

namespace ferrow::UnicodeText {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU16Escape(std::string& out, unsigned u) {
    char buf[6] = {'\\', 'u', kHex[(u >> 12) & 0xF], kHex[(u >> 8) & 0xF], kHex[(u >> 4) & 0xF],
                   kHex[u & 0xF]};
    out.append(buf, 6);
}

// Flags bytes that cannot be copied as they are into an ASCII JSON string:
// controls, '"', '\\', DEL and everything non-ASCII.
inline std::uint64_t needsEscape(std::uint64_t w) {
    using namespace utf8;
    // Subtracting 0x20 from each byte sets the high bit of those below it. A borrow can falsely
    // flag bytes above a true match, so only the lowest flag may be relied on.
    const std::uint64_t low = (w - kOnes * 0x20) & ~w & kHighs;
    // Adding 1 to the low seven bits turns 0x7F into 0x80, which flags DEL; or-ing w flags the
    // non-ASCII bytes. No carry crosses into the next byte.
    const std::uint64_t high = (((w & ~kHighs) + kOnes) | w) & kHighs;
    return low | high | bytesEqual(w, '"') | bytesEqual(w, '\\');
}

inline bool plainByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

bool lessThan(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code-point order; char_traits<char> compares as
    // unsigned bytes.
    return a.compare(b) < 0;
}

// Alternates between copying a run of plain bytes in one piece and escaping the single character
// that ended it. Appends to out, keeping what is already there.
void appendJSONString(std::string& out, std::string_view s) {
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    auto* end = p + s.size();
    out.push_back('"');
    while (p < end) {
        const unsigned char* run = p;
        while (end - p >= 8) {
            const std::uint64_t m = needsEscape(utf8::load8(p));
            if (m) {
                // load8 puts the first text byte lowest, so the lowest flag marks the first byte
                // to escape: a flag at bit 23 gives 23 / 8 = 2, and two plain bytes are passed
                // over.
                p += std::countr_zero(m) / 8;
                break;
            }
            p += 8;
        }
        while (p < end && plainByte(*p)) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p >= end) break;
        const unsigned char c = *p;
        switch (c) {
            case '"': out += "\\\""; ++p; continue;
            case '\\': out += "\\\\"; ++p; continue;
            case '\b': out += "\\b"; ++p; continue;
            case '\f': out += "\\f"; ++p; continue;
            case '\n': out += "\\n"; ++p; continue;
            case '\r': out += "\\r"; ++p; continue;
            case '\t': out += "\\t"; ++p; continue;
            default: break;
        }
        // What is left here below 0x80 is a control without a short form, or DEL.
        if (c < 0x80) {
            appendU16Escape(out, c);
            ++p;
            continue;
        }
        // Ill-formed bytes cannot be represented; each maximal subpart is
        // written as U+FFFD.
        const utf8::Step st = utf8::decode(p, end);
        p += st.len;
        if (st.cp >= 0x10000) {
            const char32_t v = st.cp - 0x10000;
            appendU16Escape(out, 0xD800 + (v >> 10));
            appendU16Escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            appendU16Escape(out, st.cp);
        }
    }
    out.push_back('"');
}

std::string jsonString(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    appendJSONString(out, s);
    return out;
}

// A final line end adds no empty line: "a\r\nb\n" gives "a" and "b", while "\n" gives one empty
// line and an empty text none.
std::vector<std::string> splitLines(std::string_view s) {
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n' || c == '\r') {
            lines.emplace_back(s.substr(start, i - start));
            i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < s.size()) lines.emplace_back(s.substr(start));
    return lines;
}

bool isPrintable(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const utf8::Step st = utf8::decode(s, i);
        i += static_cast<std::size_t>(st.len);
        // An ill-formed byte stands for a lone surrogate in Python's
        // surrogateescape form: not printable.
        if (!st.valid) return false;
        // The space has to pass before the switch, since its category, U_SPACE_SEPARATOR, is
        // refused there.
        if (st.cp == 0x20) continue;
        if (st.cp > 0x20 && st.cp < 0x7F) continue;
        switch (u_charType(static_cast<UChar32>(st.cp))) {
            case U_SPACE_SEPARATOR:
            case U_LINE_SEPARATOR:
            case U_PARAGRAPH_SEPARATOR:
            case U_CONTROL_CHAR:
            case U_FORMAT_CHAR:
            case U_SURROGATE:
            case U_PRIVATE_USE_CHAR:
            case U_UNASSIGNED:
                return false;
            default:
                break;
        }
    }
    return true;
}

std::string ljust(std::string_view s, std::size_t width) {
    std::size_t count = 0;
    // Stops counting at width, so a long text is not walked to its end. Such a text is returned
    // whole, never cut.
    for (std::size_t i = 0; i < s.size() && count < width; ++count)
        i += static_cast<std::size_t>(utf8::decode(s, i).len);
    std::string out(s);
    if (count < width) out.append(width - count, ' ');
    return out;
}

std::string decodeUTF8Lossy(std::string&& bytes) {
    if (utf8::isValid(bytes)) return std::move(bytes);
    return decodeUTF8Lossy(std::string_view(bytes));
}

// Ill-formed units are replaced one by one: the bytes E2 82 followed by "x" become one U+FFFD and
// then "x".
std::string decodeUTF8Lossy(std::string_view bytes) {
    if (utf8::isValid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* end = p + bytes.size();
    while (p < end) {
        const utf8::Step st = utf8::decode(p, end);
        if (st.valid)
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(st.len));
        else
            out += "\xEF\xBF\xBD";
        p += st.len;
    }
    return out;
}

std::string nfc(std::string_view s) {
    // ASCII text is already in NFC.
    if (utf8::isASCII(s)) return std::string(s);
    const std::string text = decodeUTF8Lossy(s);
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
    // If ICU fails, the text comes back repaired but not composed.
    if (U_FAILURE(err) || n == nullptr) return text;
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                     nullptr, err);
    if (U_FAILURE(err)) return text;
    return out;
}

}  // namespace ferrow::UnicodeText
