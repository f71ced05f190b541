#pragma once
// The registration details of one fleet unit, and the file that lists the
// details of every unit ("fleet-registry-meta.json").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/JSONValue.hpp"

namespace ferrow {

struct FleetMeta {
    // Absent and present-but-empty are different states; validation treats
    // both as not set.
    std::optional<std::string> faaNumber{};       // "faa_number"
    std::optional<std::string> faaExpires{};      // "faa_expires"
    std::optional<std::string> registrantType{};  // "registrant_type"
    std::optional<std::string> remoteIDSerial{};  // "remote_id_serial"
    std::optional<std::string> weightClass{};     // "weight_class"
    std::optional<std::string> approvalNotes{};   // "approval_notes"
    std::optional<std::string> status{};          // "status": "active" or "retired"; absent means active
    std::optional<std::string> retiredOn{};       // "retired_on"
    std::optional<std::string> notes{};           // "notes"

    static const std::vector<std::string>& registrantTypes();  // "part107", "recreational"

    bool isRetired() const { return status && *status == "retired"; }
    // All nine fields absent: saving it removes the unit's stored details.
    bool isEmpty() const;

    // The first problem as a message for the pilot, or none.
    std::optional<std::string> validate() const;

    // An object with one member per present field, members sorted by key.
    JSONObject toJSON() const;
    // Compact JSON with sorted keys and no white space.
    std::string compactJSON() const;
    // Reads an object: every key optional, null counts as absent, other keys
    // are ignored; a present member that is not a text rejects the whole.
    static std::optional<FleetMeta> fromJSON(const JSONValue& value);
    static std::optional<FleetMeta> fromJSONText(std::string_view text);

    bool operator==(const FleetMeta&) const = default;
};

struct FleetMetaFile {
    std::int64_t version = 1;
    std::map<std::string, FleetMeta> units;  // unit id ("shortcode.fleetID") to details

    // Pretty-printed with every object's members sorted by key; no final line feed.
    std::string render() const;
    // Both "version" (integer) and "units" (object of objects) are required;
    // any error gives none.
    static std::optional<FleetMetaFile> decode(std::string_view bytes);

    bool operator==(const FleetMetaFile&) const = default;
};

}  // namespace ferrow
