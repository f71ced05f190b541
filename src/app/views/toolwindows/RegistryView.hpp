#pragma once
// What the Fleet Registry window shows, as pure functions of the model and
// "now": the texts, colours and enabled flags the widgets apply.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "app/models/RegistryModel.hpp"

namespace ferrow::RegistryView {

struct Coloured {
    std::string text;
    ThemeColor colour;
    bool operator==(const Coloured&) const = default;
};

// The countdown of a registration's expiry, 90 days warning: green, orange,
// red, or "—" in the secondary colour.
Coloured expiryText(const std::optional<std::string>& expires, std::chrono::system_clock::time_point now);

// The labels of the filter control: "In use here", "All", "Retired (n)".
std::vector<std::string> filterLabels(int retiredCount);
// The table's FAA cell: the number, or "—".
std::string faaCell(const FleetUnitRow& row);
// "av2.7 · 3 keys · retired 2026-01-02" under the unit's name.
std::string unitSubtitle(const FleetUnitRow& row);
// "Keys (n) — never deleted, so old footage still identifies".
std::string keysTitle(std::size_t count);
// The proposal line ("FA… is written in this unit's description."), shown
// only while the draft holds no number.
std::optional<std::string> proposalLine(const RegistryModel& model);
bool saveEnabled(const RegistryModel& model);
bool revertEnabled(const RegistryModel& model);
// "Retire", or "Put back in use" for a retired unit.
std::string retireButton(const FleetUnitRow& row);

// The add-key sheet.
std::string addKeyTitle(const RegistryModel& model);
bool addKeyEnabled(const std::string& key, const std::string& desc);
// The lanes of both lane controls, in order.
const std::vector<std::string>& lanes();

}  // namespace ferrow::RegistryView
