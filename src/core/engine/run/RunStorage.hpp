#pragma once
// Where one card's run keeps its working files, read from the preferences
// when the card starts: the staging root on the cache drive, and the name
// of the cache drive when keeping local copies is on but the drive is not
// there to keep them on.
//
// The cache drive is the storage area the pilot chose ("storage_area"); it
// counts only while the volume it lies on is mounted. Without one, the older
// staging volume ("staging_volume") while it exists, else the internal
// place. A run too short of room there moves to another place by itself
// (the staging step), and a run that must keep a copy on a drive that is
// gone refuses before it copies anything (the run's preflight).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JSONValue.hpp"

namespace ferrow {

struct RunStorage {
    std::filesystem::path stagingRoot;
    // Keeping a local copy is on and there is no folder to keep it in: the
    // name the pilot knows the drive by (the storage area, else the older
    // kept-copy folder, else "the cache drive").
    std::optional<std::string> localRepoMissing;

    // The storage area of the preferences ("~" expanded with `home`), when
    // one is set and, for a folder inside one of `volumeRoots`, its volume
    // is mounted.
    static std::optional<std::filesystem::path> area(const JSONObject& prefs, const std::filesystem::path& home,
                                                     const std::vector<std::string>& volumeRoots);

    // The storage of a run: `internalStaging` is the place used when no
    // cache drive is chosen or reachable.
    static RunStorage resolve(const JSONObject& prefs, const std::filesystem::path& internalStaging,
                              const std::filesystem::path& home, const std::vector<std::string>& volumeRoots);

    bool operator==(const RunStorage&) const = default;
};

}  // namespace ferrow
