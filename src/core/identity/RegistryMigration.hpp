#pragma once
// The one-time import of the fleet registry text files (the system file, the
// overlay and a destination's legacy snapshot folder) into the registry
// database. Nothing the database already holds is overwritten, and the
// database is marked ("legacy_import") once every row was written, so the
// import never runs again on it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "foundation/Result.hpp"

namespace ferrow {

class RegistryDB;
struct UploadConfig;

namespace RegistryMigration {

struct Report {
    std::int64_t imported = 0;  // key rows written
    std::int64_t units = 0;     // unit records written
    bool alreadyDone = false;   // the database was marked: nothing was done
    // Every row was written but the marker could not be: the import runs
    // again at the next start (and finds its rows there).
    std::optional<Error> notMarked;

    bool operator==(const Report&) const = default;
};

// The placeholder key registry files may carry; never imported.
inline constexpr const char* placeholderKey = "SERIAL_OR_KEY";

// "<destination folder>/RegistryDrop/Snapshot" of a local-folder destination
// with a path; none for every other destination. Existence is not tested.
std::optional<std::filesystem::path> legacySnapshotDir(const UploadConfig& config);

// Imports what the files hold; precedence overlay, then system, then
// snapshot. Rows are written with `now` and the author "import". The marker
// "<now> keys=<n> units=<m> by=<pilotID>" is written only when every write
// succeeded, so a failed row is tried again at the next start; a marker that
// could not be written is in the report. Never throws.
Report run(RegistryDB& db, const std::filesystem::path& system, const std::filesystem::path& overlay,
           const std::optional<std::filesystem::path>& snapshotDir, const std::string& pilotID,
           const std::string& now);

// The import as every launch runs it, right after the registry database is
// opened: the system registry file, the overlay "fleet-registry-overlay.zsh"
// of the support folder and the legacy snapshot of the destination saved in
// its "prefs.json" (in `settings`; none: the support folder), with the pilot
// "this computer" and the current UTC time.
Report atLaunch(RegistryDB& db, const std::filesystem::path& support, const std::filesystem::path& system,
                const std::optional<std::filesystem::path>& settings = std::nullopt);

}  // namespace RegistryMigration

}  // namespace ferrow
