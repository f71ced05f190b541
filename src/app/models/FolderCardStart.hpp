#pragma once
// The start of a folder card's run, in two steps. First the folder is
// checked again and readied (a folder without a DCIM folder gets one, its
// items moved into it): this reads and writes the disk, so it runs in the
// background. Then, on the main thread, the model registers the folder and
// starts the run with what the first step found, or logs why it did not.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrow {

struct FolderCardStart {
    std::filesystem::path folder;
    // Why the run may not start, as the log line ends: the refusal sentence,
    // or "could not prepare <folder>/: <error>". None when the folder is ready.
    std::optional<std::string> refusal;
    // The folder had no DCIM folder: its items were moved into a new one.
    bool madeDCIM = false;
    // The folder is kept by the cloud drive.
    bool cloudManaged = false;

    // Checks `folder` (refused when it is or holds one of the protected
    // folders) and readies it. Blocks: for a background thread.
    [[nodiscard]] static FolderCardStart prepare(const std::filesystem::path& folder,
                                                 const std::vector<std::filesystem::path>& protectedFolders);

    // The folder's own name as the log lines show it ("Footage").
    [[nodiscard]] std::string shownName() const;
};

}  // namespace ferrow
