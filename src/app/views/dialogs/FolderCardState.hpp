#pragma once
// What the folder card sheet shows: the chosen folder with its refusal, its
// read error or its DCIM note, the cloud-only files found in it, the card
// name with its problems and counter, and whether the run may start.
// Everything is worked out afresh from the current state, the look at the
// folder (FolderCardLook, made in the background) and the given context;
// nothing here reads the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/models/FolderCardLook.hpp"
#include "cards/CardNaming.hpp"

namespace ferrow {

struct FolderCardState {
    // What the model knows at the moment of drawing.
    struct Context {
        std::vector<std::string> knownNames;
        std::vector<std::string> mountedNames;
        std::vector<std::filesystem::path> protectedFolders;  // handed to the look
    };

    static constexpr int nameLimit = 11;

    std::optional<std::filesystem::path> folder;
    std::string name;
    // The name suggested when the sheet opened, or when the drives' names came.
    std::string suggested;
    // The mounted volumes' names are read in the background: until they come
    // the name cannot be checked against them, and the run cannot start.
    bool readingDrives = false;
    // The look at the chosen folder; none before it ends.
    std::optional<FolderCardLook> look;
    bool scanning = false;
    // The run is being started: the folder is checked and readied in the
    // background; the sheet takes no second start meanwhile.
    bool starting = false;
    // Why the last start was refused; gone when another folder is chosen.
    std::optional<std::string> startRefusal;

    // The state a freshly shown sheet starts with: the next free name;
    // `readingDrives` while the mounted volumes' names are still being read.
    static FolderCardState opened(const Context& context, bool readingDrives = false);

    // The mounted volumes' names came: the context takes them and a name the
    // pilot has not changed follows them. Ignored unless they were awaited.
    // Returns whether they were applied.
    bool drivesRead(Context& context, std::vector<std::string> mountedNames);

    // A folder was chosen: the earlier look goes, and the new one begins.
    void chose(const std::filesystem::path& chosen);
    // A look ended; applied only when its folder is still the chosen one and
    // awaited. Returns whether it was applied.
    bool applyScan(const std::filesystem::path& scanned, FolderCardLook result);
    // The start was asked for / refused with its reason.
    void startAsked();
    void startRefused(const std::string& reason);

    // The line under the folder: the refusal of a start, the refusal or the
    // read error (red), else
    // the DCIM note once the walk has ended; none without either.
    struct FolderLine {
        std::string text;
        bool problem = false;  // shown red
        bool operator==(const FolderLine&) const = default;
    };
    [[nodiscard]] std::optional<FolderLine> folderLine() const;

    [[nodiscard]] std::optional<std::string> refusal() const;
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
    // The cloud-only files found, when the folder was walked.
    [[nodiscard]] const CloudFiles::Report* cloud() const;
    // The orange iCloud Drive line of a managed folder without cloud-only files.
    [[nodiscard]] std::string iCloudLine() const;
};

}  // namespace ferrow
