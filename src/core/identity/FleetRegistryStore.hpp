#pragma once
// The merged fleet registry every other part reads, and the one place keys
// are registered. With a registry database attached, the database is the
// registry's only home; without one, the registry is the snapshot file (when
// set), then the system file, then the overlay file, later ones winning, and
// new keys go into the overlay.
//
// A store keeps no cache: every call reads the database or the files afresh.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "identity/FleetLaneMap.hpp"
#include "foundation/Clock.hpp"
#include "foundation/Result.hpp"
#include "identity/FleetRegistry.hpp"
#include "identity/RegistryDB.hpp"
#include "identity/RegistryEntry.hpp"

namespace ferrow {

class FleetRegistryStore {
public:
    FleetRegistryStore(std::filesystem::path systemPath, std::filesystem::path overlayPath,
                       std::optional<std::filesystem::path> snapshotPath, std::shared_ptr<RegistryDB> db,
                       std::string author, Clock clock = Clock::system(), FleetRegistry::LogSink logSink = {});

    // The content of a new overlay file.
    static const std::string& overlaySkeleton();

    FleetRegistryMap merged() const;
    // Every key of the merged registry with its entry's shortcode and lane.
    FleetLaneMap laneMap() const;

    // Registers one key (trimmed first). Without `allowUpdate` a key that is
    // already registered is left as it is.
    Result<std::string> writeOverlayEntry(std::string_view key, const std::string& code, const std::string& fleetID,
                                  const std::string& desc, const std::string& lane, bool allowUpdate) const;
    // Removes the first overlay line holding the quoted key. The database is
    // not touched.
    [[nodiscard]] bool removeOverlayEntry(std::string_view key) const;

    // One more than the largest numeric fleet ID registered under the code.
    std::int64_t nextFleetID(std::string_view code) const;
    // A shortcode to offer for a device model.
    std::string suggestShortcode(std::string_view model) const;

    // The first problem of an entry as a message for the pilot, or none.
    static std::optional<std::string> validate(std::string_view key, std::string_view code,
                                               std::string_view fleetID, std::string_view desc,
                                               std::string_view lane);

    // The snapshot file's entries when a snapshot is set and exists.
    std::optional<FleetRegistryMap> valdrisk() const;

    const std::filesystem::path systemPath;
    const std::filesystem::path overlayPath;
    const std::optional<std::filesystem::path> snapshotPath;
    const std::shared_ptr<RegistryDB> db;
    const std::string author;
    const Clock clock;                      // stamps database writes
    const FleetRegistry::LogSink logSink;  // overlay lines dropped as unsafe; empty: standard error

private:
    Result<std::string> writeDatabaseEntry(const std::string& key, const RegistryEntry& entry, bool allowUpdate) const;
    Result<std::string> writeFileEntry(const std::string& key, const RegistryEntry& entry, bool allowUpdate) const;
};

}  // namespace ferrow
