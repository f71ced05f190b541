#pragma once
// A flat map of strings that keeps its keys in insertion order, with its own
// reader and writer: the in-memory form of "transfer-ledger.json" and
// "transfer-files.json". Lookups go through a hash index beside the ordered
// key list, so loading, adding and saving stay linear in the number of keys.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ferrow {

class OrderedStringMap {
public:
    OrderedStringMap() = default;

    // The value of the key, or none.
    std::optional<std::string> get(std::string_view key) const;
    // A pointer to the stored value, or nullptr; valid until the next change.
    const std::string* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // A new key goes last; a present key keeps its place and takes the value.
    void set(const std::string& key, std::string value);
    // Assigning none removes the key (and its place).
    void set(const std::string& key, std::optional<std::string> value);
    void remove(std::string_view key);

    const std::vector<std::string>& keys() const { return keys_; }
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }

    // "{}" when empty; otherwise "{", newline, one line per key of two spaces,
    // the key and the value as ASCII-escaped JSON strings joined by ": ",
    // lines joined by "," and a newline, a newline and "}". No final newline.
    std::string encodedIndent2() const;

    // Reads a JSON object whose members are all strings. None for anything
    // else, including a trailing comma or a value of another type. Text after
    // the closing brace is ignored; a repeated key keeps its first place and
    // takes the last value. The text is UTF-8.
    static std::optional<OrderedStringMap> decode(std::string_view text);

    friend bool operator==(const OrderedStringMap& a, const OrderedStringMap& b);

private:
    // Not noexcept on purpose: the table then keeps each key's hash, so
    // rehashing and collision chains compare no strings needlessly.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> keys_;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> values_;
};

}  // namespace ferrow
