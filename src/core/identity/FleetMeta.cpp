/*
 * Converts unit details to and from JSON and checks their values. One table of member pointers
 * drives isEmpty, toJSON, compactJSON and fromJSON, so these agree on keys and order, while
 * validate picks its fields by hand. FleetMetaFile wraps a set of units: render goes through
 * toJSON and decode through fromJSON. Reading checks only the JSON types; validate is a separate
 * call.
 */
#include "identity/FleetMeta.hpp"

#include <array>
#include <utility>

#include "foundation/UnicodeText.hpp"
#include "identity/FAANumber.hpp"

namespace ferrow {

namespace {

using Field = std::optional<std::string> FleetMeta::*;

// Every field with its JSON key, in key order.
const std::array<std::pair<const char*, Field>, 9>& sortedFields() {
    // Entries stay sorted by key because compactJSON writes them in this order. A field added to
    // FleetMeta but not here would be ignored by isEmpty and lost when details are written and
    // read back.
    static const std::array<std::pair<const char*, Field>, 9> kFields{{
        {"approval_notes", &FleetMeta::approvalNotes},
        {"faa_expires", &FleetMeta::faaExpires},
        {"faa_number", &FleetMeta::faaNumber},
        {"notes", &FleetMeta::notes},
        {"registrant_type", &FleetMeta::registrantType},
        {"remote_id_serial", &FleetMeta::remoteIDSerial},
        {"retired_on", &FleetMeta::retiredOn},
        {"status", &FleetMeta::status},
        {"weight_class", &FleetMeta::weightClass},
    }};
    return kFields;
}

// Used by validate alone: the writers test presence, so a present but empty text is still written.
bool isSet(const std::optional<std::string>& field) { return field && !field->empty(); }

}  // namespace

const std::vector<std::string>& FleetMeta::registrantTypes() {
    static const std::vector<std::string> kTypes{"part107", "recreational"};
    return kTypes;
}

bool FleetMeta::isEmpty() const {
    for (const auto& [name, field] : sortedFields()) {
        if (this->*field) return false;
    }
    return true;
}

std::optional<std::string> FleetMeta::validate() const {
    // isValid looks at a normalised copy, so a lower-case number passes and stays stored as typed.
    if (isSet(faaNumber) && !FAANumber::isValid(*faaNumber)) {
        return "FAA registration numbers look like FA3ABC1234 (FA plus 8 letters or digits).";
    }
    // parseDay lets months and days carry over, so 2028-13-01 is accepted too and means
    // 2029-01-01.
    if (isSet(faaExpires) && !FAANumber::parseDay(*faaExpires)) return "Expiry must be a date like 2028-11-30.";
    if (isSet(retiredOn) && !FAANumber::parseDay(*retiredOn)) return "The retired date must look like 2026-11-10.";
    if (isSet(registrantType)) {
        bool known = false;
        for (const std::string& type : registrantTypes()) known = known || *registrantType == type;
        if (!known) return "Registrant type must be Part 107 or Recreational.";
    }
    if (isSet(status) && *status != "active" && *status != "retired") return "Status must be active or retired.";
    return std::nullopt;
}

JSONObject FleetMeta::toJSON() const {
    JSONObject object;
    for (const auto& [name, field] : sortedFields()) {
        if (this->*field) object.set(name, JSONValue(*(this->*field)));
    }
    return object;
}

std::string FleetMeta::compactJSON() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [name, field] : sortedFields()) {
        if (!(this->*field)) continue;
        // The flag, not the table position, decides on the comma, since absent fields before this
        // one write nothing.
        if (!first) out += ',';
        first = false;
        UnicodeText::appendJSONString(out, name);
        out += ':';
        UnicodeText::appendJSONString(out, *(this->*field));
    }
    out += '}';
    return out;
}

std::optional<FleetMeta> FleetMeta::fromJSON(const JSONValue& value) {
    const JSONObject* object = value.objectValue();
    if (!object) return std::nullopt;
    FleetMeta meta;
    for (const auto& [name, field] : sortedFields()) {
        const JSONValue* member = object->get(name);
        if (!member || member->isNull()) continue;
        const std::string* text = member->stringValue();
        if (!text) return std::nullopt;
        meta.*field = *text;
    }
    return meta;
}

std::optional<FleetMeta> FleetMeta::fromJSONText(std::string_view text) {
    const auto value = JSONValue::parse(text);
    if (!value) return std::nullopt;
    return fromJSON(*value);
}

std::string FleetMetaFile::render() const {
    JSONObject unitsObject;
    for (const auto& [unit, meta] : units) unitsObject.set(unit, JSONValue(meta.toJSON()));
    JSONObject root;
    root.set("units", JSONValue(std::move(unitsObject)));
    root.set("version", JSONValue(static_cast<long long>(version)));
    return root.dumps(2);
}

std::optional<FleetMetaFile> FleetMetaFile::decode(std::string_view bytes) {
    const auto value = JSONValue::parse(bytes);
    if (!value) return std::nullopt;
    const JSONObject* root = value->objectValue();
    if (!root) return std::nullopt;
    const JSONValue* version = root->get("version");
    const JSONValue* units = root->get("units");
    if (!version || !units || !version->isInt() || !units->isObject()) return std::nullopt;
    FleetMetaFile file;
    // The number is kept as read and not compared with any known version, so render writes the
    // same one back.
    file.version = *version->intValue();
    for (const auto& [unit, metaValue] : units->objectValue()->items) {
        auto meta = FleetMeta::fromJSON(metaValue);
        // One bad unit rejects the whole file: a partly read one, once rendered again, would lose
        // that unit's details.
        if (!meta) return std::nullopt;
        file.units[unit] = std::move(*meta);
    }
    return file;
}

}  // namespace ferrow
