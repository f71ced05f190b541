/*
 * Checks a string-to-string map that remembers insertion order, and its JSON form on disk. The
 * tests build maps with set, compare them as ordered pairs, and run text through encodedIndent2
 * and decode in both directions. The encoder has one exact ASCII layout, while the decoder takes
 * looser spacing and raw UTF-8 but refuses anything other than a flat object of strings. The last
 * test ties the two together with a round trip.
 */
#include "engine/records/OrderedStringMap.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrow {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Lists the entries in map order, so a comparison fails on a wrong order as well as on a wrong
// value. Dereferencing get is fine here because the keys come from the same map.
Pairs pairsOf(const OrderedStringMap& map) {
    Pairs out;
    for (const auto& k : map.keys()) out.emplace_back(k, *map.get(k));
    return out;
}

TEST(OrderedStringMap, AssignmentKeepsFirstPlaceAndNoneRemoves) {
    OrderedStringMap map;
    map.set("b", std::string("1"));
    map.set("a", std::string("2"));
    map.set("c", std::string("3"));
    map.set("b", std::string("4"));  // replaced in place
    map.set("a", std::nullopt);      // removed
    map.set("a", std::string("5"));  // back, now last
    // Overwriting b leaves it first, while a loses its place by being removed and comes back
    // behind c. Removal therefore forgets the position as well as the value.
    EXPECT_EQ(pairsOf(map), (Pairs{{"b", "4"}, {"c", "3"}, {"a", "5"}}));
    EXPECT_FALSE(map.get("zz").has_value());
}

TEST(OrderedStringMap, EncodesThePythonIndent2LayoutInASCII) {
    EXPECT_EQ(OrderedStringMap().encodedIndent2(), "{}");

    OrderedStringMap map;
    map.set("SD128_AVA/DCIM@d:0a1b2c3d4e5f", std::string("d41d8cd98f00b204e9800998ecf8427e"));
    map.set("Caf\xC3\xA9 \"q\"\\/\n\x01", std::string("\xF0\x9F\x9A\x81"));  // é, quote, backslash, controls; astral
    // Non-ASCII characters become lowercase u-escapes, and one beyond U+FFFF needs a surrogate
    // pair, here d83d and de81. The forward slash stays as it is, which keeps card/folder keys
    // readable.
    EXPECT_EQ(map.encodedIndent2(),
              "{\n"
              "  \"SD128_AVA/DCIM@d:0a1b2c3d4e5f\": \"d41d8cd98f00b204e9800998ecf8427e\",\n"
              "  \"Caf\\u00e9 \\\"q\\\"\\\\/\\n\\u0001\": \"\\ud83d\\ude81\"\n"
              "}");
}

TEST(OrderedStringMap, DecodeAcceptsFlatStringObjects) {
    struct Case {
        const char* name;
        std::string text;
        Pairs expected;
    };
    // The u-escape case builds its expected string with an explicit length of 6, four bytes for
    // the astral character, a zero byte and x. Without the length the string would end at the zero
    // byte.
    const std::vector<Case> cases = {
        {"empty braces", "{}", {}},
        {"blank around empty braces", " \r\n\t{ \n }\n\n", {}},
        {"text after the object is ignored", "{\"a\": \"1\"} trailing {garbage", {{"a", "1"}}},
        {"repeated key keeps first place, last value", R"({"a":"1","b":"2","a":"3"})", {{"a", "3"}, {"b", "2"}}},
        {"short escapes", R"({"k":"\b\f\n\r\t\"\\\/"})", {{"k", "\b\f\n\r\t\"\\/"}}},
        {"other escaped characters stand for themselves", R"({"k":"\q\'"})", {{"k", "q'"}}},
        {"u-escapes and a surrogate pair", R"({"\u00e9":"\ud83d\ude81\u0000x"})",
         {{"\xC3\xA9", std::string("\xF0\x9F\x9A\x81\0x", 6)}}},
        {"raw UTF-8 kept", "{\"\xC3\xA9\": \"\xE2\x86\x92\"}", {{"\xC3\xA9", "\xE2\x86\x92"}}},
        {"invalid UTF-8 read as U+FFFD", "{\"a\xFF\": \"b\"}", {{"a\xEF\xBF\xBD", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map = OrderedStringMap::decode(c.text);
        ASSERT_TRUE(map.has_value());
        EXPECT_EQ(pairsOf(*map), c.expected);
    }
}

TEST(OrderedStringMap, DecodeRefusesEverythingElse) {
    // Each text has one flaw. Surrogates are refused unless a high one is followed by a low one,
    // since a half has no UTF-8 form. Text after the closing brace is tolerated elsewhere, but the
    // brace itself must be there.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty text", ""},
        {"blank text", "  \n "},
        {"array", "[]"},
        {"trailing comma", R"({"a": "1",})"},
        {"number value", R"({"a": 1})"},
        {"null value", R"({"a": null})"},
        {"object value", R"({"a": {}})"},
        {"true value", R"({"a": true})"},
        {"unterminated string", R"({"a": "1)"},
        {"unterminated object", R"({"a": "1")"},
        {"missing colon", R"({"a" "1"})"},
        {"short u-escape", R"({"a": "\u12"})"},
        {"non-hex u-escape", R"({"a": "\u12g4"})"},
        {"lone high surrogate", R"({"a": "\ud83dx"})"},
        {"high surrogate then non-low", R"({"a": "\ud83d\u0041"})"},
        {"lone low surrogate", R"({"a": "\ude81"})"},
        {"backslash at the end", "{\"a\": \"\\"},
        {"unquoted key", R"({a: "1"})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // A refusal yields no map at all, never the pairs read before the flaw, so a caller can
        // tell damage from an empty object.
        EXPECT_FALSE(OrderedStringMap::decode(text).has_value());
    }
}

TEST(OrderedStringMap, EncodedTextDecodesToTheSameMap) {
    OrderedStringMap map;
    for (int i = 0; i < 300; ++i) {
        // The number i at the end of the text makes all 300 keys different, although the card part
        // repeats every 37 rounds.
        std::string key = "card-" + std::to_string(i % 37) + "/\xE2\x9C\x93" + std::to_string(i);
        key.push_back(static_cast<char>(i % 32));  // every control character
        map.set(key, "\xF0\x9F\x9B\xB8 " + std::to_string(i * 7));
    }
    const auto back = OrderedStringMap::decode(map.encodedIndent2());
    ASSERT_TRUE(back.has_value());
    // Compares with the map's own equality after a full trip through the encoder and the decoder.
    EXPECT_EQ(*back, map);
}

}  // namespace
}  // namespace ferrow
