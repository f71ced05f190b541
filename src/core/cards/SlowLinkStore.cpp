/*
 * Keeps the slow-link choices in the preferences: a flag for the warning and a list of card keys
 * never to ask about. Reads load the store each time, writes go through prefs.update() and report
 * only success or failure.
 */
#include "cards/SlowLinkStore.hpp"

#include <algorithm>

namespace ferrow {

namespace {

bool listed(const JSONValue* list, const std::string& key) {
    const JSONArray* items = list ? list->arrayValue() : nullptr;
    if (!items) return false;
    return std::any_of(items->begin(), items->end(), [&key](const JSONValue& v) {
        const std::string* s = v.stringValue();
        return s && *s == key;
    });
}

}  // namespace

bool SlowLinkStore::warnEnabled(const std::optional<JSONFileStore>& prefs) {
    // Without a store, or with the flag missing or not a boolean, the warning stays on.
    if (!prefs) return true;
    const JSONObject stored = prefs->load();
    const JSONValue* warn = stored.get(warnKey);
    const auto flag = warn ? warn->boolValue() : std::nullopt;
    return flag.value_or(true);
}

bool SlowLinkStore::isNever(const std::vector<std::string>& cardKeys) const {
    const JSONObject stored = prefs.load();
    const JSONValue* list = stored.get(neverKey);
    // One listed key is enough, so a card known by several keys is recognised by whichever was
    // stored.
    return std::any_of(cardKeys.begin(), cardKeys.end(), [list](const std::string& k) { return listed(list, k); });
}

bool SlowLinkStore::markNever(const std::vector<std::string>& cardKeys) const {
    return prefs.update([&cardKeys](JSONObject& o) {
        const JSONValue* current = o.get(neverKey);
        JSONArray list = current && current->arrayValue() ? *current->arrayValue() : JSONArray{};
        for (const std::string& key : cardKeys) {
            const JSONValue asValue(key);
            // The search covers keys added in this same loop, so repeats within cardKeys are
            // stored once. Empty keys are never stored.
            if (key.empty() || std::find(list.begin(), list.end(), asValue) != list.end()) continue;
            list.push_back(asValue);
        }
        o.set(neverKey, JSONValue(std::move(list)));
    }).ok();
}

bool SlowLinkStore::reset() const {
    return prefs.update([](JSONObject& o) { o.remove(neverKey); }).ok();
}

}  // namespace ferrow
