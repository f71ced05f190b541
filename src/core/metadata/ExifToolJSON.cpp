/*
 * Reads exiftool's JSON in two steps: quoteNumbers first turns bare numbers into strings, then
 * JSONValue parses the result. identityTags and stills take a whole output and pass it through
 * arrayOfObjects before they open an element, while tagsOf, still, identityText and printedText
 * work on values already parsed. No state is kept between calls, and an output of the wrong shape
 * gives an empty result rather than an error.
 */
#include "metadata/ExifToolJSON.hpp"

#include <algorithm>

#include "foundation/ASCII.hpp"

namespace ferrow::ExifToolJSON {

namespace {

// True when the whole token is one JSON number literal.
bool isJSONNumber(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    if (i >= t.size()) return false;
    // A leading zero must stand alone: for "007" the walk stops at index 1 of 3, so the token is
    // no number.
    if (t[i] == '0') {
        ++i;
    } else if (ASCII::isDigit(t[i])) {
        while (i < t.size() && ASCII::isDigit(t[i])) ++i;
    } else {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (i >= t.size() || !ASCII::isDigit(t[i])) return false;
        while (i < t.size() && ASCII::isDigit(t[i])) ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i >= t.size() || !ASCII::isDigit(t[i])) return false;
        while (i < t.size() && ASCII::isDigit(t[i])) ++i;
    }
    // Leftover characters disqualify the token: "1.2.3" stops at index 3 of 5.
    return i == t.size();
}

bool isNumberChar(char c) {
    return ASCII::isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

const JSONArray* arrayOfObjects(const std::optional<JSONValue>& root) {
    if (!root) return nullptr;
    const JSONArray* array = root->arrayValue();
    if (array == nullptr) return nullptr;
    // Callers dereference objectValue() of the elements unchecked, so one element that is no
    // object rejects the whole array.
    for (const JSONValue& v : *array) {
        if (!v.isObject()) return nullptr;
    }
    return array;
}

// Unlike identityText, gives "" for a list and "1" or "0" for a boolean. Numbers arrive here as
// strings because parse quoted them.
std::string stillText(const JSONObject& object, std::string_view key) {
    const JSONValue* v = object.get(key);
    if (v == nullptr) return {};
    if (const std::string* s = v->stringValue()) return *s;
    if (auto b = v->boolValue()) return *b ? "1" : "0";
    return {};
}

}  // namespace

std::string quoteNumbers(std::string_view json) {
    std::string out;
    out.reserve(json.size() + 64);
    std::size_t i = 0;
    while (i < json.size()) {
        const char c = json[i];
        if (c == '"') {
            // Copy the string literal through its closing quote.
            std::size_t j = i + 1;
            while (j < json.size() && json[j] != '"') j += (json[j] == '\\') ? 2 : 1;
            // A backslash at the very end moves j past the text, as does a missing closing quote;
            // the clamp keeps i within json.
            j = std::min(j + 1, json.size());
            out.append(json.substr(i, j - i));
            i = j;
        } else if (c == '-' || ASCII::isDigit(c)) {
            // The whole run is taken before it is judged, so "1.2.3" is copied bare in one piece
            // instead of being quoted in parts.
            std::size_t j = i;
            while (j < json.size() && isNumberChar(json[j])) ++j;
            const std::string_view token = json.substr(i, j - i);
            if (isJSONNumber(token)) {
                out += '"';
                out.append(token);
                out += '"';
            } else {
                out.append(token);
            }
            i = j;
        } else {
            // The "e" of true and false ends up here, since a number run starts only at a digit or
            // a minus.
            out += c;
            ++i;
        }
    }
    return out;
}

std::optional<JSONValue> parse(std::string_view json) { return JSONValue::parse(quoteNumbers(json)); }

std::string identityText(const JSONValue& value) {
    const JSONValue* v = &value;
    if (const JSONArray* a = value.arrayValue()) {
        if (a->empty()) return {};
        v = &a->front();
    }
    if (v->isNull()) return {};
    if (auto b = v->boolValue()) return *b ? "True" : "False";
    if (const std::string* s = v->stringValue()) return *s;
    return v->dumps();
}

TagMap tagsOf(const JSONObject& object) {
    TagMap tags;
    // emplace leaves an existing key alone, so the first value of a repeated name would stay.
    for (const auto& [key, value] : object.items) tags.emplace(key, identityText(value));
    return tags;
}

StillRecord still(const JSONObject& o) {
    return StillRecord{stillText(o, "SourceFile"), stillText(o, "SerialNumber"), stillText(o, "InternalSerialNumber"),
                       stillText(o, "Model"), stillText(o, "Make")};
}

std::string printedText(const JSONValue& value) {
    if (const JSONArray* a = value.arrayValue()) {
        std::string out;
        for (const JSONValue& element : *a) {
            // Comparing addresses finds the first element even when values repeat. Nested lists
            // are flattened: ["a",["b","c"]] gives "a, b, c".
            if (&element != &a->front()) out += ", ";
            out += printedText(element);
        }
        return out;
    }
    return identityText(value);
}

TagMap identityTags(std::string_view json) {
    const auto root = parse(json);
    const JSONArray* array = arrayOfObjects(root);
    if (array == nullptr || array->empty()) return {};
    return tagsOf(*array->front().objectValue());
}

std::vector<StillRecord> stills(std::string_view json) {
    const auto root = parse(json);
    const JSONArray* array = arrayOfObjects(root);
    if (array == nullptr) return {};
    std::vector<StillRecord> out;
    out.reserve(array->size());
    for (const JSONValue& v : *array) out.push_back(still(*v.objectValue()));
    return out;
}

}  // namespace ferrow::ExifToolJSON
