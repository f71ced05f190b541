#include "app/shell/AppModel.hpp"

#include <algorithm>
#include <filesystem>

#include "app/mainwindow/MainLayout.hpp"
#include "engine/records/CardSession.hpp"

namespace ferrow {

AppModel::AppModel(MainQueue& queue, bool sandboxed, Hooks hooks)
    : queue_(queue), sandboxed_(sandboxed), hooks_(std::move(hooks)),
      lanes_(queue, {.layoutChanged =
                         [this] {
                             if (hooks_.applyLayout) hooks_.applyLayout();
                         },
                     .destinationLabel = [this] { return destinationLabel(); }}),
      log_([this](const LogLine& line) {
          if (hooks_.logged) hooks_.logged(line);
      }),
      settings_(prefs_, {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); }}),
      storage_(queue, paths_, prefs_,
               {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); },
                .notice = [this](const std::optional<std::string>& text) { pilotNotice = text; },
                .probeWritable = [this](const std::string& folder) { return probeWritable(folder); },
                .chooseStorageFolder = hooks_.chooseStorageFolder,
                .setStorageArea = hooks_.setStorageArea,
                .effectiveStagingRoot = hooks_.effectiveStagingRoot}),
      registry_(queue, paths_, prefs_,
                {.log = [this](const std::string& text, const std::string& tag) { addLog(text, tag); },
                 .pilotID = [this] { return pilotID; }}),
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
                          if (stabilizePanel) closePanel();
                      }}),
      statusSince_(queue.now()) {}

namespace {
// The text without its numbers: a countdown or a percentage ticking inside
// the same sentence does not change what the status says.
std::string withoutNumbers(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c < '0' || c > '9') out += c;
    }
    return out;
}
}  // namespace

void AppModel::setStatus(const std::string& text) {
    if (text == status_) return;
    const bool sameMeaning = withoutNumbers(text) == withoutNumbers(status_);
    status_ = text;
    if (!sameMeaning) statusSince_ = queue_.now();
}

void AppModel::resolvePilotID(const std::optional<std::string>& pinned) {
    pilotID = pinned && !pinned->empty() ? *pinned : "unknown";
    std::lock_guard<std::mutex> guard(runContextLock_);
    runPilotID_ = pilotID;
}

void AppModel::resolvePilotID(const PilotID::Environment& env, const std::function<std::optional<PilotNode>()>& nodes) {
    const std::optional<std::string> pin = prefs_.load().getString("pilot_id_pin");
    const std::optional<PilotIdentity> identity = PilotID::resolve(pin, env, nodes);
    if (!identity) {
        pilotID = "unknown";
        pilotNotice = "No network interface found — PILOT_ID unavailable.";
        return;
    }
    std::string id = identity->id;
    if (!pin) {
        std::error_code ec;
        // A machine that already offloaded under the older rule keeps its ID,
        // so its ledgers and records stay its own.
        if (identity->differsFromLegacy() && !paths_.support.empty() &&
            std::filesystem::exists(paths_.support / "transfer-ledger.json", ec)) {
            id = *identity->legacyID;
            pilotNotice = "PILOT_ID kept as " + id + " (this computer already offloaded with it); en0-first rule would give " +
                          identity->id + ".";
        }
        savePrefs([&id](JSONObject& p) { p.set("pilot_id_pin", id); });
    }
    pilotID = id;
    std::lock_guard<std::mutex> guard(runContextLock_);
    runPilotID_ = pilotID;
}

std::string AppModel::pilotIDForRuns() const {
    std::lock_guard<std::mutex> guard(runContextLock_);
    return runPilotID_;
}

int AppModel::offloadsBusy() const {
    std::lock_guard<std::mutex> guard(busyLock_);
    return offloadsBusy_;
}

void AppModel::addLog(const std::string& text, const std::string& tag) {
    log_.add(text, tag);
}

void AppModel::showWindow() {
    ++hideGeneration_;  // a pending hide no longer applies
    windowVisible = true;
    if (hooks_.showWindow) hooks_.showWindow();
    else if (windowControl_) windowControl_->showMainWindow();
}

void AppModel::hideWindow() {
    if (windowPinned) return;
    windowVisible = false;
    if (hooks_.hideWindow) hooks_.hideWindow();
    else if (windowControl_) windowControl_->hideMainWindow();
}

void AppModel::scheduleHide() {
    const int generation = ++hideGeneration_;
    queue_.after(hideDelaySec, [this, generation] {
        // Judged when it falls due: a run or an open panel keeps the window up.
        if (generation == hideGeneration_ && activeRuns == 0 && !panelOpen) hideWindow();
    });
}

// ---- app-level sheets ----------------------------------------------------

void AppModel::present(const FirstRunDialog& dialog, std::function<void()> then) {
    showWindow();
    sheets_.present(dialog, std::move(then));
}

void AppModel::closeFirstRun() {
    auto done = sheets_.close();
    scheduleHide();
    if (done) done();
}

void AppModel::finishDestination(const std::optional<std::string>& flag) {
    if (flag) savePrefs([&](JSONObject& object) { object.set(*flag, JSONValue(true)); });
    closeFirstRun();
}

// ---- lanes ---------------------------------------------------------------

void AppModel::applyLayoutIfChanged(const std::vector<int>& before) {
    if (lanes_.layoutSignature() != before && hooks_.applyLayout) hooks_.applyLayout();
}

void AppModel::setLane(const LaneState& value) {
    if (!lanes_.setCurrent(value) && isDemo) lanes_.replaceAll({value});
}

double AppModel::passesHeight() const {
    std::vector<int> steps;
    for (const LaneState& l : lanes_.all()) steps.push_back(std::max(l.step, 1));
    const double block = MainLayout::passesBlock(progressStyle, steps);
    if (lanes_.size() < 2) return block;
    const double screen = screenHeight ? *screenHeight - 30 : 870;
    const double available = screen - (logTrayOpen ? 720 : 470);
    return std::min(block, std::max(available, 190.0));
}

std::string AppModel::destinationName() const {
    const std::string label = destinationLabel();
    return label.empty() ? "your destination" : label;
}

void AppModel::setLogTray(bool open) {
    logTrayOpen = open;
    savePrefs([open](JSONObject& p) { p.set("log_tray_open", JSONValue(open)); });
    if (hooks_.applyLayout) hooks_.applyLayout();
    if (windowControl_) windowControl_->applyLayout(false);
}

std::string AppModel::destinationLabel() const { return hooks_.destinationLabel ? hooks_.destinationLabel() : ""; }

// ---- questions -----------------------------------------------------------

void AppModel::present(const std::shared_ptr<DialogRequest>& request) {
    if (closing) {
        request->complete({});
        return;
    }
    showWindow();
    lanes_.ask(request);
    if (sandboxed_ || !hooks_.speak) return;
    if (const auto attention = lanes_.attention(*request)) hooks_.speak(attention->first, false, attention->second);
}

void AppModel::dismiss(const std::shared_ptr<DialogRequest>& request) {
    lanes_.dismiss(request);
    if (hooks_.releaseIfIdle) hooks_.releaseIfIdle();
}

void AppModel::graceStarted(double seconds) {
    showWindow();
    lanes_.startGrace(seconds);
}

bool AppModel::updateGateOpen() const {
    return activeRuns < 1 && (!controller_ || controller_->pendingCount() < 1) && lanes_.questions().empty();
}

}  // namespace ferrow
