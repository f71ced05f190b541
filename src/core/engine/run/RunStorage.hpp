#pragma once
// Where one card's run keeps its working files, read from the preferences
// when the card starts: the staging root on the cache drive, and the name
// of the cache drive when keeping local copies is on but the drive is not
// there to keep them on.
//
// The cache drive is the storage area the pilot chose ("storage_area"); it
// counts only while the drive it was chosen on is mounted where it was (a
// mount-point folder left behind by an unmounted drive is not the drive). Without one, the older
// staging volume ("staging_volume") while it exists, else the internal
// place. A run too short of room there moves to another place by itself
// (the staging step), and a run that must keep a copy on a drive that is
// gone refuses before it copies anything (the run's preflight).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "platform/DriveIdentity.hpp"

namespace ferrow {

struct RunStorage {
    std::filesystem::path stagingRoot;
    // The drive of the staging root when it is the cache drive: the one
    // noted when it was chosen, else the one holding it now.
    std::optional<DriveIdentity> drive;
    // Keeping a local copy is on and there is no folder to keep it in: the
    // name the pilot knows the drive by (the storage area, else the older
    // kept-copy folder, else "the cache drive").
    std::optional<std::string> localRepoMissing;

    // The storage area of the preferences ("~" expanded with `home`), when
    // one is set and it is on its drive (StorageArea::onItsDrive, with the
    // drive noted when it was chosen).
    static std::optional<std::filesystem::path> area(const JSONObject& prefs, const std::filesystem::path& home,
                                                     const std::vector<std::string>& volumeRoots,
                                                     const DriveIdentity::Sources& drives = {});

    // The storage of a run: `internalStaging` is the place used when no
    // cache drive is chosen or reachable.
    static RunStorage resolve(const JSONObject& prefs, const std::filesystem::path& internalStaging,
                              const std::filesystem::path& home, const std::vector<std::string>& volumeRoots,
                              const DriveIdentity::Sources& drives = {});

    bool operator==(const RunStorage&) const = default;
};

}  // namespace ferrow
