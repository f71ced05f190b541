/*
 * Turns the fleet registry and the stored unit details into sorted rows, and offers FAA numbers
 * for units that store none. Both rows and faaProposals group the registry afresh on each call and
 * search the key descriptions in the same way, so a number filled into a row is also the one
 * proposed. Neither writes anything back to the registry or the details. The one state kept
 * between calls is the collator behind nameLess, which is built once and used under a lock.
 */
#include "identity/FleetUnits.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "foundation/UnicodeText.hpp"
#include "identity/FAANumber.hpp"

namespace ferrow::FleetUnits {

namespace {

// The first FAA token of the device's key descriptions, in key order.
std::optional<std::string> foundNumber(const FleetDevice& device) {
    for (const DeviceKey& key : device.keys) {
        if (auto token = FAANumber::extract(key.desc)) return token;
    }
    return std::nullopt;
}

// An empty stored number counts as none, the same test rows makes before it fills the gap.
bool storesNumber(const FleetMetaFile& meta, const std::string& unit) {
    const auto it = meta.units.find(unit);
    return it != meta.units.end() && it->second.faaNumber && !it->second.faaNumber->empty();
}

}  // namespace

int laneRank(std::string_view lane) {
    if (lane == "pilot") return 0;
    if (lane == "fpv") return 1;
    if (lane == "360") return 2;
    if (lane == "photographer") return 3;
    return 4;
}

bool nameLess(std::string_view a, std::string_view b) {
    // One collator for the process; ICU collators are not safe to share
    // between threads without a lock.
    static std::mutex lock;
    // Built on the first call and kept, so a later change of the default locale has no effect
    // here.
    static const std::unique_ptr<icu::Collator> collator = [] {
        // The POSIX locale's collation orders letters as ASCII codes, case
        // first; under it names follow the language-neutral order instead.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        c->setStrength(icu::Collator::SECONDARY);  // letter case does not count
        return c;
    }();
    if (!collator) return UnicodeText::lessThan(a, b);
    std::lock_guard<std::mutex> guard(lock);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                     icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                                     status);
    // A failed comparison answers false both ways round, which rows takes for equal names and
    // settles by id.
    return U_SUCCESS(status) && r == UCOL_LESS;
}

std::vector<FleetUnitRow> rows(const FleetRegistryMap& registry, const FleetMetaFile& meta) {
    std::vector<FleetUnitRow> out;
    for (FleetDevice& device : LaneDevices::group(registry)) {
        FleetUnitRow row;
        row.id = device.id;
        row.name = device.name;
        // The first key stands for the whole unit, so a device must have at least one key: front()
        // on an empty list is undefined.
        row.code = device.keys.front().code;
        row.fleetID = device.keys.front().fleetID;
        row.lane = device.lane;
        row.mixedLanes = device.mixed;
        if (const auto it = meta.units.find(device.id); it != meta.units.end()) row.meta = it->second;
        if (!row.meta.faaNumber || row.meta.faaNumber->empty()) {
            if (auto token = foundNumber(device)) row.meta.faaNumber = *token;
        }
        // Moved last, because the code, the fleet ID and the search for a number above still read
        // device.keys.
        row.keys = std::move(device.keys);
        out.push_back(std::move(row));
    }
    std::stable_sort(out.begin(), out.end(), [](const FleetUnitRow& a, const FleetUnitRow& b) {
        const int ra = laneRank(a.lane), rb = laneRank(b.lane);
        if (ra != rb) return ra < rb;
        // Tried both ways round, since "Alpha" and "ALPHA" are equal to the collator. The id then
        // decides, compared as plain text, so "A.10" comes before "A.2".
        if (nameLess(a.name, b.name)) return true;
        if (nameLess(b.name, a.name)) return false;
        return a.id < b.id;
    });
    return out;
}

std::map<std::string, std::string> faaProposals(const FleetRegistryMap& registry, const FleetMetaFile& meta) {
    std::map<std::string, std::string> out;
    for (const FleetDevice& device : LaneDevices::group(registry)) {
        if (storesNumber(meta, device.id)) continue;
        if (auto token = foundNumber(device)) out[device.id] = *token;
    }
    return out;
}

std::string description(std::string_view name, const std::optional<std::string>& faa) {
    if (faa && FAANumber::isValid(*faa)) return std::string(name) + " (" + FAANumber::normalize(*faa) + ")";
    return std::string(name);
}

}  // namespace ferrow::FleetUnits
