#pragma once
// The application's model: the state the windows show, and the rules that
// change it. Engine threads never touch it: every engine event, admission
// event and question reaches it through the main queue, and it runs only on
// the main thread (the one exception, offloadsBusy, has its own lock). No
// Qt here; the shell gives it the main queue and the window hooks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/records/EngineEvent.hpp"
#include "engine/run/AppController.hpp"
#include "engine/run/RunOutcome.hpp"
#include "app/dialogs/FirstRunDialog.hpp"
#include "app/mainwindow/LaneState.hpp"
#include "app/shell/DialogRequest.hpp"
#include "app/shell/MainQueue.hpp"
#include "app/shell/StagingOption.hpp"
#include "app/shell/WindowControl.hpp"
#include "cards/FolderCardRegistry.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "foundation/JSONFileStore.hpp"
#include "identity/LaneDevices.hpp"
#include "platform/AppPaths.hpp"

namespace ferrow {

class DeliveryPending;
class LoginItem;
class RegistryDB;
class UpdateManager;

class AppModel {
public:
    using TimePoint = MainQueue::TimePoint;

    struct LogLine {
        std::string text;
        std::string tag;  // "info", "ok", "fail" or ""
        bool operator==(const LogLine&) const = default;
    };

    // What the model asks of the rest of the application. Every hook is
    // optional; all are called on the main thread.
    struct Hooks {
        std::function<void()> showWindow;
        std::function<void()> hideWindow;
        std::function<void()> applyLayout;
        // Spoken announcements (never in a sandboxed run).
        std::function<void(const std::string& text, bool urgent, const std::string& key)> speak;
        std::function<void()> refreshStagingMenu;
        // A postponed update may go ahead once nothing runs.
        std::function<void()> releaseIfIdle;
        std::function<bool(const std::string& card)> isFolderCard;
        // The upload destination's label, read from the preferences at the call.
        std::function<std::string()> destinationLabel;
        // Every line added to the in-app log.
        std::function<void(const LogLine&)> logged;
        // The card-permission sheet for a card.
        std::function<void(const std::string& card)> cardPermission;
    };

    static constexpr double hideDelaySec = 10;
    static constexpr double pruneDelaySec = 12;
    static constexpr double updateReleaseDelaySec = 2;
    static constexpr double snoozeTickSec = 1;
    static constexpr double firstRunDelaySec = 1.5;
    static constexpr double injectDelaySec = 2;
    static constexpr double largeCardTimeoutSec = 60;

    AppModel(MainQueue& queue, bool sandboxed, Hooks hooks = {});

    MainQueue& queue() { return queue_; }
    bool sandboxed() const { return sandboxed_; }

    // Set once by start-up, before any controller event can arrive.
    std::shared_ptr<AppController> controller;

    // ---- state the windows show -------------------------------------------
    std::vector<LaneState> lanes;
    std::vector<std::string> queuedCards;
    std::vector<std::string> activeCards;
    int activeRuns = 0;
    bool snoozed = false;
    std::string snoozeLabel;
    std::vector<std::shared_ptr<DialogRequest>> runDialogs;
    std::optional<TimePoint> graceDeadline;
    double graceTotal = 0;
    std::vector<LogLine> log;
    bool windowPinned = false;
    bool windowVisible = false;
    std::string pilotID = "—";
    std::string destination = "—";
    std::string hudRole;
    std::optional<std::string> hudDuplicates;
    struct ClockLine {
        std::string text;
        bool ok = false;
        bool operator==(const ClockLine&) const = default;
    };
    std::optional<ClockLine> hudClock;
    std::optional<int> clockErrorSeconds;
    std::string clockSummary;
    std::optional<std::string> stagingOverride;
    bool stagingCacheValid = false;  // the cached Cache row of the status panel
    bool cardPermissionShown = false;
    std::string cardPermissionCard;

    const std::string& status() const { return status_; }
    TimePoint statusSince() const { return statusSince_; }
    // A new text whose words differ (numbers aside) restarts statusSince.
    void setStatus(const std::string& text);
    // "card", "folder", "drone storage" or "iCloud", from the shown lane's source.
    std::string sourceNoun() const;

    // Read from any thread: how many offloads are running.
    int offloadsBusy() const;

    // The pilot ID: the pinned one, else "unknown" until this machine's
    // identity can be resolved. Runs read it from their own threads.
    void resolvePilotID(const std::optional<std::string>& pinned);
    std::string pilotIDForRuns() const;

    // ---- events ------------------------------------------------------------
    void handle(const AppController::Event& event);
    void handle(const EngineEvent& event, const std::string& card);

    // ---- log, window ---------------------------------------------------------
    void addLog(const std::string& text, const std::string& tag);
    void showWindow();
    void hideWindow();
    // Hides the main window 10 s from now, unless pinned or shown again since.
    void scheduleHide();

    // ---- lanes -------------------------------------------------------------
    int laneIndex(const std::string& key) const;
    LaneState& startLane(const std::string& key, const std::string& name);
    void markLaneFinished(const std::string& key);
    void removeLane(const std::string& key);
    // The shape the main window is laid out for: each lane's step.
    std::vector<int> layoutSignature() const;

    // ---- questions -----------------------------------------------------------
    void present(const std::shared_ptr<DialogRequest>& request);
    void dismiss(const std::shared_ptr<DialogRequest>& request);
    void graceStarted(double seconds);
    // The application is ending: a question is answered with its default at once.
    bool closing = false;
    // Until the dialogs exist, the countdown of a shown question ends it
    // with no answer, as the dialog's own countdown does.
    bool answerOnCountdown = true;
    // A sandboxed run may shorten that countdown for every question
    // (FERROW_QUESTION_SECONDS), so that an end-to-end run need not wait
    // minutes for a question nobody answers.
    std::optional<double> countdownSeconds;

    // ---- app-level sheets ------------------------------------------------------
    // The sheet shown now, none when empty; at most one at a time.
    std::optional<FirstRunDialog> firstRunDialog;
    // Opens a sheet: brings the window forward, and keeps then to run when the
    // sheet is closed. A sheet shown before is replaced and its completion
    // dropped.
    void present(const FirstRunDialog& dialog, std::function<void()> then);
    // Closes the sheet, arms the auto-hide and runs the sheet's completion
    // (which may open the next sheet).
    void closeFirstRun();

    // No run, no card waiting and no open question.
    bool updateGateOpen() const;

    void snoozeTick();

    // "under 2 min left", "about 3 min left", "about 1 h 2 min left".
    static std::string remainingTimeText(int seconds);

    // ---- paths, preferences and the windows ------------------------------------
    // The support and log folders; set by the launch before start-up. With an
    // empty support folder (a model in a test that needs none) nothing is
    // stored.
    AppPaths paths;
    JSONFileStore prefs() const { return JSONFileStore::preferences(paths.support); }
    // Set once at launch; every window operation does nothing without it.
    WindowControl* windowControl = nullptr;

    // ---- in-app log, tray, status panel, pin --------------------------------
    static constexpr std::size_t logLimit = 2000;   // more lines than this trims
    static constexpr std::size_t logTrimLines = 500;  // the oldest lines trimmed at once
    bool logTrayOpen = false;
    bool showStatusPanel = false;
    bool panelOpen = false;  // the panorama or stabilising panel is shown
    int settingsGeneration = 0;  // one higher each time the Settings window closes
    void setLogTray(bool open);
    void setShowStatusPanel(bool show);
    void loadPin();
    void togglePin();

    // ---- storage area, cache drive and staging ------------------------------
    // What the storage choices ask of the system; tests inject their own.
    struct StorageSystem {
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
        // The root that mounted volumes live in ("/Volumes" on a Mac).
        std::function<std::vector<std::string>()> volumeRoots;
    };
    StorageSystem storageSystem;

    std::vector<StagingOption> stagingOptions;
    std::string stagingSelection;
    bool acceleratedCaching = false;
    bool localCopyOn = false;
    int pendingDeliveryCount = 0;
    std::int64_t pendingDeliveryBytes = 0;
    std::optional<std::string> pilotNotice;
    bool localCacheValid = false;  // the cached Kept copy row of the status panel
    std::shared_ptr<DeliveryPending> delivery;

    struct LocalRepo {
        bool enabled = false;
        std::optional<std::filesystem::path> path;
        bool operator==(const LocalRepo&) const = default;
    };
    std::optional<std::filesystem::path> storageArea() const;
    void setStorageArea(const std::optional<std::filesystem::path>& folder);
    LocalRepo localRepoSettings() const;
    std::filesystem::path effectiveStagingRoot() const;
    void refreshStagingMenu();
    void chooseStaging(const std::string& label);
    void chooseStorageFolder();
    void setAcceleratedCaching(bool on);
    void ensureCaching();
    void refreshDelivery();

    // ---- first-run chain and app-level sheets --------------------------------
    static constexpr std::string_view destinationConfirmedKey = "destination_confirmed_16.11.3";
    static constexpr std::string_view lanesVerifiedKey = "lanes_verified_16.11.3";
    std::shared_ptr<RegistryDB> registryDB;
    // The fleet registry's system file (the shared one all pilots read).
    std::filesystem::path fleetRegistrySystemFile;
    void beginFirstRunChain();
    void offerLaneVerify(std::function<void()> then);
    void finishDestination(const std::optional<std::string>& flag, bool saved);
    void applyLocalRepo(bool enabled, const std::string& path);
    // False when an overlay write failed: the sheet stays open and the lanes
    // are not marked verified.
    bool finishLaneVerify(const std::vector<FleetDevice>& devices, const std::map<std::string, std::string>& changes,
                          bool manual);
    // The red line the lane sheet shows after a failed confirmation.
    std::optional<std::string> laneVerifyError;
    void openDelivery();
    void openUploadDestination();
    void openAbout();
    void openTimeSlate();
    void openMeasureClock();
    void openLocalFolder();
    // None when the folder can be written, else the sentence to show.
    std::optional<std::string> probeWritable(const std::string& path) const;
    // The visible fleet units and their fingerprint, as the lane check sees them.
    std::vector<FleetDevice> visibleFleetUnits() const;

    // ---- re-offered questions and measured clocks -----------------------------
    void reofferDeviceNames();
    void reofferSlowLink();
    void reofferSkippedSerials();
    void recordMeasuredClock(const std::string& device, int offsetSeconds, const std::string& file);

    // Tests the card again after the pilot allowed access (on a worker: the
    // listing of a stalled card may hang); done gets whether it is readable,
    // on the main thread. A readable card is retried by the controller.
    void askCardPermissionAgain(const std::string& card, std::function<void(bool)> done);

    // ---- fleet registry sharing and backup ---------------------------------
    // The folder the registry is shared through with the pilot's other
    // machines, when sharing is on and the destination is a folder; none
    // otherwise (then nothing is synced).
    std::optional<std::filesystem::path> registryShareFolder() const;
    void setShareFleet(bool on);
    // One merge and publish on a worker; then gets the number of merged
    // changes on the main thread (0 at once when there is nothing to sync).
    void syncRegistry(std::function<void(int)> then);
    // ---- folder cards ---------------------------------------------------------------
    // The folders offloaded as cards, by path, with their card names; runs
    // read it from their own threads (it has its own lock).
    std::shared_ptr<FolderCardRegistry> folderCards = std::make_shared<FolderCardRegistry>();
    // Per card name: "iCloud" for a folder the cloud drive manages, else "Folder".
    std::map<std::string, std::string> folderKinds;
    std::vector<std::string> folderCardKnownNames() const;
    std::vector<std::filesystem::path> folderCardProtected() const;
    std::vector<std::string> folderCardMountedNames() const;
    // False when the folder was refused (the sheet stays open; the reason is logged).
    bool startFolderCard(const std::filesystem::path& folder, const std::string& name);

    // ---- updates -----------------------------------------------------------------
    // Set by the launch. Linux has no updater: available() is false there and
    // every update row and menu item stays hidden.
    UpdateManager* updates = nullptr;

    // ---- demo mode ----------------------------------------------------------------
    bool isDemo = false;
    // Fills the windows with the sample state the "--demo-" switches choose.
    void seedDemo(const std::vector<std::string>& arguments);
    // Opens one sample question, sheet or window by name; other names do nothing.
    void demoDialog(const std::string& name);
    // Fills an empty card-health database with sample cards (the launch
    // gives the writer) and opens the Card Health window.
    std::function<void()> seedDemoCardHealth;

    // Copies the registry files into a backup folder once per version.
    void backUpRegistryOnce();
    // The launch's housekeeping outside a sandboxed run: the quit marker,
    // the registry backup, the login item's repair and the watchdog.
    void keepAliveOnLaunch(const LoginItem& loginItem, const std::string& osVersion, const std::string& appBuild);

private:
    // One preferences update; false when nothing could be stored.
    bool updatePrefs(const JSONFileStore::Mutation& mutation);
    JSONObject loadPrefs() const;

    void finished(const std::string& card, const RunOutcome& outcome);
    void applyLayoutIfChanged(const std::vector<int>& before);
    void pruneFinishedLanes();
    void startCountdown(const std::shared_ptr<DialogRequest>& request);
    LaneState& lane();  // the focused lane, or the scratch lane
    void clearWaitingStatus();
    std::string destinationLabel() const;

    MainQueue& queue_;
    const bool sandboxed_;
    Hooks hooks_;
    std::string status_ = "Watching for cards…";
    TimePoint statusSince_;
    int focus_ = -1;
    LaneState scratch_;
    int hideGeneration_ = 0;
    std::function<void()> firstRunDone_;
    mutable std::mutex runContextLock_;
    std::string runPilotID_ = "unknown";
    mutable std::mutex busyLock_;
    int offloadsBusy_ = 0;
    // Registry syncs under way; joined (last member, first destroyed) before
    // the model goes.
    std::vector<std::jthread> workers_;
};

}  // namespace ferrow
