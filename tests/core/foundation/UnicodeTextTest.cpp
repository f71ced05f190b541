/*
 * Pins the text helpers to fixed byte strings: ordering, line splitting, printability, padding,
 * lossy UTF-8 decoding and NFC. Most non-ASCII input is spelled as escaped UTF-8 bytes, so the
 * expected results do not depend on how the source is encoded. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "foundation/UnicodeText.hpp"

namespace py = ferrow::UnicodeText;

TEST(UnicodeText, LessThanIsCodePointOrder) {
    EXPECT_TRUE(py::lessThan("Z", "a"));
    EXPECT_TRUE(py::lessThan("a", "ab"));
    EXPECT_FALSE(py::lessThan("ab", "a"));
    EXPECT_TRUE(py::lessThan("z", "\xC3\xA9"));              // é after z
    // UTF-16 order would put U+1F600 first, as its lead surrogate D83D is below FFFF, so this case
    // tells the two orders apart.
    EXPECT_TRUE(py::lessThan("\xEF\xBF\xBF", "\xF0\x9F\x98\x80"));  // U+FFFF < U+1F600
    EXPECT_FALSE(py::lessThan("same", "same"));
    EXPECT_FALSE(py::lessThan("", ""));
    EXPECT_TRUE(py::lessThan("", "a"));
}

TEST(UnicodeText, SplitLinesOnlyAtLfCrAndCrLf) {
    using V = std::vector<std::string>;
    // Three breaks give three lines: CR LF counts once, and a break at the very end opens no empty
    // fourth line.
    EXPECT_EQ(py::splitLines("a\r\nb\rc\n"), (V{"a", "b", "c"}));
    EXPECT_EQ(py::splitLines("\n"), (V{""}));
    EXPECT_EQ(py::splitLines(""), V{});
    EXPECT_EQ(py::splitLines("a\n\nb"), (V{"a", "", "b"}));
    // LF then CR is two breaks, so an empty line lies between them.
    EXPECT_EQ(py::splitLines("a\n\r"), (V{"a", ""}));
    // The literals are split after \x85 and \xA8 because "d" and "e" are hex digits and would be
    // read into the escape.
    EXPECT_EQ(py::splitLines("a\fb\vc\xC2\x85""d\xE2\x80\xA8""e"), (V{"a\fb\vc\xC2\x85""d\xE2\x80\xA8""e"}));
}

TEST(UnicodeText, IsPrintable) {
    struct Case {
        const char* s;
        bool printable;
    };
    const Case cases[] = {
        {"", true},
        {"plain text 123 ~", true},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"tab\t", false},
        {"\x7F", false},
        {"nbsp\xC2\xA0", false},          // space separator other than U+0020
        {"\xE2\x80\xA8", false},          // line separator
        {"\xE2\x80\xA9", false},          // paragraph separator
        {"\xC2\xAD", false},              // soft hyphen, format
        {"\xEF\xBB\xBF", false},          // BOM, format
        {"\xEE\x80\x80", false},          // private use
        {"\xF0\xB0\x80\x80", true},       // U+30000, CJK Ext G (Unicode 13)
        {"\xCD\xB8", false},              // U+0378 unassigned
        {"\xFF", false},                  // ill-formed
    };
    for (const auto& c : cases) EXPECT_EQ(py::isPrintable(c.s), c.printable) << c.s;
}

TEST(UnicodeText, LjustCountsCodePoints) {
    EXPECT_EQ(py::ljust("ab", 4), "ab  ");
    EXPECT_EQ(py::ljust("abcdef", 4), "abcdef");
    // Two bytes but one code point, so width 3 leaves room for two spaces.
    EXPECT_EQ(py::ljust("\xC3\xA9", 3), "\xC3\xA9  ");
    EXPECT_EQ(py::ljust("", 2), "  ");
}

TEST(UnicodeText, DecodeUTF8LossyReplacesMaximalSubparts) {
    struct Case {
        std::string in;
        std::string out;
    };
    // U+FFFD, written once per maximal subpart. E2 82 could still begin a character and gives one,
    // while A0 can never follow ED, so ED A0 80 gives three.
    const std::string R = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\x80", R},
        {"\xC0\xAF", R + R},                       // overlong lead
        {"\xE2\x82", R},                            // truncated 3-byte: one subpart
        {"\xE2\x82x", R + "x"},
        {"\xED\xA0\x80", R + R + R},                // encoded surrogate
        {"\xF0\x9F\x98", R},
        {"\xF4\x90\x80\x80", R + R + R + R},        // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", R + R + R + R + R},
        {"a\xE0\x80z", "a" + R + R + "z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py::decodeUTF8Lossy(c.in), c.out);
        // Taken over, the bytes decode the same.
        EXPECT_EQ(py::decodeUTF8Lossy(std::string(c.in)), c.out);
    }
}

TEST(UnicodeText, NfcComposes) {
    EXPECT_EQ(py::nfc("cafe\xCC\x81"), "caf\xC3\xA9");
    // The Kelvin sign U+212A has a canonical mapping to plain K.
    EXPECT_EQ(py::nfc("\xE2\x84\xAA"), "K");
    EXPECT_EQ(py::nfc("plain"), "plain");
}
