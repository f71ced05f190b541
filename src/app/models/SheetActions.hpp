#pragma once
// What the app-level sheets ask of the rest of the application: the shell's
// model operations, the open panels and the file manager. The shell fills
// these in once at start-up (SheetsModel::connect); a test fills in only
// what it drives. A hook left empty does nothing and answers nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/models/FolderCardLook.hpp"
#include "app/models/FolderCardStart.hpp"
#include "foundation/Result.hpp"
#include "destinations/DeliveryPending.hpp"
#include "identity/LaneDevices.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

// One open panel: a folder or a single file.
struct ChooseRequest {
    bool directories = false;  // folders only; else files only
    bool canCreateDirectories = false;
    std::string start;    // the folder it opens in
    std::string message;  // shown in the panel
    std::string prompt;   // the accept button, empty for the default

    bool operator==(const ChooseRequest&) const = default;
};

// The keep-a-local-copy setting as the model reads it.
struct LocalRepoSettings {
    bool enabled = false;
    std::optional<std::string> path;

    bool operator==(const LocalRepoSettings&) const = default;
};

struct SheetActions {
    // ---- shared --------------------------------------------------------------
    // An open panel; none when the pilot cancels. Empty: the desktop's own
    // file dialog.
    std::function<std::optional<std::string>(const ChooseRequest&)> choose;
    // Shows a file or folder selected in the file manager.
    std::function<void(const std::string& path)> reveal;
    // The exiftool to read date tags with; none when it cannot be found.
    std::function<std::optional<std::string>()> exiftool;

    // ---- lane verification ---------------------------------------------------
    // Every fleet unit of the merged registry, grouped.
    std::function<std::vector<FleetDevice>()> fleetDevices;
    // The serials used on this machine.
    std::function<std::set<std::string>()> seenSerials;
    // Writes the changed lanes, records the verification and closes the sheet.
    std::function<void(const std::vector<FleetDevice>& devices, const std::map<std::string, std::string>& changes,
                       bool manual)>
        finishLaneVerify;

    // ---- folder card -------------------------------------------------------
    std::function<std::vector<std::string>()> folderCardKnownNames;
    // Reads the mounted volumes' names in the background and hands them to
    // `done` on the main thread. Empty: none are mounted.
    std::function<void(std::function<void(std::vector<std::string>)> done)> folderCardMountedNames;
    std::function<std::vector<std::filesystem::path>()> folderCardProtected;
    // Checks and walks a chosen folder (in the background). Empty:
    // FolderCardLook::read.
    std::function<std::optional<FolderCardLook>(const std::filesystem::path& folder,
                                                const std::vector<std::filesystem::path>& protectedFolders,
                                                std::stop_token stop)>
        lookAtFolderCard;
    // Checks the folder again and readies it (in the background). Empty:
    // FolderCardStart::prepare.
    std::function<FolderCardStart(const std::filesystem::path& folder,
                                  const std::vector<std::filesystem::path>& protectedFolders)>
        prepareFolderCard;
    // With what that found, on the main thread: starts the run and closes
    // the sheet; false, the reason logged, when the folder was refused.
    std::function<bool(const FolderCardStart& prepared, const std::string& name)> startFolderCard;

    // ---- delivery ------------------------------------------------------------
    std::shared_ptr<DeliveryPending> delivery;
    // Recounts the pending copies the main window shows.
    std::function<void()> refreshDelivery;
    // Empty: the desktop trash.
    DeliveryPending::TrashFunction trash;

    // ---- local copy ------------------------------------------------------------
    std::function<LocalRepoSettings()> localRepoSettings;
    // None when the folder could be made and written, else the sentence.
    std::function<std::optional<std::string>(const std::string& folder)> probeWritable;
    // Writes the setting (the model then closes nothing: the sheet does).
    std::function<void(bool enabled, const std::string& path)> applyLocalRepo;
    // Whether the cloud drive syncs the folder (Documents or Desktop).
    std::function<bool(const std::string& folder)> cloudSynced;
    // The folder a fresh local copy is offered: "Ferrow" in the user's
    // videos folder.
    std::function<std::string()> localCopyFolder;

    // ---- about ---------------------------------------------------------------
    std::function<std::string()> logsFolder;
    // The upload destination's method summary, read afresh from the preferences.
    std::function<std::string()> uploadSummary;
    // Where cards are staged now.
    std::function<std::string()> stagingRoot;

    // ---- clocks ----------------------------------------------------------------
    std::function<void(const std::string& device, std::int64_t offsetSeconds, const std::string& file)>
        recordMeasuredClock;
    // This computer's clock against network time, in seconds; may block.
    std::function<std::optional<double>()> networkClockOffset;

    // ---- camera settings -------------------------------------------------------
    std::function<std::optional<AvataSettings::Report>()> lastAvataReport;
    std::function<bool()> avataQuiet;
    // Fails as the preferences file's update fails.
    std::function<Result<void>(bool quiet)> setAvataQuiet;
    std::function<void(const std::string& topic)> openHelp;

    // ---- card permission ------------------------------------------------------
    // Resets the stored answer and reads the card again; `done` runs on the
    // main thread with whether the card could be read.
    std::function<void(const std::string& card, std::function<void(bool readable)> done)> askCardPermissionAgain;
    // The desktop's privacy settings for removable media.
    std::function<void()> openPrivacySettings;
};

}  // namespace ferrow
