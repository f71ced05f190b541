#pragma once
// The application's owner of every long-lived object: the model, the
// admission controller with its run factory, the databases, the volume
// monitor and the main window. It starts the model (start-up) and shuts the
// runs down when the application ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppPaths.hpp"
#include "platform/SecretPlace.hpp"
#include "app/models/SheetActions.hpp"
#include "app/owner/AppModel.hpp"
#include "app/base/LaunchOptions.hpp"

namespace ferrow {

class AppLogFile;
class AppTray;
class CardHealthDB;
class DeferredSecretStore;
class DeliveryPending;
class FirstRunHost;
class HudProbe;
class RegistryModel;
struct HelpState;
class MainWindow;
class RunFactory;
class SecretStore;
class SystemServices;
class VolumeMonitor;
class WindowController;
class BackgroundWork;
class LoginItem;
class WatchdogService;
class UpdateManager;

class AppDelegate {
public:
    // What finds the secret store for a support folder: the keyring when a
    // Secret Service answers, else the private file (openSecretStore). It
    // may block; it runs in the background. Tests give a stand-in.
    using SecretProbe = std::function<std::unique_ptr<SecretStore>(const std::filesystem::path& support)>;

    // Outside a sandboxed run the secret store is looked for with
    // `probeSecrets` (none: openSecretStore).
    AppDelegate(MainQueue& queue, LaunchOptions options, SecretProbe probeSecrets = {});
    ~AppDelegate();

    AppModel& model() { return *model_; }
    MainWindow* window() { return window_.get(); }
    WindowController* windows() { return windows_.get(); }
    const LoginItem& loginItem() const { return *loginItem_; }
    // The pilot quit (the Quit item, or the main window closed): the quit
    // marker keeps the watchdog from starting the application again.
    void markUserQuit();
    // The pilot's Quit: the quit marker, then the end of the application.
    void quitByUser();
    // The process or the session is ending (SIGTERM, SIGINT, logout): the
    // application ends without the quit marker, so the watchdog may start
    // it again.
    void endBySystem();
    // Shows the main window, brought to the front (the tray icon, a second
    // launch).
    void bringForward();
    // A folder the desktop handed over (on the command line, or from a later
    // launch through the channel): taken as the volume monitor takes a newly
    // mounted card. Anything that is not a folder of this computer is
    // refused in the log.
    void offerHandedOver(const std::string& item);
    AppTray* tray() { return tray_.get(); }

    // Builds the main window (not shown unless pinned or in demo mode).
    void buildWindow();
    // The host of the app-level sheets over the model, with the sheets that
    // have views registered (the upload destination); the window shows it.
    std::unique_ptr<FirstRunHost> makeSheetHost() const;
    // Start-up: tools line, controller, then injected cards (sandboxed run)
    // or the volume monitor.
    void start(bool demo);
    // The main window is closing or the process was asked to end: every run
    // is stopped, open questions end with their defaults, and this waits
    // (running the main queue) until the runs have ended, at most `seconds`.
    void shutdown(double seconds, const std::function<void()>& runQueue);

    // "rsync not found — cannot offload.", logged when a card cannot run.
    static constexpr const char* rsyncMissingLine = "rsync not found — cannot offload.";

private:
    std::shared_ptr<CardRun> makeRun(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                     const std::optional<std::string>& folderCardName);
    std::string destinationLabel() const;
    // Moves the settings file of earlier versions into the settings folder
    // (AppPaths), or, when it cannot, reads it where it is for this launch.
    void settleSettingsFolder();
    // Starts the search for the secret store in the background; secrets_
    // forwards to what it finds.
    void lookForKeyring(SecretProbe probe);
    // Once start-up has logged its lines and the search has settled: the
    // line saying where secrets are kept when no keyring runs.
    void tellKeyringPlace();
    // A start-up failure found in the background: with the others at start,
    // or in the log at once when start-up has logged them already.
    void startupNote(const std::string& note);
    // What the app-level sheets call of the model, the windows and the desktop.
    void connectSheetActions(SheetActions& a);

    MainQueue& queue_;
    LaunchOptions options_;
    AppPaths paths_;
    bool sandboxed_;
    // The in-app log's lines kept in paths_.appLog() (not in a demo run);
    // outlives the model, whose lines it hears.
    std::unique_ptr<AppLogFile> logFile_;
    std::unique_ptr<AppModel> model_;
    std::vector<std::string> startupNotes_;  // logged as failures at start
    std::vector<std::string> startupInfo_;   // logged as information at start
    std::shared_ptr<CardHealthDB> cardDB_;
    std::shared_ptr<DeliveryPending> delivery_;
    std::shared_ptr<SecretStore> secrets_;
    // Outside a sandboxed run: the store the keyring search settles on
    // (secrets_), the search's own thread, and where it found, once it has.
    std::shared_ptr<DeferredSecretStore> keyring_;
    std::unique_ptr<BackgroundWork> keyringSearch_;
    std::optional<SecretPlace> keyringPlace_;
    bool started_ = false;  // start() has logged its lines
    // The registry import has ended; start-up asked for the sharing sync
    // before it had.
    bool registryImported_ = false;
    bool registrySyncWanted_ = false;
    std::shared_ptr<SystemServices> services_;
    std::unique_ptr<RunFactory> factory_;
    std::unique_ptr<VolumeMonitor> monitor_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<WatchdogService> watchdog_;
    std::unique_ptr<LoginItem> loginItem_;
    // What the shell runs off the main thread (the videos folder, the
    // watchdog's systemctl calls); goes before the login item, the watchdog
    // service and the folder its jobs use.
    std::filesystem::path videosFolder_;  // the user's videos folder
    std::unique_ptr<BackgroundWork> work_;
    std::unique_ptr<WindowController> windows_;
    std::unique_ptr<UpdateManager> updates_;
    // The tool windows' state, kept for the life of the application.
    std::unique_ptr<RegistryModel> registryModel_;
    std::unique_ptr<HelpState> helpState_;
    bool closing_ = false;
    // The end of the application is under way (quit or a signal): a main
    // window closing now is not the pilot's quit.
    bool ending_ = false;
    std::unique_ptr<AppTray> tray_;
    // The destination's reachability (not in demo mode); its thread posts to
    // the model, so it is the first member to go.
    std::unique_ptr<HudProbe> probe_;
};

}  // namespace ferrow
