#pragma once
// Per-file lane routing, the routing half of IdentityRules: the lane of a
// device identity (from the fleet lane map or a table of model keywords), and
// the lane of every file of one copied DCIM folder.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/FleetLaneMap.hpp"
#include "identity/Identity.hpp"
#include "identity/IdentityRules.hpp"
#include "metadata/ExifToolReading.hpp"

namespace ferrow::IdentityRules {

struct KeywordLane {
    std::string keyword;
    std::string lane;
};

// Searched in order; the first keyword contained in the lower-cased
// "make model" decides.
const std::vector<KeywordLane>& modelKeywordLanes();
// Searched in order against the lower-cased card name.
const std::vector<KeywordLane>& cardNameLanes();

struct IdentityLane {
    std::string lane;       // empty when nothing decides
    std::string shortcode;  // empty unless the lane map decided

    bool operator==(const IdentityLane&) const = default;
};

// Registered serial first, then the registered model key, then the make
// key, then the keyword table.
IdentityLane identityLane(const Identity& identity, const FleetLaneMap& fleet);

struct ClassifyStats {
    int files = 0;                     // every regular file walked
    std::string defaultLane;           // as passed
    std::map<std::string, int> byLane;  // lanes that received files
    bool split = false;                // files went to more than one lane

    bool operator==(const ClassifyStats&) const = default;
};

struct ClassifyResult {
    // Lane to paths "<DCIM folder name>/<relative path>", in walk order.
    std::map<std::string, std::vector<std::string>> lanes;
    ClassifyStats stats;
};

// Routes every regular file under `localDCIM`. Uses `identities` when given
// (no exiftool run); otherwise resolves the tree with `exif`. Never fails.
ClassifyResult classifyFiles(const std::string& localDCIM, const std::string& defaultLane,
                             const ExifToolReading& exif, std::string_view cardName,
                             const FleetLaneMap& fleet, const std::optional<TreeResult>& identities);

}  // namespace ferrow::IdentityRules
