#pragma once
// What the folder card sheet shows: the chosen folder with its refusal or
// DCIM note, the cloud-only files found in it, the card name with its
// problems and counter, and whether the run may start. Everything that
// depends on the folder or the name is worked out afresh from the current
// state and the given context.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cards/CardNaming.hpp"
#include "engine/discovery/CloudFiles.hpp"

namespace ferrow {

struct FolderCardState {
    // What the model knows at the moment of drawing.
    struct Context {
        std::vector<std::string> knownNames;
        std::vector<std::string> mountedNames;
        std::vector<std::filesystem::path> protectedFolders;
    };

    static constexpr int nameLimit = 11;

    std::optional<std::filesystem::path> folder;
    std::string name;
    bool hasDCIM = true;
    std::string note;
    std::optional<CloudFiles::Report> cloud;
    bool scanning = false;

    // The state a freshly shown sheet starts with: the next free name.
    static FolderCardState opened(const Context& context);

    // A folder was chosen: the earlier report goes, the DCIM note is set.
    // Returns true when the folder is not refused and must be scanned.
    bool chose(const std::filesystem::path& chosen, const Context& context);
    // A scan ended; applied only when the scanned folder is still the
    // chosen one. Returns whether it was applied.
    bool applyScan(const std::filesystem::path& scanned, const CloudFiles::Report& report);

    [[nodiscard]] std::optional<std::string> refusal(const Context& context) const;
    [[nodiscard]] std::vector<std::string> nameProblems(const Context& context) const;
    [[nodiscard]] bool known(const Context& context) const;
    [[nodiscard]] bool ready(const Context& context) const;

    // The folder's path, or "No folder chosen".
    [[nodiscard]] std::string folderText() const;
    // "5/11": the name's length in UTF-16 units.
    [[nodiscard]] std::string counterText() const;
    // "Download & Offload" with cloud-only files, else "Offload".
    [[nodiscard]] std::string primaryTitle() const;

    // The cloud box's lines (empty without cloud-only files): the headline,
    // the download sentence, the iCloud sentence when managed, and the
    // shortfall sentence when short of space (shown red).
    struct CloudBox {
        std::string headline;
        std::string download;
        std::string iCloud;     // empty when not managed
        std::string shortfall;  // empty when there is room
    };
    [[nodiscard]] std::optional<CloudBox> cloudBox() const;
    // The orange iCloud Drive line of a managed folder without cloud-only files.
    [[nodiscard]] std::string iCloudLine() const;
};

}  // namespace ferrow
