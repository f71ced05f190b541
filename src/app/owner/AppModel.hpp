#pragma once
// The application's model: the one owner of the feature models the windows
// show, and the router of the events that change them. Each feature model
// (app/models/) owns its state and its named actions; the windows reach a
// model through its accessor here and include the model's header
// themselves, so that a change to one model recompiles only its readers.
// Engine threads never touch it: every engine event, admission event and
// question reaches it through the main queue, and it runs only on the main
// thread (the one exception, offloadsBusy, has its own lock).
// No Qt here; the shell gives it the main queue and the window hooks.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/BackgroundWork.hpp"
#include "app/base/MainQueue.hpp"
#include "engine/run/AppController.hpp"
#include "platform/AppPaths.hpp"

namespace ferrow {

class CardHealthDB;
class CardHealthModel;
class DemoModel;
class DialogRequest;
class FolderCardsModel;
class HandOffsModel;
class LanesModel;
class LogModel;
class LoginItem;
class PanoramaModel;
class PilotIDModel;
class PrefsModel;
class RegistrySharingModel;
class SecretStore;
class SettingsModel;
class SheetsModel;
class StabilizeModel;
class StatusModel;
class StorageModel;
class UpdateManager;
class WindowModel;
struct EngineEvent;
struct LogLine;

class AppModel {
public:
    using TimePoint = MainQueue::TimePoint;
    using LogLine = ferrow::LogLine;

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

    // ---- what start-up gives ---------------------------------------------------
    // The controller, set once by start-up before any controller event can
    // arrive (none: cleared at the end, which joins the run threads).
    const std::shared_ptr<AppController>& controller() const { return controller_; }
    void useController(std::shared_ptr<AppController> controller) { controller_ = std::move(controller); }
    // The support and log folders; set by the launch before start-up (read
    // at every call by the models that store in them). With an empty
    // support folder (a model in a test that needs none) nothing is stored.
    const AppPaths& paths() const { return paths_; }
    void usePaths(AppPaths paths) { paths_ = std::move(paths); }
    // Where destination secrets are kept; none stores nothing.
    const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }
    void useSecrets(std::shared_ptr<SecretStore> secrets) { secrets_ = std::move(secrets); }
    // Set by the launch. Linux has no updater: available() is false there and
    // every update row and menu item stays hidden.
    UpdateManager* updates() const { return updates_; }
    void useUpdates(UpdateManager* updates) { updates_ = updates; }
    // What runs the models' background work (tests run it in place); none:
    // the model's own background thread.
    void useBackground(BackgroundWork::Runner background);
    // The card-health database, opened by the launch: the Card Health
    // model is made over it.
    // The launch's arguments choose the Card Health window's first filter
    // ("--demo-cardhealth-drone", "--demo-cardhealth-folders").
    void useCardHealthDB(std::shared_ptr<CardHealthDB> db, const std::vector<std::string>& arguments = {});

    // ---- the feature models ------------------------------------------------------
    // Each is made with the model and lives as long; a reader includes the
    // model's header. The owner's constness is not the models': a view that
    // only reads is given the model as const.
    // The status line, runs, snooze and the status panel's lines.
    StatusModel& status() const { return *status_; }
    // The window, its pin, log tray and tray panel, demo and closing.
    WindowModel& window() const { return *window_; }
    // The lanes, the grace countdown and the questions on them.
    LanesModel& lanes() const { return *lanes_; }
    // The in-app log; every line added also reaches Hooks::logged.
    LogModel& log() const { return *log_; }
    // The preferences file every setting is written to.
    PrefsModel& prefs() const { return *prefs_; }
    // The Settings window's tab, its switches and mirrors.
    SettingsModel& settings() const { return *settings_; }
    // The app-level sheet up now, the first-run chain and the sheets' actions.
    SheetsModel& sheets() const { return *sheets_; }
    // The storage area, cache drive, staging and delivery.
    StorageModel& storage() const { return *storage_; }
    // The fleet registry: where the dialogs find it, sharing, backup.
    RegistrySharingModel& registry() const { return *registry_; }
    // Panoramas and stabilising: their queues, switches and what the
    // windows show of them.
    PanoramaModel& panorama() const { return *panorama_; }
    StabilizeModel& stabilize() const { return *stabilize_; }
    // The folders offloaded as cards.
    FolderCardsModel& folderCards() const { return *folderCards_; }
    // This machine's pilot ID.
    PilotIDModel& pilot() const { return *pilot_; }
    // What a finished run hands back (post-processing, camera settings).
    HandOffsModel& handOffs() const { return *handOffs_; }
    // The sample state of the "--demo-" switches.
    DemoModel& demo() const { return *demo_; }
    // The Card Health window's cards, read again as each run ends; none
    // until the launch gives the database.
    CardHealthModel* cardHealth() const { return cardHealth_.get(); }

    // ---- events ------------------------------------------------------------
    void handle(const AppController::Event& event);
    void handle(const EngineEvent& event, const std::string& card);
    // The engine's questions: shown on their lane (answered with their
    // defaults while the application closes), and taken down.
    void present(const std::shared_ptr<DialogRequest>& request);
    void dismiss(const std::shared_ptr<DialogRequest>& request);
    // A grace countdown began: the window comes forward.
    std::uint64_t graceStarted(double seconds);

    // Read from any thread: how many offloads are running.
    int offloadsBusy() const;
    // No run, no card waiting and no open question.
    bool updateGateOpen() const;

    // The launch's housekeeping outside a sandboxed run: the quit marker,
    // the registry backup, the login item's repair and the watchdog.
    void keepAliveOnLaunch(const LoginItem& loginItem, const std::string& osVersion, const std::string& appBuild);

private:
    // Runs a task on the model's background work: over what useBackground()
    // gave, else on its own thread. The feature models hand theirs to it.
    void runInBackground(std::function<void()> task);
    BackgroundWork& backgroundWork();
    void log(const std::string& text, const std::string& tag);
    // `path`: the card's mount, or the folder opened as the card.
    void finished(const std::string& card, const RunOutcome& outcome, const std::string& path = {});
    void snoozeTick();
    void applyLayoutIfChanged(const std::vector<int>& before);
    std::string destinationLabel() const;

    MainQueue& queue_;
    const bool sandboxed_;
    Hooks hooks_;
    AppPaths paths_;
    std::shared_ptr<AppController> controller_;
    std::shared_ptr<SecretStore> secrets_;
    UpdateManager* updates_ = nullptr;
    mutable std::mutex busyLock_;
    int offloadsBusy_ = 0;
    std::unique_ptr<LogModel> log_;
    std::unique_ptr<PrefsModel> prefs_;
    std::unique_ptr<StatusModel> status_;
    std::unique_ptr<LanesModel> lanes_;
    std::unique_ptr<WindowModel> window_;
    std::unique_ptr<SettingsModel> settings_;
    std::unique_ptr<StorageModel> storage_;
    std::unique_ptr<RegistrySharingModel> registry_;
    std::unique_ptr<PanoramaModel> panorama_;
    std::unique_ptr<StabilizeModel> stabilize_;
    std::unique_ptr<SheetsModel> sheets_;
    std::unique_ptr<FolderCardsModel> folderCards_;
    std::unique_ptr<PilotIDModel> pilot_;
    std::unique_ptr<HandOffsModel> handOffs_;
    std::unique_ptr<DemoModel> demo_;
    std::shared_ptr<CardHealthDB> cardDB_;
    std::unique_ptr<CardHealthModel> cardHealth_;  // goes before the database
    bool ending_ = false;  // the destructor runs: no more background work
    // The model's own background work, made at its first job; a job running
    // when the model goes is stopped and waited for (before the models it
    // may touch go), those not started are dropped.
    BackgroundWork::Runner background_;
    std::unique_ptr<BackgroundWork> backgroundWork_;
};

}  // namespace ferrow
