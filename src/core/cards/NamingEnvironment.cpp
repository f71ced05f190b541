/*
 * Reads and edits the card-naming settings, which share one JSON object in the preferences store.
 * Queries load it afresh, and changes are made inside prefs.update() on the object it passes in,
 * leaving other keys alone. UUID lists are arrays, while remembered names form an object keyed by
 * UUID.
 */
#include "cards/NamingEnvironment.hpp"

namespace ferrow {

namespace {

// Returns a copy, so callers can edit it freely and must set it back to store the change. A
// missing or wrongly typed value gives an empty object.
JSONObject objectAt(const JSONObject& prefs, std::string_view key) {
    const JSONValue* value = prefs.get(key);
    const JSONObject* object = value ? value->objectValue() : nullptr;
    return object ? *object : JSONObject{};
}

}  // namespace

bool NamingEnvironment::enabled() const { return prefs.load().getBool(enabledKey) != std::optional<bool>(false); }

std::set<std::string> NamingEnvironment::uuidSet(std::string_view key) const {
    std::set<std::string> uuids;
    // Needs a named local, because value and array point into it during the loop.
    const JSONObject object = prefs.load();
    const JSONValue* value = object.get(key);
    if (const JSONArray* array = value ? value->arrayValue() : nullptr) {
        for (const JSONValue& element : *array)
            if (const std::string* text = element.stringValue()) uuids.insert(*text);
    }
    return uuids;
}

Result<void> NamingEnvironment::add(const std::string& uuid, std::string_view key) const {
    return prefs.update([&](JSONObject& object) {
        const JSONValue* value = object.get(key);
        // Copies the whole array, so elements that are not strings survive; a value of another
        // type is replaced by a new array.
        JSONArray array = value && value->arrayValue() ? *value->arrayValue() : JSONArray{};
        bool present = false;
        for (const JSONValue& element : array) {
            const std::string* text = element.stringValue();
            if (text && *text == uuid) present = true;
        }
        if (!present) array.emplace_back(uuid);
        object.set(key, JSONValue(std::move(array)));
    });
}

std::optional<std::string> NamingEnvironment::remembered(const std::string& uuid) const {
    return objectAt(prefs.load(), namesKey).getString(uuid);
}

Result<void> NamingEnvironment::remember(const std::string& uuid, const std::string& name) const {
    return prefs.update([&](JSONObject& object) {
        JSONObject names = objectAt(object, namesKey);
        names.set(uuid, JSONValue(name));
        object.set(namesKey, JSONValue(std::move(names)));
    });
}

Result<void> NamingEnvironment::forget(const std::string& uuid) const {
    return prefs.update([&](JSONObject& object) {
        JSONObject names = objectAt(object, namesKey);
        names.remove(uuid);
        object.set(namesKey, JSONValue(std::move(names)));
    });
}

}  // namespace ferrow
