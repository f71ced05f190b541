#include "app/root/AppDelegate.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>

#include "cards/CardHardware.hpp"
#include "platform/DiskFacts.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "cards/health/CardPresence.hpp"
#include "destinations/DeliveryPending.hpp"
#include "destinations/RetainedCopy.hpp"
#include "destinations/StorageArea.hpp"
#include "destinations/UploadConfig.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/ClockText.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/run/RunFactory.hpp"
#include "foundation/Clock.hpp"
#include "app/widgets/dialogs/FirstRunHost.hpp"
#include "app/widgets/dialogs/UploadDestinationDialog.hpp"
#include "foundation/JSONFileStore.hpp"
#include "platform/DeferredSecretStore.hpp"
#include "platform/FileSecretStore.hpp"
#include "platform/HudProbe.hpp"
#include "foundation/Version.hpp"
#include "metadata/ToolSearch.hpp"
#include "stamping/CreatorTag.hpp"
#include "platform/ProcessSystemServices.hpp"
#include "platform/MountTable.hpp"
#include "platform/SystemTools.hpp"
#include "platform/SpeechQueue.hpp"
#include "platform/DesktopNotifier.hpp"
#include "platform/AppLogFile.hpp"
#include "platform/SecretStore.hpp"
#include "platform/SilentServices.hpp"
#include "platform/CurlPoster.hpp"
#include "platform/DiskService.hpp"
#include "platform/VolumeMonitor.hpp"
#include "platform/VolumesRoot.hpp"
#include "app/root/SandboxHTTP.hpp"
#include "app/owner/UIPrompts.hpp"
// Qt last: its keyword macros ("emit") must not reach the core's headers.
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/owner/DemoCardHealth.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/owner/LoginItem.hpp"
#include "app/widgets/dialogs/LibraryPicker.hpp"
#include "app/owner/PostUpdateAlerts.hpp"
#include "app/owner/UpdateManager.hpp"
#include "app/widgets/shell/AppMenu.hpp"
#include "app/widgets/shell/AppTray.hpp"
#include "app/widgets/shell/WindowController.hpp"
#include "app/views/dialogs/SheetDefaults.hpp"
#include "app/widgets/dialogs/AppSheets.hpp"
#include "app/widgets/dialogs/FirstRunHost.hpp"
#include "app/widgets/dialogs/FolderPick.hpp"
#include "app/widgets/dialogs/RunDialogHost.hpp"
#include "app/views/settings/SettingsBridge.hpp"
#include "app/widgets/settings/SettingsWindow.hpp"
#include "app/views/toolwindows/HelpState.hpp"
#include "app/models/RegistryModel.hpp"
#include "app/widgets/toolwindows/CardHealthWindow.hpp"
#include "app/widgets/toolwindows/HelpWindow.hpp"
#include "app/widgets/toolwindows/PanoramaPanel.hpp"
#include "app/widgets/toolwindows/StabilizePanel.hpp"
#include "app/widgets/toolwindows/RegistryWindow.hpp"
#include "foundation/Constants.hpp"
#include "identity/RegistryDB.hpp"
#include "identity/RegistryMigration.hpp"
#include "engine/records/EngineEvent.hpp"
#include "app/models/DemoModel.hpp"
#include "app/models/FolderCardsModel.hpp"
#include "app/models/HandOffsModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace fs = std::filesystem;

namespace ferrow {

namespace {

std::optional<std::string> locate(std::string_view name) { return ToolSearch::forProcess(name).find(name); }

bool isFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// What the Settings window reaches beyond the model's settings actions.
SettingsBridge settingsBridge(AppModel& model) {
    AppModel* m = &model;
    SettingsBridge b;
    b.stagingOptions = [m] {
        std::vector<StagingChoice> choices;
        for (const StagingOption& o : m->storage().stagingOptions()) choices.push_back({o.label, o.path});
        return choices;
    };
    b.stagingSelection = [m] { return m->storage().stagingSelection(); };
    b.refreshStaging = [m] { m->storage().refreshStagingMenu(); };
    b.chooseStaging = [m](const std::string& label) { m->storage().chooseStaging(label); };
    b.pilotNotice = [m] { return m->status().pilotNotice().value_or(""); };
    b.setAcceleratedCaching = [m](bool on) { m->storage().setAcceleratedCaching(on); };
    b.openLocalFolder = [m] { m->sheets().openLocalFolder(); };
    b.pendingDeliveryCount = [m] { return m->storage().pendingDeliveryCount(); };
    b.refreshDelivery = [m] { m->storage().refreshDelivery(); };
    b.openRegistry = [m] {
        if (m->window().control()) m->window().control()->openRegistry();
    };
    b.panorama = [m] {
        const PanoramaModel& p = m->panorama();
        return RendererView{p.found(), p.version(), p.status(), p.paused(), p.notice(), p.searched()};
    };
    b.setPanoramaRender = [m](bool on) { m->panorama().setRender(on); };
    b.setPanoramaFast = [m](bool on) { m->panorama().setFast(on); };
    b.setPanoramaPaused = [m](bool on) { m->panorama().setPaused(on); };
    b.setPanoKeepOpen = [m](bool on) { m->panorama().setKeepOpen(on); };
    b.setPanoExportFormat = [m](const std::string& format) { m->panorama().setExportFormat(format); };
    b.choosePanoExportFolder = [m] { m->panorama().chooseExportFolder(); };
    b.chooseOpenApp = [m] { m->panorama().chooseOpenApp(); };
    b.resetOpenApp = [m] { m->panorama().resetOpenApp(); };
    b.renderExistingPanoramas = [m] {
        const auto chosen = pickFromLibrary(nullptr, LibraryPick::panoramas(m->prefs().store().load(), isFolder));
        if (!chosen.empty()) m->panorama().renderExisting(chosen.front());
    };
    b.stabilizer = [m] {
        const StabilizeModel& s = m->stabilize();
        return RendererView{s.found(), s.version(), s.status(), s.paused(), s.notice(), s.searched()};
    };
    b.hasCameraReport = [m] { return m->handOffs().lastAvataReport().has_value(); };
    b.openAvataSettings = [m] { m->handOffs().openAvataSettings(); };
    b.setGyroflowAuto = [m](bool on) { m->stabilize().setAuto(on); };
    b.setGyroflowShowPanel = [m](bool on) { m->stabilize().setShowPanel(on); };
    b.setGyroflowPaused = [m](bool on) { m->stabilize().setPaused(on); };
    b.setGyroflowStyle = [m](const std::string& style) { m->stabilize().setStyle(style); };
    b.stabilizeClips = [m] {
        const auto chosen = pickFromLibrary(nullptr, LibraryPick::stabilize(m->prefs().store().load(), isFolder));
        if (!chosen.empty()) m->stabilize().stabilizeClips(chosen);
    };
    b.openWebsite = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    b.openFolder = [](const std::filesystem::path& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    b.fillDefaults(model.panorama(), model.stabilize());
    return b;
}

// The running kernel's release, which an update of the system changes.
std::string osVersion() {
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string release;
    std::getline(in, release);
    return release;
}

}  // namespace

AppDelegate::AppDelegate(MainQueue& queue, LaunchOptions options, SecretProbe probeSecrets)
    : queue_(queue), options_(std::move(options)), paths_(AppPaths::current()),
      sandboxed_(AppPaths::isSandboxedRun()) {
    AppModel::Hooks hooks;
    // Brought to the front and made the active window, taking the keyboard
    // from any other window of the application (Settings among them): what
    // asks the pilot is never left behind another window.
    hooks.showWindow = [this] {
        if (windows_) return windows_->showMainWindow();
        if (!window_) return;
        if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
    };
    // Hidden only while the tray icon can bring it back (WindowController).
    hooks.hideWindow = [this] {
        if (windows_) windows_->hideMainWindow();
    };
    hooks.applyLayout = [this] {
        if (!window_) return;
        window_->refresh();
        window_->applyLayout();
    };
    hooks.destinationLabel = [this] { return destinationLabel(); };
    // The in-app log also goes to the app's log file, to be read after the
    // window is gone, and to standard output, for the terminal and for
    // whoever runs the app under a supervisor (the watchdog's journal).
    if (!options_.demo()) logFile_ = std::make_unique<AppLogFile>(paths_.appLog());
    hooks.logged = [this](const AppModel::LogLine& line) {
        if (logFile_) logFile_->add(line.text, line.tag);
        std::cout << line.text << std::endl;
    };
    hooks.speak = [this](const std::string& text, bool urgent, const std::string& key) {
        if (services_) services_->speak(text, urgent, key);
    };
    hooks.isFolderCard = [this](const std::string& card) { return model_->folderCards().registry().isFolderCard(card); };
    hooks.releaseIfIdle = [this] {
        if (updates_) updates_->releaseIfIdle();
    };
    hooks.refreshStagingMenu = [this] { model_->storage().refreshStagingMenu(); };
    hooks.openSettings = [this] {
        if (windows_) windows_->openSettings();
    };
    // A card the system would not let Ferrow read: its sheet is up, and the
    // window comes to the front for it.
    hooks.cardPermission = [this](const std::string&) {
        if (windows_) windows_->showMainWindow();
    };
    hooks.chooseStorageFolder = [this] { model_->storage().chooseStorageFolder(); };
    hooks.setStorageArea = [this](const std::optional<std::string>& folder) {
        (void)model_->storage().setStorageArea(folder ? std::optional<fs::path>(*folder) : std::nullopt);
    };
    model_ = std::make_unique<AppModel>(queue_, sandboxed_, std::move(hooks));
    settleSettingsFolder();
    // The user's videos folder, asked of xdg-user-dir away from the main
    // thread; until it answers, ~/Videos.
    work_ = std::make_unique<BackgroundWork>(queue_, "shell-work");
    {
        const fs::path home = AppPaths::Environment::ofProcess().home;
        videosFolder_ = AppPaths::videosFallback(home);
        work_->run<fs::path>([home](std::stop_token stop) { return AppPaths::videosFolder(home, "/usr/bin/xdg-user-dir", stop); },
                             [this](fs::path folder) { videosFolder_ = std::move(folder); });
    }
    model_->prefs().use(JSONFileStore::preferences(paths_.settingsFolder()));
    model_->usePaths(paths_);
    model_->settings().showTab(options_.settingsTab());
    // No updater on Linux: the package manager updates the application.
    updates_ = std::make_unique<UpdateManager>(*model_, false, UpdateManager::Notify{});
    model_->useUpdates(updates_.get());
    if (const char* seconds = std::getenv("FERROW_QUESTION_SECONDS"); seconds && sandboxed_) {
        char* end = nullptr;
        const double value = std::strtod(seconds, &end);
        if (end != seconds && *end == '\0' && value >= 0 && value <= 3600) model_->lanes().setCountdownSeconds(value);
    }

    model_->usePaths(paths_);
    std::error_code ec;
    fs::create_directories(paths_.support, ec);
    fs::create_directories(paths_.logs, ec);
    // A preferences file that no longer parses is set aside now, before
    // anything reads it, and the pilot is told (every setting is back to its
    // default).
    if (const auto copy = model_->prefs().setAsideIfCorrupt()) {
        startupNotes_.push_back("prefs.json was damaged — set aside as " + copy->string() +
                                "; the settings start again from their defaults.");
    }
    // A database that cannot be opened falls back to memory; its records
    // are then lost at quit, which start-up says in the log.
    // Demo mode leaves the databases of a real home alone: its samples go to
    // memory, unless a sample switch asks for lasting card-health or
    // delivery samples.
    const bool demo = options_.demo();
    const bool demoCards = options_.has("--demo-cardhealth") || options_.has("--demo-cardhealth-drone") ||
                           options_.has("--demo-cardhealth-folders");
    const bool demoDelivery = options_.has("--demo-dialog=delivery");
    try {
        if (demo && !demoCards) {
            cardDB_ = CardHealthDB::inMemory();
        } else {
            auto opened = CardHealthDB::open((paths_.support / "cards.sqlite").string());
            cardDB_ = opened.db;
            if (opened.backup) {
                startupNotes_.push_back("cards.sqlite was damaged — set aside as " + *opened.backup +
                                        "; card-health records start afresh.");
            }
        }
    } catch (const std::exception& e) {
        cardDB_ = CardHealthDB::inMemory();
        startupNotes_.push_back("cards.sqlite could not be opened (" + std::string(e.what()) +
                                ") — card-health records of this session will not be kept.");
    }
    // "--demo-cardhealth-drone" and "--demo-cardhealth-folders" open the
    // Card Health window on another filter than the cards'.
    model_->useCardHealthDB(cardDB_, options_.arguments);
    try {
        if (demo && !demoDelivery) {
            delivery_ = DeliveryPending::inMemory();
        } else {
            auto opened = DeliveryPending::open((paths_.support / "delivery.sqlite").string());
            delivery_ = opened.db;
            if (opened.backup) {
                startupNotes_.push_back("delivery.sqlite was damaged — set aside as " + *opened.backup +
                                        "; the kept copies waiting for delivery are listed afresh.");
            }
        }
    } catch (const std::exception& e) {
        delivery_ = DeliveryPending::inMemory();
        startupNotes_.push_back("delivery.sqlite could not be opened (" + std::string(e.what()) +
                                ") — kept copies of this session will not be remembered for delivery.");
    }
    model_->storage().useDelivery(delivery_);
    try {
        auto opened = demo ? RegistryDB::Opened{RegistryDB::inMemory(), std::nullopt}
                           : RegistryDB::open((paths_.support / "registry.sqlite").string());
        model_->registry().useDatabase(opened.db);
        if (opened.backup) {
            startupNotes_.push_back("registry.sqlite was damaged — set aside as " + *opened.backup + ".");
        }
    } catch (const std::exception& e) {
        model_->registry().useDatabase(RegistryDB::inMemory());
        startupNotes_.push_back("registry.sqlite could not be opened (" + std::string(e.what()) +
                                ") — fleet registry edits of this session will not be kept.");
    }
    // The registry files of earlier versions go into the database once, in
    // the background: one of them may be in the destination's folder (a
    // network share). The sharing sync waits for it.
    work_->run<RegistryMigration::Report>(
        [db = model_->registry().db(), support = paths_.support, settings = paths_.settingsFolder()](std::stop_token) {
            return RegistryMigration::atLaunch(*db, support, std::string(Constants::fleetRegistryPath), settings);
        },
        [this](RegistryMigration::Report imported) {
            if (imported.notMarked) {
                startupNote("Registry import not marked as done — it runs again at the next start: " +
                            imported.notMarked->message);
            }
            registryImported_ = true;
            if (std::exchange(registrySyncWanted_, false)) model_->registry().sync({});
        });
    StorageModel::System storageSystem;
    storageSystem.openFolder = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
    model_->panorama().useChooser(systemFolderPick(nullptr));
    storageSystem.chooseFolder = []() -> std::optional<std::string> {
        QFileDialog dialog(nullptr, "Choose the folder Ferrow uses for working files and kept local copies.");
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, "Use for Storage");
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    };
    model_->storage().useSystem(std::move(storageSystem));
    {
        LoginItem::Setup process = LoginItem::forProcess(nullptr);
        watchdog_ = WatchdogService::ofSystem(process.home, process.executable);
        process.watchdog = watchdog_.get();
        process.background = work_.get();
        loginItem_ = std::make_unique<LoginItem>(std::move(process));
    }
    // Kept copies recorded outside their area's upload cache move into it;
    // the area may be on a drive that is slow to answer.
    if (!demo) {
        work_->run([delivery = delivery_](std::stop_token) {
            (void)delivery->moveIntoUploadCache(std::string(StorageArea::uploadCacheFolder));
        });
    }
    if (sandboxed_) {
        services_ = std::make_shared<SilentServices>();
    } else {
        // Clicking one of its notifications brings the window up, where the
        // card's lane is.
        auto notifier = std::make_shared<const DesktopNotifier>(std::string(), [this](const std::string&) {
            queue_.post([this] {
                if (windows_) windows_->showMainWindow();
            });
        });
        services_ = std::make_shared<ProcessSystemServices>(SystemTools::shared(), MountTable::current,
                                                            &SpeechQueue::shared(), nullptr, std::move(notifier));
        lookForKeyring(probeSecrets ? std::move(probeSecrets) : SecretProbe(openSecretStore));
    }
    // The sheets read the support folder and keep destination secrets; a
    // sandboxed run keeps them in its own folder, away from the keyring.
    model_->useSecrets(secrets_ ? secrets_ : std::make_shared<FileSecretStore>(paths_.support / "secrets.json"));

    RunFactory::Setup setup;
    setup.support = paths_.support;
    setup.settings = paths_.settingsFolder();
    setup.logs = paths_.logs;
    setup.staging = paths_.support / "staging";
    setup.appVersion = appVersion();
    // A run made before start-up has found the pilot ID waits for it.
    setup.pilotID = [this] { return model_->pilot().awaitForRuns(); };
    setup.displayName = [] { return CreatorTag::displayName(CreatorTag::ownerLogin()); };
    setup.locate = locate;
    setup.target = [sandboxed = sandboxed_, support = paths_.support, secrets = secrets_](
                       const UploadConfig& config, const std::string& rclone) {
        return RunFactory::appTarget(config, rclone, sandboxed, support, secrets.get());
    };
    setup.rsyncMissing = [this] { queue_.post([this] { model_->log().add(rsyncMissingLine, "fail"); }); };
    setup.cardDB = cardDB_;
    setup.registryDB = model_->registry().db();  // the runs read and register in the window's registry
    setup.delivery = delivery_;
    setup.retained = [this](const RetainedCopy&, const std::string& error) {
        queue_.post([this, error] {
            if (!error.empty()) model_->log().add(ClockText::prefix() + "Kept copy not recorded for delivery: " + error, "fail");
            model_->storage().refreshDelivery();
        });
    };
    // Panorama sets, clips, 360° files and the camera-settings report of a
    // finished run come back through the hand-offs of its settings.
    setup.completeSettings = [this](EngineSettings& settings) { model_->handOffs().connect(settings); };
    setup.services = services_;
    // Card naming only for real cards: a sandboxed run never renames a volume.
    setup.naming = !sandboxed_;
    if (sandboxed_) setup.http = std::make_shared<SandboxHTTP>();
    else setup.http = std::make_shared<CurlPoster>();
    setup.prompts = [this](const std::string& key, std::shared_ptr<GraceGate> gate) {
        return std::make_shared<UIPrompts>(*model_, queue_, std::move(gate), key);
    };
    setup.events = [this](const std::string& key) -> CardSession::Sink {
        return [this, key](const EngineEvent& event) {
            queue_.post([this, key, event] { model_->handle(event, key); });
        };
    };
    factory_ = std::make_unique<RunFactory>(std::move(setup));
}

AppDelegate::~AppDelegate() {
    // A run being made may wait for the keyring search; the end of the
    // application ends that wait without a store.
    if (keyring_) keyring_->settle(nullptr);
    if (probe_) probe_->stop();
    model_->window().useControl(nullptr);
    if (monitor_) monitor_->stop();
    model_->useController(nullptr);  // joins the run threads
}

void AppDelegate::lookForKeyring(SecretProbe probe) {
    // Asking the session bus for a Secret Service is a round trip that a
    // stuck bus holds until its time-out: it runs in the background, and
    // every secret asked for meanwhile waits for the store it settles on.
    // The search cannot be stopped: its thread is left to end on its own.
    keyring_ = std::make_shared<DeferredSecretStore>();
    secrets_ = keyring_;
    keyringSearch_ = std::make_unique<BackgroundWork>(queue_, "keyring-search", BackgroundWork::Ending::leave);
    keyringSearch_->run<SecretPlace>(
        [probe = std::move(probe), support = paths_.support, keyring = keyring_](std::stop_token) {
            keyring->settle(std::shared_ptr<SecretStore>(probe(support)));
            return keyring->settledPlace();
        },
        [this](SecretPlace place) {
            keyringPlace_ = place;
            if (started_) tellKeyringPlace();
        });
}

void AppDelegate::startupNote(const std::string& note) {
    if (started_) model_->log().add(ClockText::prefix() + note, "fail");
    else startupNotes_.push_back(note);
}

void AppDelegate::tellKeyringPlace() {
    if (!keyringPlace_ || keyringPlace_->kind != SecretPlace::Kind::privateFile) return;
    model_->log().add(ClockText::prefix() + "No keyring is running: destination secrets are kept in " +
                       keyringPlace_->describe() + " (readable only by you).",
                   "info");
}

void AppDelegate::settleSettingsFolder() {
    // The settings file of earlier versions moves from the data folder to
    // the settings folder once, at the first launch that holds the instance
    // lock; a demo run leaves a real home's files where they are.
    if (!sandboxed_ && !options_.demo()) {
        const auto moved = paths_.moveSettingsFromSupport();
        if (!moved) {
            startupNotes_.push_back("Settings were not moved to " + paths_.settings.string() + ": " +
                                    moved.error().message + ". Ferrow keeps using that file and tries again at the next launch.");
        } else if (*moved) {
            startupInfo_.push_back("Settings moved to " + (*moved)->string() + ".");
        }
    }
    // Until the move has happened, the settings are read where they are.
    std::error_code ec;
    if (!fs::exists(paths_.settingsFolder() / "prefs.json", ec) && fs::exists(paths_.support / "prefs.json", ec))
        paths_.settings = paths_.support;
}

std::string AppDelegate::destinationLabel() const {
    return UploadConfig::from(JSONFileStore::preferences(paths_.settingsFolder()).load()).destLabel();
}

std::unique_ptr<FirstRunHost> AppDelegate::makeSheetHost() const {
    auto host = std::make_unique<FirstRunHost>(*model_);
    UploadDestinationDialog::Services destination;
    destination.demoChoice = options_.demoChoice();
    UploadDestinationDialog::install(*host, *model_, destination);
    return host;
}

void AppDelegate::markUserQuit() {
    if (const Result<void> marked = loginItem_->markUserQuit(); !marked) {
        model_->log().add(ClockText::prefix() + "Quit marker NOT written — the watchdog may start Ferrow again: " +
                           marked.error().message + ".",
                       "fail");
    }
}

void AppDelegate::quitByUser() {
    if (!ending_) markUserQuit();
    ending_ = true;
    QApplication::quit();
}

void AppDelegate::endBySystem() {
    ending_ = true;
    QApplication::quit();
}

void AppDelegate::bringForward() {
    model_->window().showWindow();
    if (windows_) windows_->showMainWindow();
}

void AppDelegate::offerHandedOver(const std::string& item) {
    if (closing_ || !model_->controller()) return;
    std::error_code ec;
    if (!std::filesystem::path(item).is_absolute() || !std::filesystem::is_directory(item, ec)) {
        model_->log().add(ClockText::prefix() + "Handed over: " + item + " — not a folder on this computer; not offered as a card.",
                       "fail");
        return;
    }
    model_->log().add(ClockText::prefix() + "Handed over as a card: " + item, "info");
    model_->controller()->volumeAppeared(item);
}

void AppDelegate::buildWindow() {
    AppModel& model = *model_;
    model.window().restorePreferences();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        model.window().setScreenHeight(screen->availableGeometry().height());
    window_ = std::make_unique<MainWindow>(model, [this] { return queue_.now(); });
    MainViewWidget* view = window_->view();
    // Whether a saved render is still there, as the panorama model last
    // read it in the background: the window never looks at the disk.
    view->renderEnvironment.exists = [&model](const std::string& path) { return model.panorama().renderExists(path); };
    // The projection the pilot clicked in the panorama panel, large in the
    // preview box.
    view->controls()->preview()->makePanoramaView = [&model](const PanoramaModel::Viewing& viewing) -> QWidget* {
        return new PanoLargeView(model, viewing);
    };
    MainCommands& commands = window_->commands();
    commands.toggleSnooze = [this] {
        if (model_->controller()) model_->controller()->toggleSnooze();
    };
    commands.setLogTray = [this](bool open) { model_->window().setLogTray(open); };
    commands.togglePanelLog = [this] { model_->window().togglePanelLog(); };
    commands.togglePin = [this] { model_->window().togglePin(); };
    commands.openDelivery = [this] { model_->sheets().open(FirstRunDialog{FirstRunSheet::Delivery{}}, [] {}); };
    commands.chooseStaging = [this](const std::string& label) { model_->storage().chooseStaging(label); };
    commands.checkStaging = [this] { model_->storage().volumesChanged(); };
    commands.adjustClock = [this] { model_->window().openClockHelp(model_->lanes()); };
    commands.openCardHealth = [this] {
        if (windows_) windows_->openCardHealth();
    };
    commands.showLocalFolder = [this] { model_->sheets().openLocalFolder(); };
    commands.exportProjection = [this] {
        if (const auto viewing = model_->panorama().viewing())
            model_->panorama().exportProjection(viewing->setPath, viewing->projection);
    };
    // A file is handed to the desktop as a URL, never through a shell.
    commands.openRender = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
    commands.revealFile = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fs::path(path).parent_path().string())));
    };
    window_->refresh();
    window_->applyLayout();
    // The engine's questions show over the dimmed window, the app-level
    // sheets hang from its top.
    auto* questions = new RunDialogHost(*model_);
    window_->setQuestionHost(questions);
    // A question or a sheet shows (or goes) at once, not at the window's
    // next redraw.
    QObject::connect(questions, &RunDialogHost::requestChanged, window_.get(), [this] { window_->refresh(); });
    std::unique_ptr<FirstRunHost> sheets = makeSheetHost();
    for (const std::string_view id : {"local", "lanes", "cardperm", "avata", "delivery", "about", "slate", "measure",
                                      "foldercard"}) {
        sheets->setView(id, [this](const FirstRunDialog& dialog) { return createAppSheet(*model_, dialog); });
    }
    QObject::connect(sheets.get(), &FirstRunHost::shownChanged, window_.get(), [this] { window_->refresh(); });
    window_->setSheetHost(sheets.release());
    // The stabilising and panorama panels open in the log tray.
    window_->view()->setTrayPanels(new StabilizePanel(*model_), new PanoramaPanel(*model_));
    SheetActions sheetActions;
    fillCoreSheetActions(sheetActions,
                         {paths_.support, paths_.settingsFolder(), paths_.logs, AppPaths::Environment::ofProcess().home,
                          std::string(Constants::fleetRegistryPath), model_->registry().db(),
                          [this] { return model_->pilot().forRuns(); },
                          [this] { return AppPaths::localCopyFolder(videosFolder_).string(); }});
    connectSheetActions(sheetActions);
    model_->sheets().connect(std::move(sheetActions));

    // The tool windows, made the first time they are opened.
    helpState_ = std::make_unique<HelpState>();
    WindowController::Factories factories;
    factories.settings = [this]() -> QWidget* {
        auto* window = new SettingsWindow(*model_);
        SettingsBridge bridge = settingsBridge(*model_);
        bridge.openHelp = [this](const std::string& topic) {
            if (windows_) windows_->openHelp(topic);
        };
        window->setBridge(std::move(bridge));
        return window;
    };
    factories.registry = [this]() -> QWidget* {
        RegistryModel::Services services;
        services.db = model_->registry().db();
        services.support = paths_.support;
        services.settings = paths_.settingsFolder();
        services.logs = paths_.logs;
        services.pilotID = [this] { return model_->pilot().forRuns(); };
        services.syncRegistry = [this](std::function<void(int)> then) { model_->registry().sync(std::move(then)); };
        services.setShareFleet = [this](bool on) { model_->settings().setShareFleet(on); };
        services.files = RegistryWindow::fileDialogs(nullptr);
        registryModel_ = std::make_unique<RegistryModel>(std::move(services));
        return new RegistryWindow(*registryModel_);
    };
    factories.reloadRegistry = [this](QWidget*) {
        if (registryModel_) registryModel_->reload();
    };
    factories.cardHealth = [this]() -> QWidget* { return new CardHealthWindow(*model_->cardHealth()); };
    factories.help = [this]() -> QWidget* { return new HelpWindow(*helpState_); };
    factories.showHelpTopic = [](QWidget* help, const std::string& topic) {
        if (auto* window = dynamic_cast<HelpWindow*>(help)) window->openOn(topic);
    };
    windows_ = std::make_unique<WindowController>(*model_, std::move(factories));
    SettingsModel::SystemHooks settingsHooks = model_->settings().systemHooks();
    settingsHooks.setLoginItem = [this](bool on) {
        return loginItem_->set(on, [this](std::optional<std::string> problem) {
            if (problem) model_->log().add(CardSession::tsPrefix() + *problem, "fail");
        });
    };
    settingsHooks.loginItemStatus = [this] { return loginItem_->statusText(); };
    settingsHooks.hasUpdater = [this] { return updates_ && updates_->available(); };
    model_->settings().connectSystem(std::move(settingsHooks));
    AppMenuActions actions;
    actions.quitByUser = [this] { quitByUser(); };
    actions.openLogFolder = [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(paths_.logs.string())));
    };
    actions.showWindow = [this] { bringForward(); };
    QMenuBar* bar = buildAppMenu(*model_, actions, window_.get());
    window_->setMenuBar(bar);
    windows_->shareKeys(applicationKeys(bar));
    // The pilot closing the main window quits as Quit does; a close that the
    // end of the process or of the session brings (quit() closes every
    // window) writes no quit marker.
    windows_->onMainWindowClose = [this] {
        if (ending_) return;
        quitByUser();
    };
    // The tray icon is how a hidden window is reached; without one showing,
    // the window stays up.
    tray_ = std::make_unique<AppTray>(*model_, actions);
    windows_->canHide = [this] { return tray_ && tray_->showing(); };
    windows_->setMainWindow(window_.get());
    model_->window().useControl(windows_.get());
}

void AppDelegate::connectSheetActions(SheetActions& a) {
    AppModel* m = model_.get();
    a.reveal = [m](const std::string& path) { m->window().revealFiles({path}); };
    a.finishLaneVerify = [m](const std::vector<FleetDevice>& devices, const std::map<std::string, std::string>& changes,
                             bool manual) { (void)m->sheets().finishLaneVerify(devices, changes, manual); };
    a.folderCardKnownNames = [m] { return m->folderCards().knownNames(); };
    a.folderCardMountedNames = [m](std::function<void(std::vector<std::string>)> done) {
        m->folderCards().mountedNames(std::move(done));
    };
    a.folderCardProtected = [m] { return m->folderCards().protectedFolders(); };
    a.startFolderCard = [m](const FolderCardStart& prepared, const std::string& name) {
        return m->folderCards().start(prepared, name);
    };
    a.delivery = delivery_;
    a.refreshDelivery = [m] { m->storage().refreshDelivery(); };
    a.localRepoSettings = [m] {
        const StorageModel::LocalRepo repo = m->storage().localRepoSettings();
        return LocalRepoSettings{repo.enabled, repo.path ? std::optional<std::string>(repo.path->string()) : std::nullopt};
    };
    a.probeWritable = [](const std::string& folder) { return StorageModel::probeWritable(folder); };
    a.applyLocalRepo = [m](bool enabled, const std::string& path) { m->storage().applyLocalRepo(enabled, path); };
    a.stagingRoot = [m] { return m->storage().effectiveStagingRoot().string(); };
    a.recordMeasuredClock = [m](const std::string& device, std::int64_t offsetSeconds, const std::string& file) {
        m->sheets().recordMeasuredClock(device, static_cast<int>(offsetSeconds), file);
    };
    a.openHelp = [this](const std::string& topic) {
        if (windows_) windows_->openHelp(topic);
    };
    a.lastAvataReport = [m] { return m->handOffs().lastAvataReport(); };
    a.askCardPermissionAgain = [m](const std::string& card, std::function<void(bool)> done) {
        m->sheets().askCardPermissionAgain(card, std::move(done));
    };
    // Linux has no privacy pane for removable media: what keeps a card
    // unread is the card's own permissions, which the file manager shows.
    a.openPrivacySettings = [m] {
        if (!fs::path(m->status().cardPermissionPath()).is_absolute()) return;
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m->status().cardPermissionPath())));
    };
}

std::shared_ptr<CardRun> AppDelegate::makeRun(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                              const std::optional<std::string>& folderCardName) {
    return factory_->make(volume, std::move(gate), folderCardName);
}

void AppDelegate::start(bool demo) {
    AppModel& model = *model_;
    model.pilot().resolve(PilotID::processEnvironment());
    model.settings().loadMirrors();
    if (!demo) model.keepAliveOnLaunch(*loginItem_, osVersion(), appVersion());
    for (const std::string& note : startupInfo_) model.log().add(ClockText::prefix() + note, "info");
    for (const std::string& note : startupNotes_) model.log().add(ClockText::prefix() + note, "fail");
    const auto found = [](std::string_view name) { return locate(name).value_or("MISSING"); };
    model.log().add(ClockText::prefix() + "Tools — rsync: " + found("rsync") + "  exiftool: " + found("exiftool") +
                     "  ffprobe: " + found("ffprobe"),
                 "info");
    // Said once the keyring search has settled (at once, when it already has).
    started_ = true;
    tellKeyringPlace();

    auto controller = std::make_shared<AppController>(
        JSONFileStore::preferences(paths_.settingsFolder()),
        [this](const std::string& volume, std::shared_ptr<GraceGate> gate, const std::optional<std::string>& name) {
            return makeRun(volume, std::move(gate), name);
        });
    controller->onCardPresent = [this, db = cardDB_](const std::string& volume) {
        const Result<void> recorded = CardPresence::record(volume, *db, DiskFactsReader::shared().get(),
                                                           Clock::system().utcISOZ(), CardHardware::reader());
        if (!recorded) {
            const std::string line = ClockText::prefix() + "Card Health database: " + volume +
                                     " was not recorded (" + recorded.error().message + ").";
            queue_.post([this, line] { model_->log().add(line, "info"); });
        }
    };
    controller->onEvent = [this](const AppController::Event& event) {
        queue_.post([this, event] { model_->handle(event); });
    };
    model.useController(controller);
    model.storage().ensureCaching();
    model.storage().refreshDelivery();
    model.storage().refreshStagingMenu();
    model.panorama().setUp();
    model.stabilize().setUp();
    if (demo) {
        model.demo().useCardHealth([this] {
            (void)DemoCardHealth::seed(*cardDB_, std::chrono::system_clock::now());
            if (windows_) windows_->openCardHealth();
        });
        model.demo().seed(options_.arguments);
        return;
    }
    if (!sandboxed_) {
        if (registryImported_) model.registry().sync({});
        else registrySyncWanted_ = true;  // once the registry import has ended
    }
    probe_ = std::make_unique<HudProbe>();
    model.status().watchReachability(*probe_, model.prefs());
    PostUpdateAlerts::run(model, {loginItem_.get(), {}, {}}, demo);
    queue_.after(AppModel::firstRunDelaySec, [this] {
        if (!closing_) model_->sheets().beginFirstRunChain();
    });

    // The folders the desktop handed to this launch, as the volume monitor
    // offers a card that appears.
    for (const std::string& item : options_.handedOver()) {
        queue_.post([this, item] { offerHandedOver(item); });
    }
    if (sandboxed_) {
        model.log().add("Sandboxed run (FERROW_HOME) — not watching for mounted cards.", "info");
        for (const std::string& card : options_.paths("--inject-card=")) {
            queue_.after(AppModel::injectDelaySec, [this, card] {
                if (model_->controller() && !closing_) model_->controller()->volumeAppeared(card);
            });
        }
        return;
    }
    monitor_ = std::make_unique<VolumeMonitor>(2.0, VolumeMonitor::defaultScan(), DiskService::shared(),
                                               [] { return VolumesRoot::roots(); });
    monitor_->onNote = [this](const std::string& line) {
        queue_.post([this, line] {
            if (!closing_) model_->log().add(ClockText::prefix() + line, "info");
        });
    };
    monitor_->onNew = [this](const std::string& volume) {
        queue_.post([this, volume] {
            if (!closing_) model_->storage().volumesChanged();  // a drive the menu may offer
            if (model_->controller() && !closing_) model_->controller()->volumeAppeared(volume);
        });
    };
    monitor_->onRemoved = [this](const std::string& volume) {
        queue_.post([this, volume] {
            if (!closing_) model_->storage().volumesChanged();  // perhaps the storage area's drive
            if (model_->controller()) model_->controller()->volumeRemoved(volume);
        });
    };
    monitor_->start();
}

void AppDelegate::shutdown(double seconds, const std::function<void()>& runQueue) {
    if (closing_) return;
    closing_ = true;
    if (monitor_) monitor_->stop();
    if (probe_) probe_->stop();
    model_->window().startClosing();
    for (const auto& request : model_->lanes().questions()) request->complete({});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    if (const std::shared_ptr<AppController> controller = model_->controller()) {
        controller->closeRequested();
        while (!controller->waitUntilIdle(0.05) && std::chrono::steady_clock::now() < deadline) {
            runQueue();
        }
    }
    // A watchdog change the pilot just asked for (Start at Login switched
    // off) is finished, within the same limit, rather than stopped half-way.
    while (work_ && work_->busy() && std::chrono::steady_clock::now() < deadline) {
        runQueue();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runQueue();
}

}  // namespace ferrow
