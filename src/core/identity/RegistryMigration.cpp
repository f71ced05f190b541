/*
 * Merges the legacy registry sources in memory, then writes to the database only the keys and
 * units it does not hold yet. The launch entry point works out the paths from the saved settings
 * and hands them to the import, which first checks the marker and sets it last. That order lets an
 * interrupted or partly failed import be repeated without touching rows already written.
 */
#include "identity/RegistryMigration.hpp"

#include "destinations/UploadConfig.hpp"
#include "foundation/Clock.hpp"
#include "foundation/JSONFileStore.hpp"
#include "identity/FleetRegistry.hpp"
#include "identity/RegistryDB.hpp"
#include "identity/RegistrySnapshot.hpp"

namespace ferrow::RegistryMigration {

std::optional<std::filesystem::path> legacySnapshotDir(const UploadConfig& config) {
    // Both conditions matter: an empty local path would otherwise give the relative folder
    // "RegistryDrop/Snapshot", resolved against the working directory.
    if (config.method != UploadMethod::localFolder || config.localPath.empty()) return std::nullopt;
    return std::filesystem::path(config.localPath) / "RegistryDrop" / "Snapshot";
}

Report run(RegistryDB& db, const std::filesystem::path& system, const std::filesystem::path& overlay,
           const std::optional<std::filesystem::path>& snapshotDir, const std::string& pilotID,
           const std::string& now) {
    if (db.info("legacy_import")) return {0, 0, true, std::nullopt};

    FleetRegistryMap keys;
    std::map<std::string, FleetMeta> units;
    if (snapshotDir) {
        if (const auto snapshot = RegistrySnapshot::load(*snapshotDir)) {
            keys = FleetRegistry::load(snapshot->registryPath);
            units = snapshot->meta.units;
        }
    }
    for (const auto& file : {system, overlay}) {
        // Later files replace earlier entries, so the loop order is the precedence: a key found in
        // the snapshot, the system file and the overlay ends with the overlay's entry.
        for (auto& [key, entry] : FleetRegistry::load(file)) keys[key] = entry;
    }

    Report report;
    bool complete = true;
    const FleetRegistryMap existing = db.entries();
    for (const auto& [key, entry] : keys) {
        if (key == placeholderKey || existing.contains(key)) continue;
        // The write is unconditional (false) because the check above has already skipped the keys
        // the database held.
        if (db.setKey(key, entry, now, "import", false)) {
            ++report.imported;
        } else {
            complete = false;
        }
    }
    const FleetMetaFile stored = db.metaFile();
    for (const auto& [unit, meta] : units) {
        if (stored.units.contains(unit)) continue;
        if (db.setMeta(unit, meta, now, "import", false)) {
            ++report.units;
        } else {
            complete = false;
        }
    }
    if (complete) {
        // The counts cover this run alone. If one of three new keys fails, nothing is marked; the
        // next run skips the two stored keys, writes the third and records keys=1.
        const Result<void> marked = db.setInfo("legacy_import", now + " keys=" + std::to_string(report.imported) +
                                                                    " units=" + std::to_string(report.units) +
                                                                    " by=" + pilotID);
        if (!marked) report.notMarked = marked.error();
    }
    return report;
}

Report atLaunch(RegistryDB& db, const std::filesystem::path& support, const std::filesystem::path& system,
                const std::optional<std::filesystem::path>& settings) {
    const UploadConfig config = UploadConfig::from(JSONFileStore::preferences(settings.value_or(support)).load());
    return run(db, system, support / "fleet-registry-overlay.zsh", legacySnapshotDir(config), "this computer",
               Clock::system().utcISOZ());
}

}  // namespace ferrow::RegistryMigration
