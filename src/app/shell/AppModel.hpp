#pragma once
// The application's model: the one owner of the state the windows show,
// and the façade they reach it through. The lanes, the preferences and the
// in-app log are feature models of app/models/ that own their state; the
// windows read them through lanes(), prefs() and log() and change them only
// through their named actions. Engine threads never touch it: every engine
// event, admission event and question reaches it through the main queue, and
// it runs only on the main thread (the one exception, offloadsBusy, has its
// own lock). The storage area, staging and delivery are StorageModel's
// (storage()), the fleet registry's sharing and backup RegistrySharingModel's
// (registry()), the Settings window's state and mirrored switches
// SettingsModel's (settings()), the app-level sheets SheetsModel's (sheets()),
// the status line, runs and status-panel lines StatusModel's (status()), the
// window, log tray and tray panel WindowModel's (window()).
// No Qt here; the shell gives it the main queue and the window hooks.

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/records/EngineEvent.hpp"
#include "foundation/JSONFileStore.hpp"
#include "platform/AppPaths.hpp"
#include "postprocess/GyroflowQueue.hpp"
#include "postprocess/PanoramaQueue.hpp"
#include "engine/run/AppController.hpp"
#include "engine/records/EngineSettings.hpp"
#include "postprocess/AvataSettings.hpp"
#include "engine/run/RunOutcome.hpp"
#include "foundation/JSONFileStore.hpp"
#include "platform/AppPaths.hpp"
#include "app/dialogs/FirstRunDialog.hpp"
#include "app/dialogs/FolderChoice.hpp"
#include "app/dialogs/SheetActions.hpp"
#include "app/mainwindow/LaneState.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/mainwindow/Theme.hpp"
#include "app/shell/DialogRequest.hpp"
#include "app/shell/MainQueue.hpp"
#include "app/shell/BackgroundWork.hpp"
#include "app/shell/MainWhileAlive.hpp"
#include "cards/DroneFamily.hpp"
#include "foundation/ProgressText.hpp"
#include "app/mainwindow/HUDStatus.hpp"
#include "app/mainwindow/Theme.hpp"
#include "postprocess/PanoramaQueue.hpp"
#include "app/shell/StagingOption.hpp"
#include "app/shell/WindowControl.hpp"
#include "cards/FolderCardRegistry.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "foundation/JSONFileStore.hpp"
#include "identity/LaneDevices.hpp"
#include "identity/PilotID.hpp"
#include "platform/AppPaths.hpp"

namespace ferrow {

class ActiveLanes;
class HudProbe;
class RegistryDB;
class SecretStore;

class DeliveryPending;
class LoginItem;
class RegistryDB;
class UpdateManager;

class AppModel {
public:
    using TimePoint = MainQueue::TimePoint;

    using LogLine = LogModel::Line;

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
        // Shows files selected in the file manager; without it the model
        // asks the file manager over the session bus itself.
        std::function<void(const std::vector<std::string>& files)> revealFiles;
        // Opens the Settings window (on the tab it showed last).
        std::function<void()> openSettings;
        // The folder cards are staged in now; none: "staging" in the support folder.
        std::function<std::filesystem::path()> effectiveStagingRoot;
        // The storage-folder chooser, and a new storage area (none: the
        // internal default), for the cache-drive picker.
        std::function<void()> chooseStorageFolder;
        std::function<void(const std::optional<std::string>& folder)> setStorageArea;
    };

    static constexpr double hideDelaySec = 10;
    static constexpr double pruneDelaySec = 12;
    static constexpr double updateReleaseDelaySec = 2;
    static constexpr double snoozeTickSec = 1;
    static constexpr double firstRunDelaySec = 1.5;
    static constexpr double injectDelaySec = 2;

    AppModel(MainQueue& queue, bool sandboxed, Hooks hooks = {});
    // Stops the panorama and stabilising queues first: their threads call back.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    MainQueue& queue() { return queue_; }
    bool sandboxed() const { return sandboxed_; }
    // The hooks the shell gave (its tests check that each is connected).
    const Hooks& hooks() const { return hooks_; }

    // The controller, set once by start-up before any controller event can
    // arrive (none: cleared at the end, which joins the run threads).
    const std::shared_ptr<AppController>& controller() const { return controller_; }
    void useController(std::shared_ptr<AppController> controller) { controller_ = std::move(controller); }

    // ---- state the windows show -------------------------------------------
    // The status line, runs, snooze, pilot ID and the status panel's lines.
    StatusModel& status() { return status_; }
    const StatusModel& status() const { return status_; }
    // The window, its log tray and tray panel, demo and closing.
    WindowModel& window() { return window_; }
    const WindowModel& window() const { return window_; }

    // Read from any thread: how many offloads are running.
    int offloadsBusy() const;

    // The pilot ID: the pinned one, else "unknown" until this machine's
    // identity can be resolved.
    void resolvePilotID(const std::optional<std::string>& pinned);
    // This machine's pilot ID at start-up: the "pilot_id_pin" preference when
    // it is a string, else the ID of the machine's identity (the older one
    // when this machine already offloaded under it), which is then pinned.
    // No identity at all: "unknown" and a notice, nothing stored. The
    // machine's identity may take a tool's run, so it is looked for in the
    // background and the status model learns the ID on the main thread.
    void resolvePilotID(const PilotID::Environment& env,
                        const std::function<std::optional<PilotNode>()>& nodes = [] { return PilotNode::resolve(); });
    // The pilot ID for the runs, which read it from their own threads (the
    // status model's read of it is locked); "unknown" before it is resolved.
    std::string pilotIDForRuns() const;
    // The same for a run being made, which waits for start-up to resolve the
    // ID (at most `limit`) rather than record "unknown". Never on the main
    // thread.
    std::string awaitPilotIDForRuns(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // ---- events ------------------------------------------------------------
    void handle(const AppController::Event& event);
    void handle(const EngineEvent& event, const std::string& card);

    // ---- log, window ---------------------------------------------------------
    // The in-app log; every line added also reaches Hooks::logged.
    LogModel& log() { return log_; }
    const LogModel& log() const { return log_; }
    void addLog(const std::string& text, const std::string& tag);
    void showWindow();
    void hideWindow();
    // Hides the main window 10 s from now, unless pinned or shown again since.
    void scheduleHide();

    // ---- lanes, grace countdown, questions ------------------------------------
    LanesModel& lanes() { return lanes_; }
    const LanesModel& lanes() const { return lanes_; }
    // Writes the current lane; with no lanes only a demo keeps the value (as
    // its one lane).
    void setLane(const LaneState& value);
    // The height of the passes area: the single-lane form for one lane,
    // else every lane's block but no more than the screen leaves.
    [[nodiscard]] double passesHeight() const;
    // ---- what the main window reads beside the lanes ---------------------------
    // (the tray panel's flags, the status panel and caching switches are
    // with the settings and the panel bridges below)
    using StagingOption = ferrow::StagingOption;
    // The destination's label, or "your destination" when none is set.
    [[nodiscard]] std::string destinationName() const;
    // The current lane's noun ("card", "folder", …).
    [[nodiscard]] std::string sourceNoun() const { return lanes_.current().sourceNoun(); }
    // Opens or closes the log tray and lays the window out again.
    void setLogTray(bool open);

    // ---- questions -----------------------------------------------------------
    void present(const std::shared_ptr<DialogRequest>& request);
    void dismiss(const std::shared_ptr<DialogRequest>& request);
    LanesModel::GraceId graceStarted(double seconds);

    // ---- storage area, cache drive, staging and delivery -------------------------
    StorageModel& storage() { return storage_; }
    const StorageModel& storage() const { return storage_; }

    // ---- the fleet registry: where the dialogs find it, sharing, backup -------------
    RegistrySharingModel& registry() { return registry_; }
    const RegistrySharingModel& registry() const { return registry_; }

    // ---- app-level sheets ------------------------------------------------------
    // The sheet up now, what the sheets call, and their completions.
    SheetsModel& sheets() { return sheets_; }
    const SheetsModel& sheets() const { return sheets_; }
    // Opens a sheet: brings the window forward, and keeps then to run when the
    // sheet is closed. A sheet shown before is replaced and its completion
    // dropped.
    void present(const FirstRunDialog& dialog, std::function<void()> then);
    // Closes the sheet, arms the auto-hide and runs the sheet's completion
    // (which may open the next sheet).
    void closeFirstRun();

    // ---- what the sheets read and write ------------------------------------------
    // The support and log folders; set by start-up (read at every call by
    // the models that store in them).
    const AppPaths& paths() const { return paths_; }
    void usePaths(AppPaths paths) { paths_ = std::move(paths); }
    // Where destination secrets are kept; none stores nothing.
    const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }
    void useSecrets(std::shared_ptr<SecretStore> secrets) { secrets_ = std::move(secrets); }
    // The preferences store, for the helpers that take one.
    JSONFileStore prefsStore() const { return prefs_.store(); }
    // The end of the destination sheet: sets the flag key (when given) to
    // true in the preferences, then closes the sheet.
    void finishDestination(const std::optional<std::string>& flag);

    // No run, no card waiting and no open question.
    bool updateGateOpen() const;

    void snoozeTick();

    // ---- settings (AppModelSettings.cpp) -------------------------------------
    // The preferences file ("prefs.json" in the settings folder) every setting
    // is written to; a model made without one only logs its setters' lines.
    PrefsModel& prefs() { return prefs_; }
    const PrefsModel& prefs() const { return prefs_; }
    // The Settings window's tab and closings, and the switches the windows
    // mirror (copy check, Pass 2, per-file routing, status panel).
    SettingsModel& settings() { return settings_; }
    const SettingsModel& settings() const { return settings_; }
    // What the settings ask of the login item and the updater; connected by
    // the shell, each optional (no updater: the update switches only log).
    struct SettingsHooks {
        std::function<std::optional<std::string>(bool on)> setLoginItem{}; // the error text, none on success
        std::function<std::string()> loginItemStatus{};                    // "enabled", "off", ...
        std::function<bool()> hasUpdater{};
        std::function<bool()> automaticChecks{};   // the updater's switches as they are now
        std::function<bool()> automaticDownloads{};
        std::function<void(bool)> setAutomaticChecks{};
        std::function<void(bool)> setAutomaticDownloads{};
    };
    const SettingsHooks& settingsHooks() const { return settingsHooks_; }
    void connectSettings(SettingsHooks hooks) { settingsHooks_ = std::move(hooks); }

    // The mirrors from the preferences (start-up).
    void loadSettingsMirrors();
    // Stores a setting the pilot changed: a failed write is told in the
    // app's log. A model without a store (a test that needs none) stores
    // nothing and says nothing.
    void savePrefs(const JSONFileStore::Mutation& mutation);

    void setPreview(bool on);
    void setNaming(bool on);
    void setSkipDuplicates(bool on);
    void setClockCheck(bool on);
    void setSlowLinkWarn(bool on);
    void setAutoCheck(bool on);
    void setAutoInstall(bool on);
    void setStartAtLogin(bool on);
    // Stores the switch and lays the main window out again.
    void setShowStatusPanel(bool on);
    void setOpenLogOnStart(bool on);
    void setSnoozeMinutes(int minutes);
    void setShareFleet(bool on);
    void reofferDeviceNames();
    void reofferSlowLink();
    void reofferSkippedSerials();
    void openUploadDestination();
    void openTimeSlate();
    void openMeasureClock();
    // ---- the tray panel, panoramas and stabilising ------------------------------
    // (AppModelPanels.cpp)

    // Panoramas and stabilising: their queues, switches and what the
    // windows show of them.
    PanoramaModel& panorama() { return panorama_; }
    const PanoramaModel& panorama() const { return panorama_; }
    StabilizeModel& stabilize() { return stabilize_; }
    const StabilizeModel& stabilize() const { return stabilize_; }

    // Closes the tray panel and forgets the viewed panorama.
    void closePanel();
    // Shows the files selected in the file manager.
    void revealFiles(const std::vector<std::string>& files);
    void openSettings();
    // What runs the panorama and stabilising models' work and the model's
    // own in the background (tests run it in place); none: the model's own
    // background thread.
    void useBackground(BackgroundWork::Runner background);

    // ---- paths, preferences and the windows ------------------------------------
    // The support and log folders; set by the launch before start-up. With an
    // empty support folder (a model in a test that needs none) nothing is
    // stored.
    // Set once at launch; every window operation does nothing without it.
    WindowControl* windowControl() const { return windowControl_; }
    void useWindowControl(WindowControl* control) { windowControl_ = control; }

    // ---- in-app log, tray, status panel, pin --------------------------------
    void loadPin();
    void togglePin();
    // At launch: the status panel and the pin as stored. The log tray always
    // starts closed; its stored choice is written but never read back.
    void restoreWindowPreferences();


    // ---- first-run chain and app-level sheets --------------------------------
    // One-time keys: they carry the application's version (appVersion()),
    // so that a new version asks once more.
    static constexpr std::string_view destinationConfirmedKey = "destination_confirmed_" FERROW_VERSION;
    static constexpr std::string_view lanesVerifiedKey = "lanes_verified_" FERROW_VERSION;
    void beginFirstRunChain();
    void offerLaneVerify(std::function<void()> then);
    void finishDestination(const std::optional<std::string>& flag, bool saved);
    // False when an overlay write failed: the sheet stays open and the lanes
    // are not marked verified.
    bool finishLaneVerify(const std::vector<FleetDevice>& devices, const std::map<std::string, std::string>& changes,
                          bool manual);
    void openDelivery();
    void openAbout();
    // Shows the kept copies' folder, else the Settings window.
    void openLocalFolder();
    // The main window's "Adjust Clock": the Help window on the clock page of
    // the first unfinished lane's device (the overview without a lane).
    void openClockHelp();
    // None when the folder can be written, else the sentence to show. Writes
    // a test file there, so it may block on a drive that stalls: asked in
    // the background. Touches no state of the model.
    static std::optional<std::string> probeWritable(const std::string& path);

    // ---- re-offered questions and measured clocks -----------------------------
    void recordMeasuredClock(const std::string& device, int offsetSeconds, const std::string& file);

    // Tests the card again after the pilot allowed access (on a worker: the
    // listing of a stalled card may hang); done gets whether it is readable,
    // on the main thread. A readable card is retried by the controller.
    void askCardPermissionAgain(const std::string& card, std::function<void(bool)> done);

    // ---- folder cards ---------------------------------------------------------------
    // The folders offloaded as cards, by path, with their card names; runs
    // read it from their own threads (it has its own lock).
    const FolderCardRegistry& folderCards() const { return folderCards_; }
    // Per card name: "Cloud Drive" for a folder a cloud drive manages, else
    // "Folder"; none for a name no folder card carries.
    std::optional<std::string> folderKind(const std::string& name) const;
    std::vector<std::string> folderCardKnownNames() const;
    std::vector<std::filesystem::path> folderCardProtected() const;
    // The mounted volumes' names, read in the background; `done` gets them on
    // the main thread.
    void folderCardMountedNames(std::function<void(std::vector<std::string>)> done);
    // On the main thread, with the folder checked and readied in the
    // background (FolderCardStart::prepare): registers it and starts the
    // run. False when it was refused (the sheet stays open; the reason is logged).
    bool startFolderCard(const FolderCardStart& prepared, const std::string& name);

    // ---- updates -----------------------------------------------------------------
    // Set by the launch. Linux has no updater: available() is false there and
    // every update row and menu item stays hidden.
    UpdateManager* updates() const { return updates_; }
    void useUpdates(UpdateManager* updates) { updates_ = updates; }

    // ---- reachability ------------------------------------------------------------
    // Points the probe at the configured destination (read from the
    // preferences at every probe), keeps each result in status() through the
    // main queue, and starts the probe's thread. The caller owns the probe
    // and stops it before the model goes.
    void startReachabilityProbe(HudProbe& probe);

    // ---- what a finished run hands back (AppModelHandOffs.cpp) ---------------
    // Connects a run's hand-offs, before the run starts: panorama sets go
    // straight to the panorama queue and picked clips to the stabilising
    // queue (while "gyroflow_auto" is on and Gyroflow is installed), both
    // on the run's thread; 360° files and the camera-settings report reach
    // the model on the main queue. The queues outlive the model's part.
    void connectHandOffs(EngineSettings& settings);
    // The last card's camera-settings report, for the camera-settings sheet.
    const std::optional<AvataSettings::Report>& lastAvataReport() const { return lastAvataReport_; }
    // A run read a card's camera settings: the sheet opens unless the pilot
    // asked for quiet and every clip is ready, or another sheet is showing.
    void avataSettingsArrived(const AvataSettings::Report& report);
    // Opens the camera-settings sheet on the last report (Settings, FPV tab).
    void openAvataSettings();

    // ---- demo mode ----------------------------------------------------------------
    // Fills the windows with the sample state the "--demo-" switches choose.
    void seedDemo(const std::vector<std::string>& arguments);
    // Opens one sample question, sheet or window by name; other names do nothing.
    void demoDialog(const std::string& name);
    // What fills an empty card-health database with sample cards and opens
    // the Card Health window ("--demo-cardhealth"); the launch gives it, as
    // it owns the database.
    void useDemoCardHealth(std::function<void()> seed) { seedDemoCardHealth_ = std::move(seed); }

    // The launch's housekeeping outside a sandboxed run: the quit marker,
    // the registry backup, the login item's repair and the watchdog.
    void keepAliveOnLaunch(const LoginItem& loginItem, const std::string& osVersion, const std::string& appBuild);

private:
    // Runs `work` in the background, then the continuation it returns on
    // the main thread, unless the model is gone by then.
    void inBackground(std::function<std::function<void()>()> work);
    // For callbacks from other threads: posts work to the main queue that
    // runs only while the model exists.
    std::function<void(std::function<void()>)> mainWhileAlive();
    // Applies the identity the background search found (see resolvePilotID).
    void pilotResolved(const std::optional<std::string>& pin, const std::optional<PilotIdentity>& identity,
                       bool offloadedBefore);
    // Runs a task on the model's background work: over what useBackground()
    // gave, else on its own thread. The feature models hand theirs to it.
    void runInBackground(std::function<void()> task);
    BackgroundWork& backgroundWork();
    // Opens the tray panel (nothing while it is open), with the log tray
    // under it, on the panoramas or in stabilising mode.
    void openPanel(bool stabilizing);

    void finished(const std::string& card, const RunOutcome& outcome);
    void applyLayoutIfChanged(const std::vector<int>& before);
    void clearWaitingStatus();
    std::string destinationLabel() const;

    MainQueue& queue_;
    const bool sandboxed_;
    Hooks hooks_;
    AppPaths paths_;
    std::shared_ptr<AppController> controller_;
    std::shared_ptr<SecretStore> secrets_;
    WindowControl* windowControl_ = nullptr;
    UpdateManager* updates_ = nullptr;
    SettingsHooks settingsHooks_;
    StatusModel status_;
    WindowModel window_;
    LanesModel lanes_;
    LogModel log_;
    PrefsModel prefs_{paths_};
    SettingsModel settings_;
    SheetsModel sheets_;
    StorageModel storage_;
    RegistrySharingModel registry_;
    PanoramaModel panorama_;
    StabilizeModel stabilize_;
    FolderCardRegistry folderCards_;
    std::map<std::string, std::string> folderKinds_;
    std::optional<AvataSettings::Report> lastAvataReport_;
    mutable std::mutex busyLock_;
    int offloadsBusy_ = 0;
    BackgroundWork::Runner background_;
    bool ending_ = false;  // the destructor runs: no more background work
    std::function<void()> seedDemoCardHealth_;
    // The model's own background work, made at its first job; a job running
    // when the model goes is stopped and waited for, those not started are
    // dropped.
    std::unique_ptr<BackgroundWork> backgroundWork_;
    // Expires first when the model goes: work posted from other threads
    // checks it before touching the model.
    MainWhileAlive alive_{queue_};
    // Card-permission re-tests (last member, first stopped): a listing of a
    // stalled card is left to end on its own, its answer dropped.
    BackgroundWork permissionChecks_{queue_, "card-permission", BackgroundWork::Ending::leave};
};

}  // namespace ferrow
