/*
 * Builds the feature models and joins them: a model that needs another gets a reference to it or a
 * small closure that comes back here, so this owner sees to the wiring between them. It also holds
 * the background worker those models share, made at the first job and replaced when a runner is
 * given. The engine's questions pass through to the lanes once the window is up, and taking one
 * down gives a postponed update another chance to go ahead.
 */
#include "app/owner/AppModel.hpp"

#include <algorithm>

#include "app/models/CardHealthModel.hpp"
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
#include "app/base/BackgroundWork.hpp"
#include "app/base/DialogRequest.hpp"
#include "app/base/WindowControl.hpp"

namespace ferrow {

// The order of these statements matters. A model passed by reference, such as *prefs_ or *window_,
// must already exist, while a closure looks its model up when called and may name one made further
// down: the lanes' folderKind uses folderCards_, the window's panelClosed uses panorama_. Such a
// closure must not run during construction, as its pointer is still null then.
AppModel::AppModel(MainQueue& queue, bool sandboxed, Hooks hooks)
    : queue_(queue), sandboxed_(sandboxed), hooks_(std::move(hooks)) {
    const auto addLog = [this](const std::string& text, const std::string& tag) { log(text, tag); };
    // Each job goes through runInBackground(), so a runner given later by useBackground() also
    // serves the models made here.
    const auto background = [this](std::function<void()> task) { runInBackground(std::move(task)); };
    log_ = std::make_unique<LogModel>([this](const LogLine& line) {
        if (hooks_.logged) hooks_.logged(line);
    });
    prefs_ = std::make_unique<PrefsModel>(paths_, addLog);
    status_ = std::make_unique<StatusModel>(queue);
    lanes_ = std::make_unique<LanesModel>(
        queue, LanesModel::Hooks{.layoutChanged =
                                     [this] {
                                         if (hooks_.applyLayout) hooks_.applyLayout();
                                     },
                                 .destinationLabel = [this] { return destinationLabel(); },
                                 .folderKind = [this](const std::string& card) { return folderCards_->kind(card); }});
    window_ = std::make_unique<WindowModel>(
        queue, *prefs_,
        WindowModel::Hooks{.showWindow = hooks_.showWindow,
                           .hideWindow = hooks_.hideWindow,
                           .applyLayout = hooks_.applyLayout,
                           .activeRuns = [this] { return status_->activeRuns(); },
                           .panelClosed = [this] { panorama_->stopViewing(); },
                           .restoreStatusPanel = [this](const JSONObject& prefs) { settings_->loadStatusPanel(prefs); },
                           .openSettings = hooks_.openSettings,
                           .revealFiles = hooks_.revealFiles,
                           .background = background});
    settings_ = std::make_unique<SettingsModel>(
        *prefs_, SettingsModel::Hooks{.log = addLog,
                                      .dropPreviews = [this] { lanes_->dropPreviews(); },
                                      .layoutChanged =
                                          [this] {
                                              if (hooks_.applyLayout) hooks_.applyLayout();
                                              // The window control is set at launch, after this
                                              // constructor, so it is fetched at every call and
                                              // may still be null.
                                              if (WindowControl* control = window_->control())
                                                  control->applyLayout(false);
                                          },
                                      .mirrorsLoaded = [this](const JSONObject& prefs) { storage_->loadSwitch(prefs); }});
    storage_ = std::make_unique<StorageModel>(
        queue, paths_, *prefs_,
        StorageModel::Hooks{.log = addLog,
                            .notice = [this](const std::optional<std::string>& text) { status_->setPilotNotice(text); },
                            .probeWritable = [](const std::string& folder) { return StorageModel::probeWritable(folder); },
                            .chooseStorageFolder = hooks_.chooseStorageFolder,
                            .setStorageArea = hooks_.setStorageArea,
                            .effectiveStagingRoot = hooks_.effectiveStagingRoot});
    registry_ = std::make_unique<RegistrySharingModel>(
        queue, paths_, *prefs_,
        RegistrySharingModel::Hooks{.log = addLog, .pilotID = [this] { return status_->pilotID(); }});
    panorama_ = std::make_unique<PanoramaModel>(
        queue, *prefs_,
        PanoramaModel::Hooks{.log = addLog,
                             .background = background,
                             .offloadsBusy = [this] { return offloadsBusy(); },
                             .setsOnCards = [this] { return lanes_->panoSetsOnCards(); },
                             .openPanel = [this] { window_->openPanel(false); },
                             .closePanel = [this] { window_->closePanel(); },
                             .cloudSynced = [this](const std::string& path) { return storage_->cloudSynced(path); }});
    stabilize_ = std::make_unique<StabilizeModel>(
        queue, *prefs_,
        StabilizeModel::Hooks{.log = addLog,
                              .background = background,
                              .offloadsBusy = [this] { return offloadsBusy(); },
                              .openPanel = [this] { window_->openPanel(true); },
                              .closePanel =
                                  [this] {
                                      // Panoramas and stabilising share the window's one tray
                                      // panel; without this test, a close asked for by stabilising
                                      // could take down the panoramas.
                                      if (window_->stabilizePanel()) window_->closePanel();
                                  }});
    sheets_ = std::make_unique<SheetsModel>(
        queue, SheetsModel::Models{*prefs_, *window_, *status_, *registry_, *storage_},
        SheetsModel::Hooks{.log = addLog, .retryVolume = [this](const std::string& mount, const std::string& card) {
                               if (!controller_) return;
                               // A folder card goes on under its card name.
                               const bool folder = hooks_.isFolderCard && hooks_.isFolderCard(card);
                               // A card that is not a folder card passes no name, so the
                               // controller gets the mount alone.
                               controller_->retryVolume(mount, folder ? std::optional<std::string>(card) : std::nullopt);
                           }});
    folderCards_ = std::make_unique<FolderCardsModel>(
        paths_, *storage_, *sheets_, *window_,
        FolderCardsModel::Hooks{.log = addLog, .start = [this](const std::string& folder, const std::string& name) {
                                    if (controller_) controller_->startFolderCard(folder, name);
                                }});
    pilot_ = std::make_unique<PilotIDModel>(queue, *status_, *prefs_, background);
    handOffs_ = std::make_unique<HandOffsModel>(
        queue, HandOffsModel::Models{*prefs_, *panorama_, *stabilize_, *sheets_}, HandOffsModel::Hooks{.log = addLog});
    // Made after the models it fills, as it takes them by reference.
    demo_ = std::make_unique<DemoModel>(
        queue,
        DemoModel::Models{*window_, *lanes_, *status_, *log_, *stabilize_, *storage_, *settings_, *sheets_, *handOffs_},
        [this](const std::shared_ptr<DialogRequest>& request) { present(request); });
}

AppModel::~AppModel() {
    // Set before the queues stop, so that a job handed over while they wind down is dropped rather
    // than starting the background worker again.
    ending_ = true;
    // Both queues stop while every model still exists. The members then go in reverse order of
    // declaration, so a late callback could otherwise reach a model already destroyed, such as the
    // sheets or the hand-offs.
    panorama_->stop();
    stabilize_->stop();
}

void AppModel::useBackground(BackgroundWork::Runner background) {
    background_ = std::move(background);
    backgroundWork_.reset();  // made again, over the runner, at the next job
}

void AppModel::useCardHealthDB(std::shared_ptr<CardHealthDB> db, const std::vector<std::string>& arguments) {
    // The old model refers to the old database, so it goes before the pointer is replaced, which
    // may free that database. A null `db` leaves no card-health model, and cardHealth() then
    // returns null.
    cardHealth_.reset();
    cardDB_ = std::move(db);
    if (cardDB_)
        cardHealth_ = std::make_unique<CardHealthModel>(*cardDB_, queue_, CardHealthModel::initialFilter(arguments));
}

// With an empty runner the worker gets a thread of its own, so useBackground() with an empty
// runner goes back to that.
BackgroundWork& AppModel::backgroundWork() {
    if (!backgroundWork_)
        backgroundWork_ = background_ ? std::make_unique<BackgroundWork>(queue_, background_)
                                      : std::make_unique<BackgroundWork>(queue_, "app-background");
    return *backgroundWork_;
}

void AppModel::runInBackground(std::function<void()> task) {
    if (ending_) return;  // a feature model's job handed over while the model goes
    // The task is not given the stop token, so once running it goes on to its end; a long one
    // holds up the destructor for that time.
    backgroundWork().run([task = std::move(task)](std::stop_token) { task(); });
}

int AppModel::offloadsBusy() const {
    // The main thread changes the count as runs start and finish, while other threads may be
    // reading it.
    std::lock_guard<std::mutex> guard(busyLock_);
    return offloadsBusy_;
}

void AppModel::log(const std::string& text, const std::string& tag) { log_->add(text, tag); }

// `before` must be taken before the lanes change, as the finished-run handler does. If it was {3,
// 5} and the signature is now {3}, the hook runs; if it is {3, 5} again, nothing is laid out.
void AppModel::applyLayoutIfChanged(const std::vector<int>& before) {
    if (lanes_->layoutSignature() != before && hooks_.applyLayout) hooks_.applyLayout();
}

std::string AppModel::destinationLabel() const { return hooks_.destinationLabel ? hooks_.destinationLabel() : ""; }

// ---- questions -----------------------------------------------------------

void AppModel::present(const std::shared_ptr<DialogRequest>& request) {
    // While closing, the request is completed at once with an empty answer, so whoever asked is
    // not left waiting on a window that is going away.
    if (window_->closing()) {
        request->complete({});
        return;
    }
    window_->showWindow();
    lanes_->ask(request);
    if (sandboxed_ || !hooks_.speak) return;
    // The lanes decide whether a question is worth speaking: no value means silence, else the pair
    // holds the text and its key. It is spoken as not urgent.
    if (const auto attention = lanes_->attention(*request)) hooks_.speak(attention->first, false, attention->second);
}

void AppModel::dismiss(const std::shared_ptr<DialogRequest>& request) {
    lanes_->dismiss(request);
    // An open question keeps updateGateOpen() false, and this may have been the last thing holding
    // an update back.
    if (hooks_.releaseIfIdle) hooks_.releaseIfIdle();
}

std::uint64_t AppModel::graceStarted(double seconds) {
    // This also calls off a pending auto-hide: one armed 4 s ago would otherwise fall due 6 s into
    // the countdown.
    window_->showWindow();
    return lanes_->startGrace(seconds);
}

bool AppModel::updateGateOpen() const {
    // Counting runs alone is not enough: between one run's end and the start of a waiting card, no
    // run is active but one card is pending, and the gate must stay shut. Before a controller is
    // set, or after it is cleared, no card counts as pending.
    return status_->activeRuns() < 1 && (!controller_ || controller_->pendingCount() < 1) && lanes_->questions().empty();
}

}  // namespace ferrow
