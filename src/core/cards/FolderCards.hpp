#pragma once
// What a card run needs to know and do about a folder opened as a card:
// whether it is a whole drive, clearing dot items out of it before the copy,
// and removing what is left of it after a successful upload.

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ferrow::FolderCards {

// Item names that may remain in an offloaded folder without keeping it.
const std::set<std::string>& disposable();

// True when the folder is the mount point of its volume.
bool isMountPoint(const std::string& folder);

// Deletes, depth first, every item below the folder whose name begins with
// "." (a folder as a whole), except iCloud placeholders (".…icloud", at
// least 9 characters); walks into the other folders, never through a
// symbolic link. Returns the removed items' paths relative to the folder, in
// the order removed. Items that cannot be deleted are left and not listed.
std::vector<std::string> removeDotItems(const std::string& folder);

// After a successful upload: removes the folder when nothing foreign is
// left in it. Returns the message for the log and whether the folder is gone.
std::pair<std::string, bool> removeShell(const std::string& folder);

}  // namespace ferrow::FolderCards
