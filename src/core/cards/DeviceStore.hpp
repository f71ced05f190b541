#pragma once
// The named serial-less units (the goggles) and which card belongs to which
// unit, kept in the preferences file: "named_devices" (the units, sorted by
// shortcode, then unit), "card_devices" (card key → fleet ID) and
// "card_device_never" (card keys not to ask about). A card key is the
// card's volume UUID or its card name; empty keys are never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "foundation/Result.hpp"
#include "metadata/DeviceRecord.hpp"

namespace ferrow {

struct DeviceStore {
    JSONFileStore prefs;

    // The units of "named_devices" that hold a string shortcode and an
    // integer unit, in stored order.
    std::vector<DeviceRecord> devices() const;
    // One past the highest unit of the shortcode; 1 when there is none.
    std::int64_t nextUnit(const std::string& shortcode) const;
    // The unit the first key with a fleet ID is assigned to, when that unit
    // is still stored.
    std::optional<DeviceRecord> device(const std::vector<std::string>& cardKeys) const;
    // Stores the unit (replacing one of the same fleet ID) and assigns it to
    // the card keys. The writes fail as the preferences file's update fails.
    [[nodiscard]] Result<void> save(const DeviceRecord& device, const std::vector<std::string>& cardKeys) const;
    bool isNever(const std::vector<std::string>& cardKeys) const;
    [[nodiscard]] Result<void> markNever(const std::vector<std::string>& cardKeys) const;
    // Forgets every card's assignment and never-answer; the units stay.
    [[nodiscard]] Result<void> resetCards() const;
};

}  // namespace ferrow
