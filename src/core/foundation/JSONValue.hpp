#pragma once
// The system's own JSON model, reader and writer. Output matches Python's
// json.dumps(value) / json.dumps(value, indent=n) byte for byte (ASCII
// escaping, insertion order kept), and integers beyond 64 bits survive a
// round trip as their exact text.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ferrow {

struct JSONValue;

// An integer literal too large for 64 bits, kept as written.
struct JSONRawNumber {
    std::string text;
};

// Ordered object: keys unique, order of first insertion. Keys compare equal
// when they are canonically equivalent Unicode (NFC and NFD of one name).
// A large object keeps a hash index of its keys beside `items`, so that
// filling it through set() or reading it stays linear in its size. Code may
// append to `items` directly (the index notices and is rebuilt); any other
// direct change of `items` must be followed by reindex().
class JSONObject {
public:
    using Item = std::pair<std::string, JSONValue>;
    std::vector<Item> items;

    JSONObject() = default;
    JSONObject(std::initializer_list<Item> init);

    // Subscript get: the first item's value, or nullptr.
    const JSONValue* get(std::string_view key) const;
    JSONValue* get(std::string_view key);
    bool contains(std::string_view key) const { return get(key) != nullptr; }

    // Subscript set: replaces in place, or appends at the end.
    void set(std::string_view key, JSONValue value);
    // The value at `key`, appended as null at the end when the key is new.
    JSONValue& operator[](std::string_view key);
    // Subscript set with none: removes the item when present.
    void remove(std::string_view key);
    // Forgets the key index after a direct change of `items` other than an
    // append; the next lookup of a large object builds it again.
    void reindex() { slots_.clear(), indexed_ = 0; }

    // Typed getters: only the exact case, no conversion.
    std::optional<std::int64_t> getInt(std::string_view key) const;
    std::optional<std::string> getString(std::string_view key) const;
    std::optional<bool> getBool(std::string_view key) const;
    std::optional<JSONObject> getObject(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;

    std::vector<std::string> keys() const;
    // Defined below JSONValue: the item type must be complete first.
    bool empty() const;
    std::size_t size() const;

    JSONValue value() const;
    // indent < 0 (the default) renders one line.
    std::string dumps(int indent = -1) const;

    // Equality of the one-line renderings.
    friend bool operator==(const JSONObject& a, const JSONObject& b);

private:
    struct KeySlot {
        std::uint64_t hash = 0;
        std::size_t index = 0;  // item index + 1; 0 is empty
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // The item index of `key`, or npos: through the index where it covers
    // every item, by a search of `items` otherwise.
    std::size_t indexOf(std::string_view key) const;
    // The same, first building the index of a large object.
    std::size_t indexOfForChange(std::string_view key);
    void appendItem(std::string_view key, JSONValue value);
    void buildIndex();
    void insertSlot(std::uint64_t hash, std::size_t index1);

    std::vector<KeySlot> slots_;
    std::size_t indexed_ = 0;  // how many items the index holds
};

using JSONArray = std::vector<JSONValue>;

struct JSONValue {
    // Cases in the documented order: bool, int, double, rawNumber, string,
    // array, object, null.
    using Variant = std::variant<bool, std::int64_t, double, JSONRawNumber, std::string,
                                 JSONArray, JSONObject, std::nullptr_t>;
    Variant v;

    JSONValue() : v(nullptr) {}
    JSONValue(std::nullptr_t) : v(nullptr) {}
    JSONValue(bool b) : v(b) {}
    JSONValue(int i) : v(static_cast<std::int64_t>(i)) {}
    JSONValue(long i) : v(static_cast<std::int64_t>(i)) {}
    JSONValue(long long i) : v(static_cast<std::int64_t>(i)) {}
    JSONValue(unsigned i) : v(static_cast<std::int64_t>(i)) {}
    // Sizes and counts: beyond the signed 64-bit range they are kept as their
    // exact digits (a rawNumber), as the reader would hold them.
    JSONValue(unsigned long i) : v(fromUnsigned(i)) {}
    JSONValue(unsigned long long i) : v(fromUnsigned(i)) {}
    JSONValue(double d) : v(d) {}
    JSONValue(JSONRawNumber r) : v(std::move(r)) {}
    JSONValue(std::string s) : v(std::move(s)) {}
    JSONValue(std::string_view s) : v(std::string(s)) {}
    JSONValue(const char* s) : v(std::string(s)) {}
    JSONValue(JSONArray a) : v(std::move(a)) {}
    JSONValue(JSONObject o) : v(std::move(o)) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(v); }
    bool isBool() const { return std::holds_alternative<bool>(v); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(v); }
    bool isDouble() const { return std::holds_alternative<double>(v); }
    bool isRawNumber() const { return std::holds_alternative<JSONRawNumber>(v); }
    bool isString() const { return std::holds_alternative<std::string>(v); }
    bool isArray() const { return std::holds_alternative<JSONArray>(v); }
    bool isObject() const { return std::holds_alternative<JSONObject>(v); }

    // nullptr unless the value is exactly that case.
    const JSONObject* objectValue() const { return std::get_if<JSONObject>(&v); }
    JSONObject* objectValue() { return std::get_if<JSONObject>(&v); }
    const JSONArray* arrayValue() const { return std::get_if<JSONArray>(&v); }
    JSONArray* arrayValue() { return std::get_if<JSONArray>(&v); }
    const std::string* stringValue() const { return std::get_if<std::string>(&v); }
    std::optional<std::int64_t> intValue() const;
    std::optional<bool> boolValue() const;
    std::optional<double> doubleValue() const;  // the double case only

    // The reader: the value, or none on any error (malformed text, nesting
    // deeper than kMaxDepth). Never throws. Text is UTF-8; ill-formed bytes
    // inside a string read as U+FFFD (one per maximal invalid subpart).
    static constexpr int kMaxDepth = 512;
    static std::optional<JSONValue> parse(std::string_view text);
    // The reader for a long array: each item is handed to `each` as soon as
    // it is read, so the whole array is never held at once. False when the
    // text is no array parse() would accept; the items read before the fault
    // have been handed on by then.
    static bool parseItems(std::string_view text, const std::function<void(JSONValue&&)>& each);

    // The writer. indent < 0 renders one line; `level` is the nesting level.
    // It does not recurse, so any nesting built in code can be written.
    // Ill-formed UTF-8 in strings is written as \ufffd.
    std::string dumps(int indent = -1) const { return render(indent, 0); }
    std::string render(int indent, int level) const;
    void renderInto(std::string& out, int indent, int level) const;

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    static Variant fromUnsigned(unsigned long long i) {
        if (i <= static_cast<unsigned long long>(INT64_MAX)) return static_cast<std::int64_t>(i);
        return JSONRawNumber{std::to_string(i)};
    }
};

// Parses text that must hold an object; none for anything else.
std::optional<JSONObject> parseJSONObject(std::string_view text);

inline bool JSONObject::empty() const { return items.empty(); }
inline std::size_t JSONObject::size() const { return items.size(); }

}  // namespace ferrow
