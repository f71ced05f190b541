#pragma once
// The registry window's editing interface: units listed from the registry
// database, every change checked, written with the time and the author, and
// logged in the database's change log. An operation returns nothing when it
// saved, or the one message for the pilot when it did not.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.hpp"
#include "identity/FleetMeta.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/FleetUnits.hpp"
#include "identity/RegistryDB.hpp"

namespace ferrow {

class RegistryBook {
public:
    using Message = std::optional<std::string>;
    static constexpr const char* saveFailed = "Could not save on this computer.";

    RegistryBook(std::shared_ptr<RegistryDB> db, FleetRegistryStore store, std::string pilotID,
                 Clock clock = Clock::system());

    // The units in display order; retired ones only with `showRetired`.
    std::vector<FleetUnitRow> rows(bool showRetired) const;
    std::map<std::string, std::string> faaProposals() const;

    // Writes one key (trimmed of blanks), unconditionally.
    [[nodiscard]] Message setKey(const std::string& key, const std::string& code, const std::string& fleetID,
                                 const std::string& desc, const std::string& lane) const;
    // Moves every key of the unit that is on another lane; the first
    // message stops it, keys moved before it stay moved.
    [[nodiscard]] Message setLane(const FleetUnitRow& row, const std::string& lane) const;
    // An empty record removes the unit's details.
    [[nodiscard]] Message setMeta(const std::string& unit, const FleetMeta& meta) const;
    // Marks the unit retired on the day; restore() makes it active again.
    [[nodiscard]] Message retire(const std::string& unit, const std::string& day) const;
    [[nodiscard]] Message restore(const std::string& unit) const;

    const FleetRegistryStore store;  // the merged view, for callers
    const std::shared_ptr<RegistryDB> db;
    const std::string pilotID;
    const Clock clock;

private:
    Message edit(const std::string& unit, const std::function<void(FleetMeta&)>& change) const;
};

}  // namespace ferrow
