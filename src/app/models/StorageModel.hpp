#pragma once
// The storage area (shown to the pilot as the cache drive), the folder each
// card is staged in, the staging menu and its folder chooser, the
// Accelerated Caching switch and the kept copies waiting for delivery. It
// owns that state: the views read it through the accessors below and change
// it only through the named actions. The storage area itself is stored in
// the preferences; a write that fails is told in the log. Main thread only,
// like the app model that owns it; what may block (whether the chosen
// folders' volumes are there, the mounted drives offered in the menu, the
// free space of a volume, the write test of the kept-copies folder and the
// names of the mounted volumes — a network or removable drive can stall each
// of them — and the query of the kept copies) runs in the background and comes
// back on the main queue. The folders are answered from the last check:
// until a check has answered for the choice as stored, the choice is taken
// as it is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/HUDStatus.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/base/Changed.hpp"
#include "app/base/MainQueue.hpp"
#include "app/models/StagingOption.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/Result.hpp"
#include "platform/AppPaths.hpp"
#include "platform/DriveIdentity.hpp"

namespace ferrow {

class DeliveryPending;
class PrefsModel;

class StorageModel {
public:
    // Written when the local-copy sheet first saves a choice.
    static constexpr std::string_view localRepoSetupKey = "local_repo_setup_done";

    // Raised by every action that changes what the views show, and by
    // each measurement as it arrives.
    const Changed& changes() const { return changed_; }

    using TimePoint = MainQueue::TimePoint;

    // The free and total space of a volume, in decimal gigabytes.
    struct VolumeSpace {
        double freeGB = 0;
        double totalGB = 0;
    };

    // What the storage choices ask of the system; tests inject their own.
    // An empty member uses the system's own.
    struct System {
        // The mounted file systems under the volumes root, ascending by path.
        std::function<std::vector<StagingFallback::MountInfo>()> mounts;
        // A local volume that is the machine's own disk, or of the FAT family.
        std::function<bool(const StagingFallback::MountInfo&)> internalOrFAT;
        std::function<bool(const std::string& path)> writable;
        // The folder chooser: the folder the pilot picked, none when cancelled.
        std::function<std::optional<std::string>()> chooseFolder;
        // The cloud drive syncs this folder (it would upload the footage).
        std::function<bool(const std::string& path)> cloudSynced;
        // Shows a folder in the file manager.
        std::function<void(const std::string& path)> openFolder;
        // The roots that mounted volumes live in.
        std::function<std::vector<std::string>()> volumeRoots;
        // The space of the volume a folder lies on (a folder not made yet:
        // its nearest existing folder); none when it cannot be had. Blocks
        // while the volume answers; asked in the background.
        std::function<std::optional<VolumeSpace>(const std::filesystem::path& folder)> volumeSpace;
        // Where the drives' facts come from (the mount table, the UUID
        // links); empty members use the system's own.
        DriveIdentity::Sources drives;
    };

    // What the model asks of its owner; every hook is optional.
    struct Hooks {
        // A line for the in-app log ("info", "ok" or "fail").
        std::function<void(const std::string& text, const std::string& tag)> log;
        // The notice under the staging menu: set, or cleared with none.
        std::function<void(const std::optional<std::string>& text)> notice;
        // None when the folder can be written, else the sentence to show;
        // without it every folder counts as writable.
        std::function<std::optional<std::string>(const std::string& folder)> probeWritable;
        // Stand-ins the shell may give for the model's own folder chooser,
        // storage-area choice and staging root.
        std::function<void()> chooseStorageFolder;
        std::function<void(const std::optional<std::string>& folder)> setStorageArea;
        std::function<std::filesystem::path()> effectiveStagingRoot;
    };

    // The Accelerated Caching setting as stored: where the kept copies go.
    struct LocalRepo {
        bool enabled = false;
        std::optional<std::filesystem::path> path;
        bool operator==(const LocalRepo&) const = default;
    };

    // A status-panel row measured on disk, and when.
    struct MeasuredRow {
        TimePoint at;
        HUD::Line line;
    };

    // `paths` and `prefs` are read at every call: start-up fills them in
    // after the model is made.
    StorageModel(MainQueue& queue, const AppPaths& paths, PrefsModel& prefs, Hooks hooks = {});

    // None when the folder can be written, else the sentence to show. Writes
    // a test file there, so it may block on a drive that stalls: asked in
    // the background. Touches no model.
    static std::optional<std::string> probeWritable(const std::string& path);
    StorageModel(const StorageModel&) = delete;
    StorageModel& operator=(const StorageModel&) = delete;

    // ---- what the views read --------------------------------------------------
    const std::vector<StagingOption>& stagingOptions() const { return options_; }
    // The label of the staging entry in use.
    const std::string& stagingSelection() const { return selection_; }
    // The folder a running card moved to because the storage area was full;
    // none while the storage area is used.
    const std::optional<std::string>& stagingOverride() const { return override_; }
    bool acceleratedCaching() const { return accelerated_; }
    bool localCopyOn() const { return localCopyOn_; }
    int pendingDeliveryCount() const { return pendingCount_; }
    std::int64_t pendingDeliveryBytes() const { return pendingBytes_; }
    // The kept copies waiting for delivery; none before start-up opens them.
    const std::shared_ptr<DeliveryPending>& delivery() const { return delivery_; }
    const System& system() const { return system_; }

    // The storage area the pilot chose, with "~" expanded; none when none is
    // chosen or the last check found its removable volume not mounted.
    // Touches no volume: the preferences and the last check.
    [[nodiscard]] std::optional<std::filesystem::path> storageArea() const;
    // The cloud drive syncs this folder (the injected check, else the
    // system's). Asked directly: a path's text and the desktop's setting.
    [[nodiscard]] bool cloudSynced(const std::string& path) const;
    // Touches no volume, like storageArea().
    [[nodiscard]] LocalRepo localRepoSettings() const;
    // The folder cards are staged in now: the shell's stand-in, else the
    // storage area's staging folder, else the older staging volume (unless
    // the last check found it gone), else "staging" in the support folder.
    // Touches no volume, like storageArea().
    [[nodiscard]] std::filesystem::path effectiveStagingRoot() const;
    [[nodiscard]] std::vector<std::string> volumeRoots() const;

    // The status panel's Cache and Kept copy rows as last measured: none
    // when older than the refresh time or when something changed since.
    [[nodiscard]] std::optional<HUD::Line> stagingRow(TimePoint now) const;
    [[nodiscard]] std::optional<HUD::Line> localRow(TimePoint now) const;
    // Keeps a row just measured.
    void keepStagingRow(TimePoint now, const HUD::Line& line) const;
    void keepLocalRow(TimePoint now, const HUD::Line& line) const;
    // The rows as the status panel shows them while drawing: the kept row;
    // without one, the row is measured again in the background and the
    // last one measured shows meanwhile ("checking…" before the first).
    [[nodiscard]] HUD::Line stagingLine(TimePoint now) const;
    [[nodiscard]] HUD::Line localLine(TimePoint now) const;
    // True while the kept-copies folder is tried for Accelerated Caching in
    // the background: the switch stays as it was until the answer comes.
    [[nodiscard]] bool cachingChecking() const { return tryingFolder_.has_value(); }
    // True while a row, the count of kept copies or the folders are measured
    // in the background, or the kept-copies folder is tried.
    [[nodiscard]] bool measuring() const {
        return staging_.measuring || local_.measuring || counting_ || checking_ || cachingChecking();
    }
    // True once a check of the folders has answered (the menu lists the
    // drives from then on).
    [[nodiscard]] bool checked() const { return found_.has_value(); }

    // ---- actions ----------------------------------------------------------------
    // Start-up: the system's facts (an empty member uses the system's own)
    // and the database of kept copies.
    void useSystem(System system) { system_ = std::move(system); }
    void useDelivery(std::shared_ptr<DeliveryPending> delivery) { delivery_ = std::move(delivery); }

    // Stores the storage area (none: the internal default) and, with a
    // folder, the kept copies' folder. A folder the cloud drive syncs is
    // kept but named in the notice. The error when it could not be stored
    // (the log says it too).
    [[nodiscard]] Result<void> setStorageArea(const std::optional<std::filesystem::path>& folder);
    // Builds the staging menu from the last check of the mounted volumes and
    // selects the entry in use, then checks them again in the background:
    // the menu is built afresh when the answer comes. Before the first
    // answer the menu lists "checking…" in place of the drives.
    void refreshStagingMenu();
    // A volume was mounted or went: the folders are checked again.
    void volumesChanged();
    // A menu given as it is, in place of the mounted volumes (samples).
    void showStagingMenu(std::vector<StagingOption> options, std::string selection);
    // The pilot chose an entry of the staging menu; an unknown label does nothing.
    void chooseStaging(const std::string& label);
    // The folder chooser; a picked folder becomes the storage area.
    void chooseStorageFolder();
    // A running card stages in another folder (the storage area was full),
    // and back to the storage area.
    void stagingMoved(const std::string& folder);
    void stagingRestored();
    // The status panel's rows are measured afresh at the next draw.
    void forgetMeasuredRows();

    // The pilot's switch: on needs a kept-copies folder that can be written
    // (without one the folder chooser opens), else it stays off. The folder
    // is tried in the background (its drive may stall): the switch turns on
    // when the try answers well; a failed try leaves it off and says why.
    // On again while the folder is tried does nothing; off drops the try.
    // A folder changed meanwhile is tried in its turn.
    void setAcceleratedCaching(bool on);
    // The first-run sheet's choice of kept copies: the switch and the
    // folder. A try of the Settings switch under way is dropped.
    void applyLocalRepo(bool enabled, const std::string& path);
    // The switch as the preferences hold it (start-up).
    void loadSwitch(const JSONObject& prefs);
    // Writes the switch's key once from the older local-copy key, then reads it.
    void ensureCaching();
    // Counts the kept copies waiting for delivery again, in the background;
    // the count shown until then stays.
    void refreshDelivery();
    // The names of the volumes mounted now (the folders in the volume
    // roots), read in the background: `done` gets them on the main thread,
    // while the model lives. A volume root that stalls holds nothing here.
    void readMountedNames(std::function<void(std::vector<std::string>)> done);
    // Shows the kept copies' folder in the file manager; `otherwise` runs in
    // its place when there is none to show. Whether the folder is there is
    // asked in the background (its drive may stall).
    void openLocalFolder(std::function<void()> otherwise);

private:
    // What a check of the folders found. Each answer keeps what it was asked
    // about, so a choice changed since is not judged by it.
    struct Found {
        std::string area;                   // the storage area as stored, empty when none
        bool areaMounted = true;            // it is on its drive (StorageArea::onItsDrive)
        std::optional<DriveIdentity> areaDrive;  // its drive, to note when none is noted yet
        bool areaCloudSynced = false;       // the cloud drive syncs it
        std::string stagingVolume;          // the older staging volume as stored
        bool stagingVolumeMounted = false;  // it exists
        std::vector<StagingOption> drives;  // the menu's entries for the mounted drives
    };
    // The check itself, in the background: blocks while a volume answers.
    static Found look(const std::string& area, const std::optional<DriveIdentity>& areaDrive,
                      const std::string& stagingVolume, const std::filesystem::path& home, const System& system);
    // Checks the folders in the background, one check at a time; a check
    // under way when it is asked again is not kept and is taken again.
    void checkFolders();
    void applyFound(Found found);
    // The storage area as stored, judged by the last check.
    std::optional<std::filesystem::path> areaOf(const std::string& stored) const;
    // The staging menu from the last check.
    void buildMenu();

    // Tries the kept-copies folder for the switch in the background.
    void tryCachingFolder(const std::filesystem::path& folder);
    // Stores the switch and announces it; a failed write leaves the stored value.
    void storeCaching(bool on);

    void log(const std::string& text, const std::string& tag) const;
    // One write of the preferences; a failure is told in the log. A model
    // without a preferences file stores nothing and says nothing.
    Result<void> save(const JSONFileStore::Mutation& mutation);
    System withDefaults() const;

    // One of the two rows measured on disk.
    struct Measured {
        std::optional<MeasuredRow> kept;  // fresh while younger than the refresh time
        std::optional<HUD::Line> shown;   // the last line measured, shown while one is measured again
        std::uint64_t generation = 0;     // moved on by every change that drops the row
        bool measuring = false;
    };
    // Drops the kept row: the next draw measures it again. A measurement
    // under way when it is dropped is not kept.
    static void drop(Measured& row);

    MainQueue& queue_;
    const AppPaths& paths_;
    PrefsModel& prefs_;
    Hooks hooks_;
    System system_;
    std::shared_ptr<DeliveryPending> delivery_;
    std::vector<StagingOption> options_;
    std::string selection_;
    std::optional<std::string> override_;
    bool accelerated_ = false;
    bool localCopyOn_ = false;
    int pendingCount_ = 0;
    std::int64_t pendingBytes_ = 0;
    bool counting_ = false;
    bool countAgain_ = false;
    mutable Measured staging_;
    mutable Measured local_;
    std::optional<Found> found_;  // none before the first check answers
    std::uint64_t checkGeneration_ = 0;
    bool checking_ = false;
    // A menu given as it is (samples) stays until the menu is refreshed.
    bool menuGiven_ = false;
    // The storage area just chosen, whose cloud-drive notice waits for its check.
    std::optional<std::string> noticeFor_;
    // The kept-copies folder tried for the switch, while the try is under way.
    std::optional<std::filesystem::path> tryingFolder_;
    std::uint64_t cachingGeneration_ = 0;  // moved on by every flip of the switch
    Changed changed_;
    // Last: stopped first. A volume that stalls is left to answer on its
    // own; the jobs hold only copies.
    mutable BackgroundWork measureWork_;
    BackgroundWork deliveryWork_;
    BackgroundWork checkWork_;
    BackgroundWork probeWork_;
    BackgroundWork namesWork_;
};

}  // namespace ferrow
