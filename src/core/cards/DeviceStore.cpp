/*
 * Keeps units and card assignments in one preferences object, joined by the fleet ID: a card key
 * leads to a fleet ID, and that ID to a unit. Each reading method loads the preferences afresh,
 * and each writing method makes its whole change inside a single update() call, so no state is
 * held between calls. Unit numbers come from nextUnit(), which only computes one; nothing is
 * reserved until save() stores the record.
 */
#include "cards/DeviceStore.hpp"

#include <algorithm>

namespace ferrow {

namespace {

constexpr std::string_view kDevices = "named_devices";
constexpr std::string_view kCards = "card_devices";
constexpr std::string_view kNever = "card_device_never";

// Skips elements that are not objects or lack a string shortcode or an integer unit; a missing
// nickname reads as empty. save() rebuilds the stored array from this list, so skipped elements do
// not outlive the next save.
std::vector<DeviceRecord> devicesIn(const JSONObject& prefs) {
    std::vector<DeviceRecord> units;
    const JSONValue* value = prefs.get(kDevices);
    const JSONArray* array = value ? value->arrayValue() : nullptr;
    if (!array) return units;
    for (const JSONValue& element : *array) {
        const JSONObject* object = element.objectValue();
        if (!object) continue;
        const JSONValue* shortcode = object->get("shortcode");
        const JSONValue* unit = object->get("unit");
        if (!shortcode || !shortcode->isString() || !unit || !unit->isInt()) continue;
        units.push_back(DeviceRecord{*shortcode->stringValue(), *unit->intValue(),
                                     object->getString("nickname").value_or("")});
    }
    return units;
}

std::vector<std::string> stringsAt(const JSONObject& prefs, std::string_view key) {
    std::vector<std::string> strings;
    const JSONValue* value = prefs.get(key);
    if (const JSONArray* array = value ? value->arrayValue() : nullptr) {
        for (const JSONValue& element : *array)
            if (const std::string* text = element.stringValue()) strings.push_back(*text);
    }
    return strings;
}

}  // namespace

std::vector<DeviceRecord> DeviceStore::devices() const { return devicesIn(prefs.load()); }

std::int64_t DeviceStore::nextUnit(const std::string& shortcode) const {
    std::int64_t highest = 0;
    for (const DeviceRecord& d : devices())
        if (d.shortcode == shortcode) highest = std::max(highest, d.unit);
    // Gaps are not refilled: with units 1 and 3 stored, the next is 4.
    return highest + 1;
}

std::optional<DeviceRecord> DeviceStore::device(const std::vector<std::string>& cardKeys) const {
    // Loaded once, so the assignment and the unit list come from the same state of the file.
    const JSONObject stored = prefs.load();
    const std::optional<JSONObject> cards = stored.getObject(kCards);
    if (!cards) return std::nullopt;
    std::optional<std::string> fleetID;
    for (const std::string& key : cardKeys) {
        // The first key that has an assignment decides. If its unit is no longer stored the result
        // is none, even when a later key would lead to a stored unit.
        if ((fleetID = cards->getString(key))) break;
    }
    if (!fleetID) return std::nullopt;
    for (const DeviceRecord& d : devicesIn(stored))
        if (d.fleetID() == *fleetID) return d;
    return std::nullopt;
}

Result<void> DeviceStore::save(const DeviceRecord& device, const std::vector<std::string>& cardKeys) const {
    return prefs.update([&](JSONObject& object) {
        std::vector<DeviceRecord> units = devicesIn(object);
        // Removing the same fleet ID before adding makes a repeated save an update, for instance
        // of the nickname, rather than a duplicate.
        std::erase_if(units, [&](const DeviceRecord& d) { return d.fleetID() == device.fleetID(); });
        units.push_back(device);
        // Units compare as numbers, so unit 2 sorts before unit 10 of the same shortcode.
        std::stable_sort(units.begin(), units.end(), [](const DeviceRecord& a, const DeviceRecord& b) {
            return a.shortcode != b.shortcode ? a.shortcode < b.shortcode : a.unit < b.unit;
        });
        JSONArray array;
        for (const DeviceRecord& d : units)
            array.emplace_back(JSONObject{{"shortcode", JSONValue(d.shortcode)},
                                          {"unit", JSONValue(static_cast<long long>(d.unit))},
                                          {"nickname", JSONValue(d.nickname)}});
        object.set(kDevices, JSONValue(std::move(array)));
        // A separate value that starts from the stored assignments, so other cards keep theirs and
        // a key given again moves to this unit. It takes effect only when set back below.
        JSONObject cards = object.getObject(kCards).value_or(JSONObject{});
        for (const std::string& key : cardKeys)
            if (!key.empty()) cards.set(key, JSONValue(device.fleetID()));
        object.set(kCards, JSONValue(std::move(cards)));
    });
}

bool DeviceStore::isNever(const std::vector<std::string>& cardKeys) const {
    const std::vector<std::string> never = stringsAt(prefs.load(), kNever);
    // One matching key is enough, so a card marked under both its volume UUID and its name is
    // still recognised when just one of them is the same.
    return std::any_of(cardKeys.begin(), cardKeys.end(), [&](const std::string& key) {
        return std::find(never.begin(), never.end(), key) != never.end();
    });
}

Result<void> DeviceStore::markNever(const std::vector<std::string>& cardKeys) const {
    return prefs.update([&](JSONObject& object) {
        const JSONValue* value = object.get(kNever);
        // Starts from the stored array itself rather than from the strings read out of it, so
        // elements of other types are kept.
        JSONArray array = value && value->arrayValue() ? *value->arrayValue() : JSONArray{};
        std::vector<std::string> present = stringsAt(object, kNever);
        for (const std::string& key : cardKeys) {
            if (key.empty() || std::find(present.begin(), present.end(), key) != present.end()) continue;
            // Recorded here too, so a key occurring twice in cardKeys is added once.
            present.push_back(key);
            array.emplace_back(key);
        }
        object.set(kNever, JSONValue(std::move(array)));
    });
}

Result<void> DeviceStore::resetCards() const {
    // As the units stay, nextUnit() goes on counting from the highest one after a reset.
    return prefs.update([](JSONObject& object) {
        object.remove(kCards);
        object.remove(kNever);
    });
}

}  // namespace ferrow
