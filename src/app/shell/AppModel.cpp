/*
 * Makes the feature models work as one application: it wires them to the log, the status line and
 * the background work through callbacks, and takes the steps that touch several of them, such as
 * showing the window before a sheet or question goes up. The search for the pilot ID leaves the
 * main thread and comes back as a continuation that sets the status and stores the pin.
 */
#include "app/shell/AppModel.hpp"

#include <algorithm>
#include <filesystem>

#include "app/mainwindow/MainLayout.hpp"
#include "engine/records/CardSession.hpp"

namespace ferrow {

// Members are built in declaration order, so hooks_ is filled before the feature models. The
// storage callbacks are taken from hooks_ because the parameter has been moved from by then.
AppModel::AppModel(MainQueue& queue, bool sandboxed, Hooks hooks)
    : queue_(queue), sandboxed_(sandboxed), hooks_(std::move(hooks)), status_(queue),
      lanes_(queue, {.layoutChanged =
                         [this] {
                             if (hooks_.applyLayout) hooks_.applyLayout();
                         },
                     .destinationLabel = [this] { return destinationLabel(); },
                     .folderKind = [this](const std::string& card) { return folderKind(card); }}),
      log_([this](const LogLine& line) {
          if (hooks_.logged) hooks_.logged(line);
      }),
      settings_(prefs_, {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); }}),
      storage_(queue, paths_, prefs_,
               {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); },
                .notice = [this](const std::optional<std::string>& text) { status_.setPilotNotice(text); },
                .probeWritable = [](const std::string& folder) { return probeWritable(folder); },
                .chooseStorageFolder = hooks_.chooseStorageFolder,
                .setStorageArea = hooks_.setStorageArea,
                .effectiveStagingRoot = hooks_.effectiveStagingRoot}),
      registry_(queue, paths_, prefs_,
                {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); },
                 .pilotID = [this] { return status_.pilotID(); }}),
      panorama_(queue, prefs_,
                {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); },
                 .background = [this](std::function<void()> task) { runInBackground(std::move(task)); },
                 .offloadsBusy = [this] { return offloadsBusy(); },
                 .setsOnCards = [this] { return lanes_.panoSetsOnCards(); },
                 .openPanel = [this] { openPanel(false); },
                 .closePanel = [this] { closePanel(); },
                 .cloudSynced = [this](const std::string& path) { return storage_.cloudSynced(path); }}),
      stabilize_(queue, prefs_,
                 {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); },
                  .background = [this](std::function<void()> task) { runInBackground(std::move(task)); },
                  .offloadsBusy = [this] { return offloadsBusy(); },
                  .openPanel = [this] { openPanel(true); },
                  .closePanel =
                      [this] {
                          // Closes the panel only in stabilising mode, so a panel showing
                          // panoramas stays open.
                          if (window_.stabilizePanel()) closePanel();
                      }}) {}

void AppModel::resolvePilotID(const std::optional<std::string>& pinned) {
    status_.setPilotID(pinned && !pinned->empty() ? *pinned : "unknown");
}

void AppModel::resolvePilotID(const PilotID::Environment& env, const std::function<std::optional<PilotNode>()>& nodes) {
    // Read before the work leaves the main thread. The worker uses copies of the pin and the
    // support folder; the model itself is touched only in the continuation, which is dropped if
    // the model is gone.
    const std::optional<std::string> pin = prefs_.load().getString("pilot_id_pin");
    inBackground([this, pin, env, nodes, support = paths_.support]() -> std::function<void()> {
        std::optional<PilotIdentity> identity = PilotID::resolve(pin, env, nodes);
        // A machine that already offloaded under the older rule keeps its ID,
        // so its ledgers and records stay its own.
        std::error_code ec;
        // With the error code, a folder that cannot be examined gives false instead of throwing,
        // and counts as not offloaded before.
        const bool offloaded = !support.empty() && std::filesystem::exists(support / "transfer-ledger.json", ec);
        return [this, pin, identity = std::move(identity), offloaded] { pilotResolved(pin, identity, offloaded); };
    });
}

void AppModel::pilotResolved(const std::optional<std::string>& pin, const std::optional<PilotIdentity>& identity,
                             bool offloadedBefore) {
    if (!identity) {
        status_.setPilotID("unknown");
        status_.setPilotNotice("No network interface found — PILOT_ID unavailable.");
        return;
    }
    std::string id = identity->id;
    // Without a pin the ID is chosen here and stored, so later starts find it pinned. Say the
    // identity is B and its older form A: with a ledger present A is kept, announced and pinned;
    // without one B is pinned with no notice.
    if (!pin) {
        if (identity->differsFromLegacy() && offloadedBefore) {
            id = *identity->legacyID;
            status_.setPilotNotice("PILOT_ID kept as " + id +
                                   " (this computer already offloaded with it); en0-first rule would give " + identity->id +
                                   ".");
        }
        savePrefs([&id](JSONObject& p) { p.set("pilot_id_pin", id); });
    }
    status_.setPilotID(id);
}

std::string AppModel::awaitPilotIDForRuns(std::chrono::milliseconds limit) const {
    // Blocks until the ID is resolved or the limit passes; after a timeout the placeholder may
    // come back, and must not reach a record.
    const std::string id = status_.pilotIDResolved(limit);
    return id == StatusModel::unresolvedPilotID ? "unknown" : id;
}

std::string AppModel::pilotIDForRuns() const {
    const std::string id = status_.pilotID();
    // Before start-up has resolved it the status panel shows a dash; a run
    // records "unknown".
    return id == StatusModel::unresolvedPilotID ? "unknown" : id;
}

int AppModel::offloadsBusy() const {
    std::lock_guard<std::mutex> guard(busyLock_);
    return offloadsBusy_;
}

void AppModel::addLog(const std::string& text, const std::string& tag) {
    log_.add(text, tag);
}

void AppModel::showWindow() {
    window_.shown();  // a pending hide no longer applies
    // The shell's hook wins over the window control; with neither, just the window model's state
    // changes.
    if (hooks_.showWindow) hooks_.showWindow();
    else if (windowControl_) windowControl_->showMainWindow();
}

void AppModel::hideWindow() {
    if (!window_.hide()) return;  // pinned
    if (hooks_.hideWindow) hooks_.hideWindow();
    else if (windowControl_) windowControl_->hideMainWindow();
}

void AppModel::scheduleHide() {
    // This number is handed back when the delay ends, so a window shown at second 4 is not hidden
    // at second 10 by the older request.
    const int armed = window_.armHide();
    queue_.after(hideDelaySec, [this, armed] {
        // Judged when it falls due: a run or an open panel keeps the window up.
        if (window_.hideStillDue(armed) && status_.activeRuns() == 0) hideWindow();
    });
}

// ---- app-level sheets ----------------------------------------------------

void AppModel::present(const FirstRunDialog& dialog, std::function<void()> then) {
    // Showing first also cancels a hide armed when the previous sheet closed.
    showWindow();
    sheets_.present(dialog, std::move(then));
}

void AppModel::closeFirstRun() {
    auto done = sheets_.close();
    // Armed before the completion runs: if that opens the next sheet, its showWindow() cancels
    // this hide. In the other order the hide would be armed with the new sheet up.
    scheduleHide();
    if (done) done();
}

void AppModel::finishDestination(const std::optional<std::string>& flag) {
    // Stored before the sheet closes, so a completion that reads the preferences finds the flag
    // set.
    if (flag) savePrefs([&](JSONObject& object) { object.set(*flag, JSONValue(true)); });
    closeFirstRun();
}

// ---- lanes ---------------------------------------------------------------

void AppModel::applyLayoutIfChanged(const std::vector<int>& before) {
    if (lanes_.layoutSignature() != before && hooks_.applyLayout) hooks_.applyLayout();
}

void AppModel::setLane(const LaneState& value) {
    if (!lanes_.setCurrent(value) && window_.demo()) lanes_.replaceAll({value});
}

// One lane gets its full block. With more, the block is capped by the screen but the cap never
// falls below 190: a height of 1080 gives 1050 - 470 = 580, or 330 with the log tray open. An
// unknown screen counts as 870, so an open tray leaves 150, raised to 190.
double AppModel::passesHeight() const {
    std::vector<int> steps;
    for (const LaneState& l : lanes_.all()) steps.push_back(std::max(l.step, 1));
    const double block = MainLayout::passesBlock(ProgressStyle::minimal, steps);
    if (lanes_.size() < 2) return block;
    const std::optional<double> screenHeight = window_.screenHeight();
    const double screen = screenHeight ? *screenHeight - 30 : 870;
    const double available = screen - (window_.logTrayOpen() ? 720 : 470);
    return std::min(block, std::max(available, 190.0));
}

std::string AppModel::destinationName() const {
    const std::string label = destinationLabel();
    return label.empty() ? "your destination" : label;
}

void AppModel::setLogTray(bool open) {
    window_.setLogTray(open);
    savePrefs([open](JSONObject& p) { p.set("log_tray_open", JSONValue(open)); });
    // Both layouts come after the new state is set; unlike in showWindow(), the hook does not
    // replace the window control.
    if (hooks_.applyLayout) hooks_.applyLayout();
    if (windowControl_) windowControl_->applyLayout(false);
}

std::string AppModel::destinationLabel() const { return hooks_.destinationLabel ? hooks_.destinationLabel() : ""; }

// ---- questions -----------------------------------------------------------

void AppModel::present(const std::shared_ptr<DialogRequest>& request) {
    if (window_.closing()) {
        // Completed at once with an empty answer rather than shown, since a closing window can no
        // longer collect one.
        request->complete({});
        return;
    }
    showWindow();
    lanes_.ask(request);
    // The question is already up at this point; a sandboxed run or a shell without a voice just
    // leaves it unspoken.
    if (sandboxed_ || !hooks_.speak) return;
    if (const auto attention = lanes_.attention(*request)) hooks_.speak(attention->first, false, attention->second);
}

void AppModel::dismiss(const std::shared_ptr<DialogRequest>& request) {
    lanes_.dismiss(request);
    // Called after the question is removed, since an open one keeps updateGateOpen() false.
    if (hooks_.releaseIfIdle) hooks_.releaseIfIdle();
}

LanesModel::GraceId AppModel::graceStarted(double seconds) {
    showWindow();
    return lanes_.startGrace(seconds);
}

bool AppModel::updateGateOpen() const {
    // A missing controller counts as no card waiting; one open question is enough to hold an
    // update back.
    return status_.activeRuns() < 1 && (!controller_ || controller_->pendingCount() < 1) && lanes_.questions().empty();
}

}  // namespace ferrow
