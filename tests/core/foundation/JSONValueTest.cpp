/*
 * Pins down the JSON reader and writer together: text goes through JSONValue::parse, and what
 * dumps or render gives back is compared with the exact expected spelling. That output is a
 * contract, since equality of values is defined by the one-line rendering. The JSONObject tests
 * change the ordered list `items` through its methods, by direct edits and through the reader, and
 * expect the same lookups afterwards. The later tests feed truncated, mutated and very large text,
 * where the reader has to give either no value or one that renders stably.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/JSONValue.hpp"

using ferrow::JSONArray;
using ferrow::JSONObject;
using ferrow::JSONRawNumber;
using ferrow::JSONValue;

namespace {

// A refused text comes back as a marker, so it shows up as a plain mismatch and never as a
// dereferenced empty result. The default indent of -1 asks for the one-line form.
std::string roundTrip(std::string_view text, int indent = -1) {
    auto v = JSONValue::parse(text);
    if (!v) return "<none>";
    return v->dumps(indent);
}

}  // namespace

TEST(JSONValue, IndentedObjectKeepsKeyOrderAndLayout) {
    EXPECT_EQ(roundTrip(R"({"b": 1, "a": [true, null], "c": {}, "d": []})", 2),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": []\n"
              "}");
    EXPECT_EQ(roundTrip(R"({"b": 1, "a": [true, null]})"), R"({"b": 1, "a": [true, null]})");
    // Indent 0 is not the one-line form: every item and bracket still gets its own line, only
    // without leading spaces.
    EXPECT_EQ(roundTrip("[1,[2]]", 0), "[\n1,\n[\n2\n]\n]");
    // An empty container stays closed on one line whatever the indent.
    EXPECT_EQ(roundTrip(" {} ", 2), "{}");
    EXPECT_EQ(roundTrip("[]", 4), "[]");
}

TEST(JSONValue, RenderAtNestedLevel) {
    auto v = JSONValue::parse(R"({"a": [1]})");
    ASSERT_TRUE(v);
    // The second argument is the level the value already sits at. Its opening brace is not
    // indented, because the caller has written up to that point, but every later line is: with
    // indent 2 at level 1 the key gets 4 spaces, the number 6 and the closing brace 2.
    EXPECT_EQ(v->render(2, 1), "{\n    \"a\": [\n      1\n    ]\n  }");
}

TEST(JSONValue, NumbersReadAndWritten) {
    // Input and output differ where the writer normalizes. An integer within int64 loses leading
    // zeros and the sign of -0, a longer one keeps its digits, and a point or an exponent makes a
    // double, which always shows one of the two or a name such as Infinity.
    struct Case {
        const char* in;
        const char* out;
    };
    // Small and large doubles switch to an exponent: 0.0001 stays plain but 0.00001 becomes 1e-05,
    // and 1e15 is written out but 1e16 is not. Overflow is judged on the whole number, not on its
    // exponent: 330 alone is beyond a double, yet 1e-31 times 1e330 is 1e299, and 1e30 times
    // 1e-330 is 1e-300.
    const Case cases[] = {
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"12345678901234567890", "12345678901234567890"},
        {"-0", "0"},
        {"007", "7"},
        {"1E2", "100.0"},
        {"1.5e-7", "1.5e-07"},
        {"0.0001", "0.0001"},
        {"0.00001", "1e-05"},
        {"1e16", "1e+16"},
        {"1e15", "1000000000000000.0"},
        {"123456789012345678.0", "1.2345678901234568e+17"},
        {"1.5e300", "1.5e+300"},
        {"100000", "100000"},
        {"100000.0", "100000.0"},
        {"-0.0", "-0.0"},
        {"0.1", "0.1"},
        {"123.456", "123.456"},
        {"1.", "1.0"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"5e-324", "5e-324"},
        {"1e999", "Infinity"},
        {"-1e999", "-Infinity"},
        {"1e-999", "0.0"},
        {"-1e-999", "-0.0"},
        {"0.0000000000000000000000000000001e330", "1e+299"},
        {"1000000000000000000000000000000e-330", "1e-300"},
        {"1e99999999999999999999999999", "Infinity"},
        {"NaN", "NaN"},
        {"Infinity", "Infinity"},
        {"-Infinity", "-Infinity"},
    };
    for (const auto& c : cases) EXPECT_EQ(roundTrip(c.in), c.out) << c.in;

    // The rendering does not tell which kind holds a number, so the kind is checked here. The
    // int64 maximum is still an int, a larger integer is raw digits, and 1E2 is a double although
    // its value is whole.
    auto big = JSONValue::parse("12345678901234567890");
    ASSERT_TRUE(big && big->isRawNumber());
    auto max = JSONValue::parse("9223372036854775807");
    ASSERT_TRUE(max && max->isInt());
    auto e = JSONValue::parse("1E2");
    ASSERT_TRUE(e && e->isDouble());
    EXPECT_EQ(*e->doubleValue(), 100.0);
}

TEST(JSONValue, NonFiniteValuesRoundTrip) {
    for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        auto back = JSONValue::parse(JSONValue(d).dumps());
        ASSERT_TRUE(back && back->isDouble());
        const double r = *back->doubleValue();
        // NaN is unequal even to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(d))
            EXPECT_TRUE(std::isnan(r));
        else
            EXPECT_EQ(r, d);
    }
}

TEST(JSONValue, StringsEscapedAsciiStyle) {
    const JSONValue s(std::string("\xC3\xA9\t\xF0\x9F\x98\x80/\x7F\"\\\x01\b\f\n\r"));
    // Everything outside printable ASCII is escaped, DEL included, while the slash is left alone.
    // U+1F600 does not fit one four-digit escape and becomes a surrogate pair: 0x1F600 - 0x10000 =
    // 0xF600, whose upper ten bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
    EXPECT_EQ(s.dumps(), R"("\u00e9\t\ud83d\ude00/\u007f\"\\\u0001\b\f\n\r")");
    auto back = JSONValue::parse(s.dumps());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->stringValue(), *s.stringValue());
    // Bytes that are not UTF-8 (a Linux file name, say) cannot be escaped
    // as themselves: each maximal invalid subpart becomes U+FFFD.
    EXPECT_EQ(JSONValue(std::string("a\xFF\xE2\x82z\xC3")).dumps(), R"("a\ufffd\ufffdz\ufffd")");
}

TEST(JSONValue, StringEscapesRead) {
    // The output is a std::string because one row expects a zero byte, which would end a C string.
    struct Case {
        const char* in;
        std::string out;
    };
    // A backslash before a character with no escape meaning just yields that character, as \q
    // gives q. Raw tabs and newlines inside the quotes are accepted too.
    const Case cases[] = {
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\/\"\\\b\f\n\r\t")", "/\"\\\b\f\n\r\t"},
        {R"("\q\é")", "q\xC3\xA9"},
        {"\"tab\tand\nnewline raw\"", "tab\tand\nnewline raw"},
        {R"("\u0000")", std::string(1, '\0')},
        // Ill-formed UTF-8 inside a string: one U+FFFD per maximal subpart.
        {"\"a\xFF\xE2\x82z\"", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
    };
    for (const auto& c : cases) {
        auto v = JSONValue::parse(c.in);
        ASSERT_TRUE(v && v->isString()) << c.in;
        EXPECT_EQ(*v->stringValue(), c.out) << c.in;
    }
}

TEST(JSONValue, MalformedInputGivesNone) {
    // Extensions stop at a few spellings. "1." and ".5" are read elsewhere in these tests, but
    // "1.e", "." and "-." are not, and NaN and Infinity count only in full. A surrogate escape
    // must be a high one followed by a low one; a lone or wrongly paired one fails the whole text,
    // unlike ill-formed raw bytes, which become U+FFFD.
    const char* bad[] = {
        "", " \t\r\n", "[1,]", "{\"a\":1,}", "+1", "'a'", "[1] // c", "/* c */ 1", "1 2",
        "{\"a\" 1}", "{1: 2}", "[1 2]", "tru", "nul", "NaNx", "Inf", "-Inf", "-", "--1", "1e",
        "1e+", "1.e", ".", "-.", "\"abc", "\"\\", "\"\\u12\"", "\"\\u12G4\"", "\"\\ud83d\"",
        "\"\\ud83d\\u0041\"", "\"\\ude00\"", "\"\\ud83dx\"", "[", "{", "{\"a\"", "{\"a\":", "[1,",
        "\x01", "0x10", "[-]", "\xEF\xBB\xBF{}",
    };
    for (const char* b : bad) EXPECT_FALSE(JSONValue::parse(b)) << b;
    // Blanks are fine around a value, though a text of blanks alone is refused.
    EXPECT_TRUE(JSONValue::parse(" \t\r\n[1]\n\r\t "));
}

TEST(JSONValue, ItemsOfAnArrayAreReadAsTheWholeArrayIs) {
    // Every text parse() reads: an array's items come one at a time, and the
    // same; anything else is refused.
    const char* texts[] = {
        "[]", " [ ] ", "[1, \"two\", {\"a\": [3, {}]}, null, [], -0.5e3]", "\n[{\"a\":1},\n{\"b\":2}]\n",
        "{}", "1", "\"[1]\"", "[1,]", "[1 2]", "[1] [2]", "[1", "", "[1, {\"a\": }]",
    };
    for (const char* text : texts) {
        JSONArray items;
        const bool read = JSONValue::parseItems(text, [&](JSONValue&& v) { items.push_back(std::move(v)); });
        const auto whole = JSONValue::parse(text);
        const bool isArray = whole && whole->isArray();
        // The whole-text reader is the reference: parseItems has to succeed exactly when parse
        // yields an array, so "{}", "1" and a string that merely contains [1] are refused.
        EXPECT_EQ(read, isArray) << text;
        if (isArray) {
            EXPECT_EQ(JSONValue(items), *whole) << text;
        }
    }
    // The items before a fault were handed on already.
    int handed = 0;
    // Two objects are complete and the third breaks off after its key, so the callback has run
    // twice by the time the call returns false. A caller must be ready to discard what it took in.
    EXPECT_FALSE(JSONValue::parseItems("[{\"a\":1}, {\"b\":2}, {\"c\"", [&](JSONValue&&) { ++handed; }));
    EXPECT_EQ(handed, 2);
    // The depth limit counts the array itself.
    const std::string deep = "[" + std::string(JSONValue::kMaxDepth - 1, '[') + std::string(JSONValue::kMaxDepth, ']');
    // One bracket plus kMaxDepth - 1 more makes exactly kMaxDepth levels, which is still allowed;
    // the extra pair in the next check goes one over.
    EXPECT_TRUE(JSONValue::parseItems(deep, [](JSONValue&&) {}));
    EXPECT_FALSE(JSONValue::parseItems("[" + deep + "]", [](JSONValue&&) {}));
}

TEST(JSONValue, NestingLimit) {
    const int max = JSONValue::kMaxDepth;
    auto nested = [](int depth, char open, char close) {
        return std::string(static_cast<std::size_t>(depth), open) +
               std::string(static_cast<std::size_t>(depth), close);
    };
    EXPECT_TRUE(JSONValue::parse(nested(max, '[', ']')));
    EXPECT_FALSE(JSONValue::parse(nested(max + 1, '[', ']')));
    std::string objs;
    // Objects count towards the same limit as arrays, here with one level too many.
    for (int i = 0; i < max + 1; ++i) objs += "{\"k\":";
    objs += "1" + std::string(static_cast<std::size_t>(max + 1), '}');
    EXPECT_FALSE(JSONValue::parse(objs));
    // Hostile: a huge unclosed nest fails quickly without exhausting the stack.
    EXPECT_FALSE(JSONValue::parse(std::string(10'000'000, '[')));
}

TEST(JSONValue, WriterHandlesDeepValuesBuiltInCode) {
    JSONValue v = JSONArray{};
    JSONArray* inner = v.arrayValue();
    // Nesting built in code does not pass the reader's depth check, so the writer has to cope with
    // it. This many levels could exhaust the stack if rendering used a frame for each.
    const int depth = 100'000;
    for (int i = 0; i < depth; ++i) {
        inner->push_back(JSONArray{});
        // Each array receives exactly one item, so no later push_back moves the element that
        // `inner` points into.
        inner = inner->back().arrayValue();
    }
    const std::string one = v.dumps();
    // The outer array and the 100,000 inside it make 100,001 pairs of brackets, 200,002
    // characters.
    EXPECT_EQ(one.size(), 2u * (depth + 1));
    EXPECT_EQ(one.substr(0, 3), "[[[");
    // Dismantle iteratively so that the destructor does not recurse deeply.
    JSONArray* a = v.arrayValue();
    std::vector<JSONArray> hold;
    while (!a->empty()) {
        // The nested content is taken out before clear(), so the value destroyed there has no
        // depth left.
        JSONArray next = std::move(*a->back().arrayValue());
        a->clear();
        hold.push_back(std::move(next));
        // `hold` may relocate its elements as it grows, so the pointer is taken afresh after every
        // push.
        a = &hold.back();
    }
}

TEST(JSONValue, UnsignedBeyondInt64KeptAsDigits) {
    EXPECT_TRUE(JSONValue(std::size_t{5}).isInt());
    EXPECT_EQ(JSONValue(std::uint64_t{9223372036854775807ULL}).dumps(), "9223372036854775807");
    // This is 2^64 - 1. It is kept as digits because an int64 would wrap and a double would round
    // it.
    const JSONValue big(std::uint64_t{18446744073709551615ULL});
    EXPECT_TRUE(big.isRawNumber());
    EXPECT_EQ(big.dumps(), "18446744073709551615");
    EXPECT_TRUE(*JSONValue::parse(big.dumps()) == big);
}

TEST(JSONValue, EqualityFollowsOneLineRendering) {
    // Both results are dereferenced unchecked, so pass only texts that parse.
    auto eq = [](const char* a, const char* b) { return *JSONValue::parse(a) == *JSONValue::parse(b); };
    EXPECT_TRUE(eq(R"({"a":1,"b":2})", R"({ "a" : 1 , "b" : 2 })"));
    // Because renderings are compared, key order matters and so does the form of a number: 1
    // differs from 1.0 and 0.0 from -0.0, while NaN equals NaN.
    EXPECT_FALSE(eq(R"({"a":1,"b":2})", R"({"b":2,"a":1})"));
    EXPECT_FALSE(eq("1", "1.0"));
    EXPECT_TRUE(eq("NaN", "NaN"));
    EXPECT_FALSE(eq("0.0", "-0.0"));
    // How a number is stored does not matter as long as it renders alike; the reader itself would
    // have made 42 an int.
    EXPECT_TRUE(JSONValue(JSONRawNumber{"42"}) == JSONValue(42));
}

TEST(JSONObject, SetGetRemoveKeepOrder) {
    JSONObject o;
    o.set("b", 1);
    o.set("a", "x");
    o.set("c", true);
    o.set("b", 2.5);  // in place
    EXPECT_EQ(o.dumps(), R"({"b": 2.5, "a": "x", "c": true})");
    // Removing an absent key changes nothing. A key that is removed and set again goes to the end
    // instead of its old place.
    o.remove("zzz");
    o.remove("a");
    o.set("a", JSONValue());
    EXPECT_EQ(o.keys(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(o.contains("c"));
    EXPECT_EQ(o.get("nope"), nullptr);
}

TEST(JSONObject, TypedGettersDoNotConvert) {
    auto o = ferrow::parseJSONObject(
        R"({"i": 3, "d": 3.0, "s": "3", "r": 99999999999999999999, "b": false, "o": {"x": 1}, "n": null})");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->getInt("i"), 3);
    EXPECT_EQ(o->getInt("d"), std::nullopt);
    EXPECT_EQ(o->getInt("s"), std::nullopt);
    // The digits are beyond int64, so the value is raw and the getter gives nothing instead of a
    // clipped number.
    EXPECT_EQ(o->getInt("r"), std::nullopt);
    EXPECT_EQ(o->getDouble("d"), 3.0);
    EXPECT_EQ(o->getDouble("i"), std::nullopt);
    EXPECT_EQ(o->getString("s"), "3");
    EXPECT_EQ(o->getString("i"), std::nullopt);
    // A stored false is a present value, distinct from the nullopt that null gives on the next
    // line.
    EXPECT_EQ(o->getBool("b"), false);
    EXPECT_EQ(o->getBool("n"), std::nullopt);
    ASSERT_TRUE(o->getObject("o"));
    EXPECT_EQ(o->getObject("o")->getInt("x"), 1);
    EXPECT_EQ(o->getObject("i"), std::nullopt);
    EXPECT_EQ(o->value().dumps(), o->dumps());
    // A valid text is refused as well when its top level is not an object.
    EXPECT_FALSE(ferrow::parseJSONObject("[1]"));
    EXPECT_FALSE(ferrow::parseJSONObject("{"));
}

TEST(JSONObject, RepeatedKeyKeepsFirstPositionAndLastValue) {
    EXPECT_EQ(roundTrip(R"({"a": 1, "b": 2, "a": 3})"), R"({"a": 3, "b": 2})");
    // Past the size where the reader switches to its hash index.
    std::string text = "{";
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"k5\": \"again\", \"k99\": null, \"new\": 0}";
    auto o = ferrow::parseJSONObject(text);
    ASSERT_TRUE(o);
    // The keys k0 to k99 make 100 items, the repeated k5 and k99 add none, and "new" is the 101st.
    ASSERT_EQ(o->size(), 101u);
    EXPECT_EQ(o->items[5].first, "k5");
    EXPECT_EQ(o->getString("k5"), "again");
    EXPECT_TRUE(o->items[99].second.isNull());
    EXPECT_EQ(o->items[100].first, "new");
}

// A large object finds its keys through an index: every way the object may
// change keeps lookups and replacements true to `items`.
TEST(JSONObject, LargeObjectsStayOneKeyPerNameThroughEveryChange) {
    const std::string nfcKey = "caf\xC3\xA9";
    const std::string nfdKey = "cafe\xCC\x81";
    JSONObject o;
    // Each key's number is both its value and its position, so a stale index would show as a wrong
    // number.
    for (int i = 0; i < 5000; ++i) o.set("k" + std::to_string(i), i);
    o.set("k17", "again");                       // replaced in place
    o.items.emplace_back("direct", 1);            // appended past the index
    o.set("direct", 2);                           // found, not added twice
    o.set(nfcKey, 1);
    o.set(nfdKey, 2);                             // the same key
    o["k4999"] = JSONValue("via subscript");
    o["brand new"] = JSONValue(true);
    // 5000 numbered keys, "direct", one entry for both spellings of the accented key, and "brand
    // new" make 5003.
    ASSERT_EQ(o.size(), 5003u);
    EXPECT_EQ(o.items[17].second.stringValue() ? *o.items[17].second.stringValue() : "", "again");
    EXPECT_EQ(o.getInt("direct"), 2);
    EXPECT_EQ(o.getInt(nfcKey), 2);
    EXPECT_EQ(o.getString("k4999"), "via subscript");
    EXPECT_EQ(o.items.back().first, "brand new");

    o.remove("k0");                               // every later item moves up one
    EXPECT_EQ(o.get("k0"), nullptr);
    EXPECT_EQ(o.getInt("k1"), 1);
    EXPECT_EQ(o.getInt("k2500"), 2500);
    o.set("k0", 0);
    EXPECT_EQ(o.items.back().first, "k0");

    // A direct change other than an append, told to the object.
    o.items[1].first = "renamed";
    o.reindex();
    // With k0 removed, items[1] held k2, so that is the key that was renamed; its value 2 stays.
    EXPECT_EQ(o.get("k2"), nullptr);
    EXPECT_EQ(o.getInt("renamed"), 2);

    // A copy finds its own items.
    JSONObject copy = o;
    copy.set("k3", "copy");
    EXPECT_EQ(copy.getString("k3"), "copy");
    EXPECT_EQ(o.getInt("k3"), 3);

    // What the reader builds is indexed the same way.
    auto read = ferrow::parseJSONObject(o.dumps());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->dumps(), o.dumps());
    read->set("k4", "read");
    // An unchanged size shows that k4 was found and replaced, not appended a second time.
    EXPECT_EQ(read->size(), o.size());
    EXPECT_EQ(read->getString("k4"), "read");
}

TEST(JSONObject, CanonicallyEquivalentKeysAreOneKey) {
    const std::string nfcKey = "caf\xC3\xA9";     // é precomposed
    const std::string nfdKey = "cafe\xCC\x81";    // e + combining acute
    JSONObject o;
    o.set(nfcKey, 1);
    o.set(nfdKey, 2);
    EXPECT_EQ(o.size(), 1u);
    ASSERT_FALSE(o.items.empty());
    // The spelling set first stays as the key, while the value is the latest.
    EXPECT_EQ(o.items[0].first, nfcKey);
    EXPECT_EQ(o.getInt(nfdKey), 2);
    // Kelvin sign is canonically a plain K.
    o.set("K", 3);
    EXPECT_EQ(o.getInt("\xE2\x84\xAA"), 3);
    o.remove(nfdKey);
    EXPECT_EQ(o.keys(), std::vector<std::string>{"K"});

    // The reader merges them too, small objects and large alike.
    std::string text = "{\"" + nfdKey + "\": 1";
    for (int i = 0; i < 40; ++i) text += ", \"x" + std::to_string(i) + "\": 0";
    text += ", \"" + nfcKey + "\": 2, \"\xE2\x84\xAA\": 4, \"K\": 5}";
    auto r = ferrow::parseJSONObject(text);
    ASSERT_TRUE(r);
    // The accented key, x0 to x39 and the Kelvin sign make 1 + 40 + 1 = 42. The second accented
    // spelling and the plain K merge into the earlier entries and leave their values 2 and 5
    // there.
    EXPECT_EQ(r->size(), 42u);
    EXPECT_EQ(r->items[0].first, nfdKey);
    EXPECT_EQ(r->getInt(nfcKey), 2);
    EXPECT_EQ(r->items[41].first, "\xE2\x84\xAA");
    EXPECT_EQ(r->getInt("K"), 5);
}

TEST(JSONValue, HostileInputNeverCrashes) {
    const std::string doc =
        R"({"name": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/", "n": [1, -2.5e-7, 123456789012345678901234,)"
        R"( true, false, null, NaN, -Infinity, {"x": {}}, []], "raw": "tab	é😀"})";
    // The unmodified text must parse, or the failures of its prefixes would prove nothing.
    ASSERT_TRUE(JSONValue::parse(doc));
    // Every proper prefix is truncated text.
    for (std::size_t n = 0; n < doc.size(); ++n)
        EXPECT_FALSE(JSONValue::parse(std::string_view(doc).substr(0, n))) << n;
    // Byte mutations: any result is fine, but no crash, and what parses
    // renders to text that reads back to the same rendering.
    std::uint32_t seed = 12345;
    // The fixed seed and the wrap-around of unsigned arithmetic give the same sequence on every
    // run, so a failure can be repeated.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // JSON punctuation, pieces of escapes and numbers, and bytes that start, continue or break a
    // UTF-8 sequence.
    const char pool[] = "{}[]\",:\\u0e+-.1 \x80\xC3\xED\xF0\xFF";
    for (int i = 0; i < 20'000; ++i) {
        std::string m = doc;
        for (int k = 0, edits = 1 + static_cast<int>(next() % 3); k < edits; ++k) {
            // The low bits of such a generator repeat with short periods, so they are shifted out
            // before the remainder. At most three bytes are ever erased, so m.size() is never
            // zero.
            const std::size_t pos = (next() >> 8) % m.size();
            // The - 1 leaves out the terminating zero of the literal.
            const char c = pool[(next() >> 8) % (sizeof pool - 1)];
            switch ((next() >> 8) % 3) {
                case 0: m[pos] = c; break;
                case 1: m.insert(pos, 1, c); break;
                default: m.erase(pos, 1); break;
            }
        }
        if (auto v = JSONValue::parse(m)) {
            const std::string out = v->dumps(2);
            auto back = JSONValue::parse(out);
            ASSERT_TRUE(back) << m;
            EXPECT_EQ(back->dumps(2), out) << m;
        }
    }
}

TEST(JSONValue, HugeNumbersAndStrings) {
    const std::string digits(1'000'000, '7');
    auto raw = JSONValue::parse(digits);
    ASSERT_TRUE(raw && raw->isRawNumber());
    EXPECT_EQ(raw->dumps(), digits);
    auto neg = JSONValue::parse("-" + digits);
    ASSERT_TRUE(neg && neg->isRawNumber());
    EXPECT_EQ(neg->dumps(), "-" + digits);

    // The fraction makes this a double, so the digits are no longer kept and the value overflows.
    auto big = JSONValue::parse(digits + ".5");
    ASSERT_TRUE(big && big->isDouble());
    EXPECT_EQ(big->dumps(), "Infinity");
    auto tiny = JSONValue::parse("0." + std::string(1'000'000, '0') + "1");
    ASSERT_TRUE(tiny && tiny->isDouble());
    EXPECT_EQ(tiny->dumps(), "0.0");
    // The final 1 lies far below a double's precision, so the mantissa rounds to 1, but the
    // exponent behind it still has to count.
    auto longMantissa = JSONValue::parse("1." + std::string(100'000, '0') + "1e2");
    ASSERT_TRUE(longMantissa);
    EXPECT_EQ(longMantissa->dumps(), "100.0");
    EXPECT_FALSE(JSONValue::parse(digits + "e"));

    const std::string text(5'000'000, 'x');
    auto s = JSONValue::parse("\"" + text + "\"");
    ASSERT_TRUE(s && s->isString());
    EXPECT_EQ(s->stringValue()->size(), text.size());
}
