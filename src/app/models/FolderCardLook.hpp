#pragma once
// What a look at a folder chosen as a card found: why it is refused, or why
// it could not be read, else whether it holds a DCIM folder and its
// cloud-only files with the room for them. The look blocks while it reads the
// folder and its drive, so it runs in the background; the sheet's view state
// is worked out from its result.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/discovery/CloudFiles.hpp"

namespace ferrow {

struct FolderCardLook {
    // Why the folder may not be offloaded (FolderCards::problem); then it is
    // not walked.
    std::optional<std::string> refusal;
    bool hasDCIM = false;
    CloudFiles::Report cloud;
    // Why the folder could not be read ("Permission denied"); then nothing
    // else is known.
    std::optional<std::string> error;

    // Checks and walks `folder`, refused when it is or holds one of the
    // protected folders; none when stopped before the walk was done.
    static std::optional<FolderCardLook> read(const std::filesystem::path& folder,
                                              const std::vector<std::filesystem::path>& protectedFolders,
                                              std::stop_token stop = {});
};

}  // namespace ferrow
