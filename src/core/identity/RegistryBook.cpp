/*
 * Puts checks and author stamps in front of the registry database. A change is validated first,
 * then written with the current UTC time and this pilot's ID, and a failed write becomes the
 * saveFailed text. Lane moves go through setKey(), while retire() and restore() go through edit()
 * and setMeta(), so they meet the same checks.
 */
#include "identity/RegistryBook.hpp"

#include "foundation/ASCII.hpp"

namespace ferrow {

RegistryBook::RegistryBook(std::shared_ptr<RegistryDB> db, FleetRegistryStore store, std::string pilotID,
                           Clock clock)
    : store(std::move(store)), db(std::move(db)), pilotID(std::move(pilotID)), clock(std::move(clock)) {}

std::vector<FleetUnitRow> RegistryBook::rows(bool showRetired) const {
    std::vector<FleetUnitRow> all = FleetUnits::rows(db->entries(), db->metaFile());
    if (showRetired) return all;
    std::vector<FleetUnitRow> out;
    for (FleetUnitRow& row : all)
        if (!row.isRetired()) out.push_back(std::move(row));
    return out;
}

std::map<std::string, std::string> RegistryBook::faaProposals() const {
    return FleetUnits::faaProposals(db->entries(), db->metaFile());
}

RegistryBook::Message RegistryBook::setKey(const std::string& rawKey, const std::string& code,
                                           const std::string& fleetID, const std::string& desc,
                                           const std::string& lane) const {
    // Trimmed before validation, so the key that was checked is the key that is stored.
    const std::string key = ASCII::trimmedBlanks(rawKey);
    if (auto problem = FleetRegistryStore::validate(key, code, fleetID, desc, lane)) return problem;
    // The final false writes whatever time stamp is stored.
    if (!db->setKey(key, RegistryEntry{code, fleetID, desc, lane}, clock.utcISOZ(), pilotID, false))
        return std::string(saveFailed);
    return std::nullopt;
}

RegistryBook::Message RegistryBook::setLane(const FleetUnitRow& row, const std::string& lane) const {
    for (const DeviceKey& key : row.keys) {
        // Keys already on the lane are skipped and get no new stamp or log line.
        if (key.lane == lane) continue;
        if (Message problem = setKey(key.key, key.code, key.fleetID, key.desc, lane)) return problem;
    }
    return std::nullopt;
}

RegistryBook::Message RegistryBook::setMeta(const std::string& unit, const FleetMeta& meta) const {
    if (auto problem = meta.validate()) return problem;
    if (!db->setMeta(unit, meta, clock.utcISOZ(), pilotID, false)) return std::string(saveFailed);
    return std::nullopt;
}

RegistryBook::Message RegistryBook::edit(const std::string& unit,
                                         const std::function<void(FleetMeta&)>& change) const {
    // setMeta() replaces the whole record, so the stored one is loaded first to keep the other
    // details. A unit without one starts from an empty record.
    const FleetMetaFile file = db->metaFile();
    FleetMeta meta;
    if (const auto it = file.units.find(unit); it != file.units.end()) meta = it->second;
    change(meta);
    return setMeta(unit, meta);
}

RegistryBook::Message RegistryBook::retire(const std::string& unit, const std::string& day) const {
    return edit(unit, [&](FleetMeta& meta) {
        meta.status = "retired";
        meta.retiredOn = day;
    });
}

RegistryBook::Message RegistryBook::restore(const std::string& unit) const {
    // If nothing else is left in the record, RegistryDB::setMeta() deletes its row.
    return edit(unit, [](FleetMeta& meta) {
        meta.status.reset();
        meta.retiredOn.reset();
    });
}

}  // namespace ferrow
