#pragma once
// The application's model: the one owner of the state the windows show,
// and the façade they reach it through. The lanes, the preferences and the
// in-app log are feature models of app/models/ that own their state; the
// windows read them through lanes(), prefs() and log() and change them only
// through their named actions. Engine threads never touch it: every engine
// event, admission event and question reaches it through the main queue, and
// it runs only on the main thread (the one exception, offloadsBusy, has its
// own lock). No Qt here; the shell gives it the main queue and the window
// hooks.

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
#include "foundation/SerialQueue.hpp"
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
#include "app/models/PrefsModel.hpp"
#include "app/mainwindow/Theme.hpp"
#include "app/shell/DialogRequest.hpp"
#include "app/shell/MainQueue.hpp"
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
    static constexpr double largeCardTimeoutSec = 60;

    AppModel(MainQueue& queue, bool sandboxed, Hooks hooks = {});
    // Stops the post-processing queues first: their threads call back.
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    MainQueue& queue() { return queue_; }
    bool sandboxed() const { return sandboxed_; }
    // The hooks the shell gave (its tests check that each is connected).
    const Hooks& hooks() const { return hooks_; }

    // Set once by start-up, before any controller event can arrive.
    std::shared_ptr<AppController> controller;

    // ---- state the windows show -------------------------------------------
    std::vector<std::string> queuedCards;
    std::vector<std::string> activeCards;
    int activeRuns = 0;
    bool snoozed = false;
    std::string snoozeLabel;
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
    // The cached Cache row of the status panel; false makes the next redraw
    // measure afresh.
    mutable bool stagingCacheValid = false;
    // The latest reachability probe of the destination (none before the first).
    std::optional<HUD::NASProbe> hudProbe;
    // A status-panel row measured on disk, and when.
    struct MeasuredRow {
        TimePoint at;
        HUD::Line line;
    };
    mutable std::optional<MeasuredRow> stagingCache;
    mutable std::optional<MeasuredRow> localCache;
    bool cardPermissionShown = false;
    std::string cardPermissionCard;

    const std::string& status() const { return status_; }
    TimePoint statusSince() const { return statusSince_; }
    // A new text whose words differ (numbers aside) restarts statusSince.
    void setStatus(const std::string& text);

    // Read from any thread: how many offloads are running.
    int offloadsBusy() const;

    // The pilot ID: the pinned one, else "unknown" until this machine's
    // identity can be resolved. Runs read it from their own threads.
    void resolvePilotID(const std::optional<std::string>& pinned);
    // This machine's pilot ID at start-up: the "pilot_id_pin" preference when
    // it is a string, else the ID of the machine's identity (the older one
    // when this machine already offloaded under it), which is then pinned.
    // No identity at all: "unknown" and a notice, nothing stored.
    void resolvePilotID(const PilotID::Environment& env,
                        const std::function<std::optional<PilotNode>()>& nodes = [] { return PilotNode::resolve(); });
    std::string pilotIDForRuns() const;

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
    bool isDemo = false;
    ProgressStyle progressStyle = ProgressStyle::minimal;
    bool logTrayOpen = false;
    // The height of the main screen's visible frame; none without a screen.
    std::optional<double> screenHeight;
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
    std::optional<std::string> pilotNotice;
    int pendingDeliveryCount = 0;
    // The panorama queue's export states, in queue order (refreshPanorama).
    std::vector<PanoramaQueue::ExportState> panoExports;
    // The destination's label, or "your destination" when none is set.
    [[nodiscard]] std::string destinationName() const;
    // The current lane's noun ("card", "folder", …).
    [[nodiscard]] std::string sourceNoun() const { return lanes_.current().sourceNoun(); }
    // Opens or closes the log tray and lays the window out again.
    void setLogTray(bool open);

    // ---- questions -----------------------------------------------------------
    void present(const std::shared_ptr<DialogRequest>& request);
    void dismiss(const std::shared_ptr<DialogRequest>& request);
    void graceStarted(double seconds);
    // The application is ending: a question is answered with its default at once.
    bool closing = false;

    // ---- cache drive ------------------------------------------------------------
    std::vector<StagingOption> stagingOptions;
    std::string stagingSelection;  // the label of the entry in use

    // ---- where the dialogs find the fleet registry ---------------------------------
    std::shared_ptr<RegistryDB> registryDB;  // none: the registry files alone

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
    // Counts the sheets presented, so that a sheet presented again, even of
    // the same kind, starts afresh.
    std::uint64_t firstRunPresented = 0;

    // ---- what the sheets read and write ------------------------------------------
    // The support and log folders; set by start-up.
    AppPaths paths;
    // Where destination secrets are kept; none stores nothing.
    std::shared_ptr<SecretStore> secrets;
    // The preferences store, for the helpers that take one.
    JSONFileStore prefsStore() const { return prefs_.store(); }
    // The end of the destination sheet: sets the flag key (when given) to
    // true in the preferences, then closes the sheet.
    void finishDestination(const std::optional<std::string>& flag);
    // What the sheets call of the shell (its operations, open panels, the
    // file manager); filled in at start-up.
    SheetActions sheetActions;

    // No run, no card waiting and no open question.
    bool updateGateOpen() const;

    void snoozeTick();

    // ---- settings (AppModelSettings.cpp) -------------------------------------
    // The preferences file ("prefs.json" in the settings folder) every setting
    // is written to; a model made without one only logs its setters' lines.
    PrefsModel& prefs() { return prefs_; }
    const PrefsModel& prefs() const { return prefs_; }
    // The Settings window's tab (0 General, 1 Checks, 2 Advanced, 3 Panoramas,
    // 4 FPV, 5 360), kept for the launch, never saved.
    int settingsTab = 0;
    // One more each time the Settings window closes: its one-shot switches reset.
    int settingsGeneration = 0;
    // Mirrors of their preference keys, read by loadSettingsMirrors().
    bool verifyCopyOn = true;
    bool skipPass2 = false;
    bool perFileRouting = true;
    bool showStatusPanel = false;
    bool acceleratedCaching = false;
    // What the settings ask of the login item and the updater; connected by
    // the shell, each optional (no updater: the update switches only log).
    struct SettingsHooks {
        std::function<std::optional<std::string>(bool on)> setLoginItem;  // the error text, none on success
        std::function<std::string()> loginItemStatus;                      // "enabled", "off", ...
        std::function<bool()> hasUpdater;
        std::function<bool()> automaticChecks;     // the updater's switches as they are now
        std::function<bool()> automaticDownloads;
        std::function<void(bool)> setAutomaticChecks;
        std::function<void(bool)> setAutomaticDownloads;
    } settingsHooks;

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
    void setShowStatusPanel(bool on);
    void setOpenLogOnStart(bool on);
    void setSnoozeMinutes(int minutes);
    void setVerifyCopy(bool on);
    void setSkipPass2(bool skip);
    void setPerFile(bool on);
    void setShareFleet(bool on);
    void reofferDeviceNames();
    void reofferSlowLink();
    void reofferSkippedSerials();
    void openUploadDestination();
    void openTimeSlate();
    void openMeasureClock();
    // The Settings window closed.
    void settingsClosed() { ++settingsGeneration; }
    // ---- the tray panel, panoramas and stabilising ------------------------------
    // (AppModelPanorama.cpp, AppModelStabilize.cpp)

    // The two post-processing queues, made with the model; start-up may
    // replace them before setUpPanoramas() and setUpGyroflow().
    std::shared_ptr<PanoramaQueue> panoramas = std::make_shared<PanoramaQueue>();
    std::shared_ptr<GyroflowQueue> gyroflow = std::make_shared<GyroflowQueue>();

    // The tray panel: open, showing the log instead, in stabilising mode;
    // and whether the log tray was open before the panel opened it.
    bool panelOpen = false;
    bool panelShowsLog = false;
    bool stabilizePanel = false;
    bool trayWasOpen = false;
    // Closes the tray panel and forgets the viewed panorama.
    void closePanel();
    // Shows the files selected in the file manager.
    void revealFiles(const std::vector<std::string>& files);
    void openSettings();

    // Panoramas.
    bool panoVoloFound = false;
    std::optional<std::string> panoVoloVersion;
    std::string panoramaStatus;
    std::vector<PanoramaQueue::SetState> panoSetStates;
    bool panoramaPaused = false;
    std::string panoNotice;
    struct PanoViewing {
        std::string setPath;
        std::string projection;
        bool operator==(const PanoViewing&) const = default;
    };
    std::optional<PanoViewing> panoViewing;
    // Wires the queue's callbacks and reads its switches (once, at start).
    void setUpPanoramas();
    void refreshPanorama();
    std::string panoExportPath() const;
    std::string panoExportFormat() const;
    std::string openAppChoice() const;
    void setPanoramaRender(bool on);
    void setPanoramaPaused(bool paused);
    // Queues the full-resolution renders of one projection of a set.
    void exportProjection(const std::string& setPath, const std::string& projection);
    // The program that opens a finished render: the chosen one while it
    // exists, else none (the desktop's default opener is used).
    std::optional<std::string> openAppFor(const std::string& file) const;
    // Opens a finished render with that program, else with the desktop's
    // default application; the outcome is not reported.
    void openRender(const std::string& file);
    // One progress dot per panorama set: those still on a card, then those
    // of the queue.
    struct PanoDot {
        std::string id;
        std::string phase;  // the tooltip
        ThemeColor hue;
        bool pulsing = false;
        bool operator==(const PanoDot&) const = default;
    };
    std::vector<PanoDot> panoDots;
    void setPanoramaFast(bool on);
    void setPanoKeepOpen(bool on);
    void setPanoExportFormat(const std::string& format);
    void resetOpenApp();
    // The open panels of the folder and program choices; none chooses nothing.
    FolderPick chooser;
    // Asks for the folder of full-resolution renders and stores it in
    // "panorama_export_path"; a folder the cloud drive syncs is refused with
    // a notice. Cancelling changes nothing.
    void choosePanoExportFolder();
    // Asks for the program that opens finished renders and stores it in
    // "panorama_open_app".
    void chooseOpenApp();
    // The export rows of the viewed projection (one per format), and the first.
    std::vector<PanoramaQueue::ExportState> viewedExports() const;
    std::optional<PanoramaQueue::ExportState> viewedExport() const;
    // Queues the sets without previews below a folder the pilot chose.
    void renderExistingPanoramas(const std::string& folder);

    // Stabilising.
    bool gyroflowFound = false;
    std::optional<std::string> gyroflowVersion;
    std::string gyroflowStatus;
    bool gyroflowPaused = false;
    std::string gyroflowNotice;
    // 360° files of finished cards, waiting for the 360 studio.
    std::vector<std::string> studioPending;
    // Makes the stabilising queue over these services (empty ones get the
    // queue's defaults) with the model's log, change notice and yielding to
    // offloads, and reads its paused switch (once, at start).
    void setUpGyroflow(GyroflowQueue::Services services = {});
    void refreshGyroflow();
    void openStabilizePanel();
    // The styles the preferences choose.
    std::vector<Gyroflow::Style> gyroflowStyles() const;
    static std::vector<Gyroflow::Style> gyroflowStyles(const JSONObject& prefs);
    void setGyroflowPaused(bool paused);
    // Queues the chosen clips and folders of clips (the pilot's choice,
    // made in a file chooser by the caller); the outcome lands in
    // gyroflowNotice.
    void stabilizeClips(const std::vector<std::string>& chosen);
    void openInDJIStudio();
    void setGyroflowAuto(bool on);
    void setGyroflowShowPanel(bool on);
    void setGyroflowStyle(const std::string& style);
    // Test seam: runs work in the background; the default is the model's
    // own background queue.
    std::function<void(std::function<void()>)> background;

    // ---- paths, preferences and the windows ------------------------------------
    // The support and log folders; set by the launch before start-up. With an
    // empty support folder (a model in a test that needs none) nothing is
    // stored.
    // Set once at launch; every window operation does nothing without it.
    WindowControl* windowControl = nullptr;

    // ---- in-app log, tray, status panel, pin --------------------------------
    void loadPin();
    void togglePin();
    // At launch: the status panel and the pin as stored. The log tray always
    // starts closed; its stored choice is written but never read back.
    void restoreWindowPreferences();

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

    bool localCopyOn = false;
    std::int64_t pendingDeliveryBytes = 0;
    mutable bool localCacheValid = false;  // the cached Kept copy row of the status panel
    std::shared_ptr<DeliveryPending> delivery;

    struct LocalRepo {
        bool enabled = false;
        std::optional<std::filesystem::path> path;
        bool operator==(const LocalRepo&) const = default;
    };
    std::optional<std::filesystem::path> storageArea() const;
    // The cloud drive syncs this folder (the injected check, else the system's).
    bool cloudSynced(const std::string& path) const;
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
    // One-time keys: they carry the application's version (appVersion()),
    // so that a new version asks once more.
    static constexpr std::string_view destinationConfirmedKey = "destination_confirmed_" FERROW_VERSION;
    static constexpr std::string_view lanesVerifiedKey = "lanes_verified_" FERROW_VERSION;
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
    void openAbout();
    void openLocalFolder();
    // The main window's "Adjust Clock": the Help window on the clock page of
    // the first unfinished lane's device (the overview without a lane).
    void openClockHelp();
    // None when the folder can be written, else the sentence to show.
    std::optional<std::string> probeWritable(const std::string& path) const;
    // The visible fleet units and their fingerprint, as the lane check sees them.
    std::vector<FleetDevice> visibleFleetUnits() const;

    // ---- re-offered questions and measured clocks -----------------------------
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
    // On the main thread, with the folder checked and readied in the
    // background (FolderCardStart::prepare): registers it and starts the
    // run. False when it was refused (the sheet stays open; the reason is logged).
    bool startFolderCard(const FolderCardStart& prepared, const std::string& name);

    // ---- updates -----------------------------------------------------------------
    // Set by the launch. Linux has no updater: available() is false there and
    // every update row and menu item stays hidden.
    UpdateManager* updates = nullptr;

    // ---- reachability ------------------------------------------------------------
    // Points the probe at the configured destination (read from the
    // preferences at every probe), keeps each result in hudProbe through the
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
    std::optional<AvataSettings::Report> lastAvataReport;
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
    // Fills an empty card-health database with sample cards (the launch
    // gives the writer) and opens the Card Health window.
    std::function<void()> seedDemoCardHealth;

    // Copies the registry files into a backup folder once per version.
    void backUpRegistryOnce();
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
    std::set<std::string> panoSeen_;

    void finished(const std::string& card, const RunOutcome& outcome);
    void applyLayoutIfChanged(const std::vector<int>& before);
    void clearWaitingStatus();
    std::string destinationLabel() const;

    MainQueue& queue_;
    const bool sandboxed_;
    Hooks hooks_;
    LanesModel lanes_;
    LogModel log_;
    PrefsModel prefs_{paths};
    std::string status_ = "Watching for cards…";
    TimePoint statusSince_;
    int hideGeneration_ = 0;
    std::function<void()> firstRunDone_;
    mutable std::mutex runContextLock_;
    std::string runPilotID_ = "unknown";
    mutable std::mutex busyLock_;
    int offloadsBusy_ = 0;
    std::unique_ptr<SerialQueue> background_;
    // Expires first when the model goes: work posted from other threads
    // checks it before touching the model.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Registry syncs under way; joined (last member, first destroyed) before
    // the model goes.
    std::vector<std::jthread> workers_;
};

}  // namespace ferrow
