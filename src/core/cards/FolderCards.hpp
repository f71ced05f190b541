#pragma once
// A plain folder offloaded as if it were a card: whether a chosen folder may
// be used (with the sentence that refuses it), giving a folder without a
// DCIM folder one, its "FLD_PC.<n>" name, whether it is a whole drive,
// tidying it before the copy and removing what is left of it after a
// successful upload.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cards/CardNaming.hpp"
#include "foundation/Result.hpp"

namespace ferrow::FolderCards {

// File-system type names of network drives, besides any the mount table
// reports as remote.
const std::set<std::string>& networkFS();

// Item names that may remain in an offloaded folder without keeping it.
const std::set<std::string>& disposable();

// True for the operating systems' own clutter that tidying removes:
// ".DS_Store", "._*", ".Spotlight-V100", ".fseventsd", ".Trashes",
// ".TemporaryItems" and ".Trash-*". Every other hidden item is the pilot's.
bool isClutter(const std::string& name);

// The file-system status of the volume holding a path.
struct FSInfo {
    std::string fsType;      // as the mount table names it ("ext4", "vfat", "cifs", …)
    std::string mountPoint;  // the mount point of that volume
    bool isLocal = true;
    bool readOnly = false;

    bool operator==(const FSInfo&) const = default;
};
// None when the status cannot be read.
std::optional<FSInfo> fsInfo(const std::string& path);

// The first reason the folder may not be offloaded, as the sentence for the
// pilot, or none. Refused besides the folders that are not there, not
// readable, on a network or read-only drive, or not writable: "/", the
// home folder, a protected folder (links resolved), anything inside one and
// any folder that holds one.
std::optional<std::string> problem(const std::filesystem::path& folder,
                                   const std::vector<std::filesystem::path>& protectedFolders,
                                   const std::optional<std::filesystem::path>& home = std::nullopt);

// Gives a folder without a DCIM folder one: its items (hidden ones left
// out) move into a new "DCIM" inside it. `dcimFolders` are the DCIM folders
// the card discovery finds in it; when there are any, nothing changes and
// the answer is false. True when the items were moved; the error when the
// folder could not be prepared (a failed move puts back what was moved).
[[nodiscard]] Result<bool> prepare(const std::filesystem::path& folder, const std::vector<std::string>& dcimFolders);

// The start of a folder card's name: a folder on this computer.
inline constexpr std::string_view folderCardPrefix = "FLD_PC";

// "FLD_PC." and one more than the highest number among the known and
// mounted names that are folder-card names ("FLD_PC.1" when none is).
std::string suggestName(const std::vector<std::string>& knownNames, const std::vector<std::string>& mountedNames);

// The problems of a typed folder-card name, checked as a card name on no
// particular file system against the mounted volumes' names.
std::vector<CardNaming::Problem> nameProblems(const std::string& name, const std::vector<std::string>& mountedNames);

// The number of a folder-card name (FLD_PC, or FLD_MAC as earlier versions
// named them, then "." or "-", digits; any case).
std::optional<long long> folderCardNumber(const std::string& name);

// True when the folder is the mount point of its volume.
bool isMountPoint(const std::string& folder);

// Deletes, depth first, the clutter items below the folder (a folder as a
// whole); walks into the folders whose names do not begin with ".", never
// through a symbolic link. Returns the removed items' paths relative to the
// folder, in the order removed. Items that cannot be deleted are left and
// not listed.
std::vector<std::string> removeDotItems(const std::string& folder);

// After a successful upload: removes the folder when nothing foreign is
// left in it. Returns the message for the log and whether the folder is gone.
std::pair<std::string, bool> removeShell(const std::string& folder);

}  // namespace ferrow::FolderCards
