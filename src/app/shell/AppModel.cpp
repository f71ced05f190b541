#include "app/shell/AppModel.hpp"

#include <algorithm>
#include <filesystem>

#include "app/mainwindow/MainLayout.hpp"
#include "cards/CardPreview.hpp"
#include "cards/DroneIcon.hpp"
#include "engine/records/CardSession.hpp"
#include "platform/ActiveLanes.hpp"

namespace ferrow {

AppModel::AppModel(MainQueue& queue, bool sandboxed, Hooks hooks)
    : laneNumbers(&ActiveLanes::shared()), queue_(queue), sandboxed_(sandboxed), hooks_(std::move(hooks)),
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
    const std::optional<std::string> pin = loadPrefs().getString("pilot_id_pin");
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
        if (identity->differsFromLegacy() && !paths.support.empty() &&
            std::filesystem::exists(paths.support / "transfer-ledger.json", ec)) {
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
    log.push_back({text, tag});
    if (hooks_.logged) hooks_.logged(log.back());
    if (log.size() > logLimit) log.erase(log.begin(), log.begin() + logTrimLines);
}

void AppModel::showWindow() {
    ++hideGeneration_;  // a pending hide no longer applies
    windowVisible = true;
    if (hooks_.showWindow) hooks_.showWindow();
    else if (windowControl) windowControl->showMainWindow();
}

void AppModel::hideWindow() {
    if (windowPinned) return;
    windowVisible = false;
    if (hooks_.hideWindow) hooks_.hideWindow();
    else if (windowControl) windowControl->hideMainWindow();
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
    firstRunDone_ = std::move(then);
    firstRunDialog = dialog;
    ++firstRunPresented;
}

void AppModel::closeFirstRun() {
    auto done = std::move(firstRunDone_);
    firstRunDone_ = nullptr;
    firstRunDialog.reset();
    scheduleHide();
    if (done) done();
}

void AppModel::finishDestination(const std::optional<std::string>& flag) {
    if (flag) (void)prefsStore().update([&](JSONObject& object) { object.set(*flag, JSONValue(true)); });
    closeFirstRun();
}

// ---- lanes ---------------------------------------------------------------

int AppModel::laneIndex(const std::string& key) const {
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (lanes[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

LaneState& AppModel::startLane(const std::string& key, const std::string& name) {
    LaneState fresh;
    fresh.key = key;
    fresh.cardName = name;
    fresh.number = laneNumbers->claim(key);
    if (const int i = laneIndex(key); i >= 0) {
        lanes[i] = std::move(fresh);
        return lanes[i];
    }
    std::erase_if(lanes, [](const LaneState& l) { return l.finished; });
    while (lanes.size() >= static_cast<std::size_t>(HUD::maxLanes)) lanes.erase(lanes.begin());
    lanes.push_back(std::move(fresh));
    if (lanes.size() >= 2) shrinkPreviews();
    return lanes[laneIndex(key)];
}

void AppModel::markLaneFinished(const std::string& key) {
    const int i = laneIndex(key);
    if (i < 0) return;
    lanes[i].finished = true;
    lanes[i].finishedAt = queue_.now();
    lanes[i].inventory.reset();
    queue_.after(pruneDelaySec, [this] { pruneFinishedLanes(); });
}

void AppModel::pruneFinishedLanes() {
    const auto before = layoutSignature();
    std::erase_if(lanes, [](const LaneState& l) { return l.finished; });
    applyLayoutIfChanged(before);
}

void AppModel::removeLane(const std::string& key) {
    std::erase_if(lanes, [&](const LaneState& l) { return l.key == key; });
}

std::vector<int> AppModel::layoutSignature() const {
    std::vector<int> signature;
    for (const LaneState& l : lanes) signature.push_back(l.finished ? -1 : std::max(l.step, 1));
    return signature;
}

void AppModel::applyLayoutIfChanged(const std::vector<int>& before) {
    if (layoutSignature() != before && hooks_.applyLayout) hooks_.applyLayout();
}

int AppModel::leadIndex() const {
    if (lanes.empty()) return -1;
    for (std::size_t i = 0; i < lanes.size(); ++i)
        if (!lanes[i].finished) return static_cast<int>(i);
    return 0;
}

LaneState& AppModel::lane() {
    if (!focus_) {
        if (const int lead = leadIndex(); lead >= 0) return lanes[lead];
    } else if (*focus_ >= 0 && *focus_ < static_cast<int>(lanes.size())) {
        return lanes[*focus_];
    } else if (*focus_ == -1) {
        return scratch_;
    }
    dropped_ = LaneState();
    return dropped_;
}

LaneState AppModel::currentLane() const {
    if (const int lead = leadIndex(); lead >= 0) return lanes[lead];
    return LaneState();
}

void AppModel::setLane(const LaneState& value) {
    const bool selected = !focus_ ? !lanes.empty() : (*focus_ >= 0 && *focus_ < static_cast<int>(lanes.size()));
    if (selected || focus_ == -1) lane() = value;
    else if (isDemo) lanes = {value};
}

std::optional<LaneState> AppModel::inventoryLane() const {
    for (const LaneState& l : lanes)
        if (!l.finished && l.inventory) return l;
    return std::nullopt;
}

double AppModel::passesHeight() const {
    std::vector<int> steps;
    for (const LaneState& l : lanes) steps.push_back(std::max(l.step, 1));
    const double block = MainLayout::passesBlock(progressStyle, steps);
    if (lanes.size() < 2) return block;
    const double screen = screenHeight ? *screenHeight - 30 : 870;
    const double available = screen - (logTrayOpen ? 720 : 470);
    return std::min(block, std::max(available, 190.0));
}

std::optional<AppModel::LeadDrone> AppModel::leadDrone() const {
    const int lead = leadIndex();
    if (lead < 0) return std::nullopt;
    const LaneState& l = lanes[lead];
    const auto family = DroneIcon::family(l.droneShortcode, l.droneModel, l.droneRole);
    if (!family) return std::nullopt;
    std::string name(title(*family));
    if (!l.droneModel.empty()) name += " — " + l.droneModel;
    return LeadDrone{*family, name};
}

std::vector<DroneFamily> AppModel::otherDrones() const {
    std::vector<DroneFamily> families;
    if (lanes.size() < 2) return families;
    const int lead = leadIndex();
    for (std::size_t i = 0; i < lanes.size() && families.size() < 3; ++i) {
        const LaneState& l = lanes[i];
        if (l.finished || static_cast<int>(i) == lead) continue;
        if (const auto family = DroneIcon::family(l.droneShortcode, l.droneModel, l.droneRole)) families.push_back(*family);
    }
    return families;
}

std::vector<HUD::DotColor> AppModel::laneDotColors() const {
    std::vector<std::optional<int>> steps;
    for (const LaneState& l : lanes) steps.push_back(l.finished ? std::nullopt : std::optional<int>(l.step));
    return HUD::laneDotColors(steps);
}

std::vector<bool> AppModel::laneDotPulsing() const {
    const auto colors = laneDotColors();
    std::vector<bool> pulsing;
    for (std::size_t i = 0; i < colors.size(); ++i)
        pulsing.push_back(i < lanes.size() && !lanes[i].finished && lanes[i].step == 2 &&
                          colors[i] == HUD::DotColor::green);
    return pulsing;
}

std::optional<int> AppModel::laneNumber(int index) const {
    if (index < 0 || index >= static_cast<int>(lanes.size()) || lanes[index].finished) return std::nullopt;
    return lanes[index].number;
}

std::optional<std::string> AppModel::laneName(int index) const {
    if (index < 0 || index >= static_cast<int>(lanes.size()) || lanes[index].finished) return std::nullopt;
    return lanes[index].cardName;
}

std::string AppModel::quarterPath(const std::string& previewPath) {
    if (previewPath.ends_with(".jpg")) return previewPath.substr(0, previewPath.size() - 4) + "-q.jpg";
    return previewPath + "-q.jpg";
}

void AppModel::shrinkPreviews() {
    std::erase_if(reducers_, [](const Reducer& r) { return r.done->load(); });
    if (previewTool.empty()) previewTool = CardPreview::Tools::locate().ffmpeg;
    for (const LaneState& l : lanes) {
        if (l.previewPath.empty() || !l.previewQuarter.empty()) continue;
        auto done = std::make_shared<std::atomic<bool>>(false);
        reducers_.push_back({done, std::jthread([this, done, tool = previewTool, key = l.key, path = l.previewPath] {
                                 const std::string out = quarterPath(path);
                                 if (CardPreview::shrink(tool, path, out, quarterPixels, quarterTimeoutSec)) {
                                     queue_.post([this, key, path, out] {
                                         const int i = laneIndex(key);
                                         if (i >= 0 && lanes[i].previewPath == path) lanes[i].previewQuarter = out;
                                     });
                                 }
                                 done->store(true);
                             })});
    }
}

std::vector<PanoramaQueue::ExportState> AppModel::viewedExports() const {
    std::vector<PanoramaQueue::ExportState> found;
    if (!panoViewing) return found;
    std::string path = panoViewing->setPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string set = std::filesystem::path(path).filename().string();
    for (const auto& e : panoExports)
        if (e.set == set && e.projection == panoViewing->projection) found.push_back(e);
    return found;
}

std::string AppModel::destinationName() const {
    const std::string label = destinationLabel();
    return label.empty() ? "your destination" : label;
}

void AppModel::setLogTray(bool open) {
    logTrayOpen = open;
    savePrefs([open](JSONObject& p) { p.set("log_tray_open", JSONValue(open)); });
    if (hooks_.applyLayout) hooks_.applyLayout();
    if (windowControl) windowControl->applyLayout(false);
}

std::string AppModel::destinationLabel() const { return hooks_.destinationLabel ? hooks_.destinationLabel() : ""; }

// ---- questions -----------------------------------------------------------

void AppModel::present(const std::shared_ptr<DialogRequest>& request) {
    if (closing) {
        request->complete({});
        return;
    }
    showWindow();
    runDialogs.push_back(request);
    if (runDialogs.size() == 1) startCountdown(request);
    if (lanes.size() < 2) return;
    const int i = laneIndex(request->laneKey);
    if (i < 0 || sandboxed_ || !hooks_.speak) return;
    const LaneState& l = lanes[i];
    hooks_.speak("Lane " + std::to_string(l.number) + ", " + l.cardName + ", needs your attention.", false,
                 "dialog" + std::to_string(l.number));
}

void AppModel::startCountdown(const std::shared_ptr<DialogRequest>& request) {
    const bool first = !request->shownAt();
    request->markShown();
    if (!first || !answerOnCountdown) return;
    std::weak_ptr<DialogRequest> weak = request;
    queue_.after(countdownSeconds.value_or(request->timeout), [weak] {
        if (auto r = weak.lock()) r->complete({});
    });
}

void AppModel::dismiss(const std::shared_ptr<DialogRequest>& request) {
    std::erase_if(runDialogs, [&](const auto& r) { return r->id == request->id; });
    if (!runDialogs.empty()) startCountdown(runDialogs.front());
    if (hooks_.releaseIfIdle) hooks_.releaseIfIdle();
}

void AppModel::graceStarted(double seconds) {
    showWindow();
    graceDeadline = queue_.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(seconds));
    graceTotal = seconds;
}

bool AppModel::updateGateOpen() const {
    return activeRuns < 1 && (!controller || controller->pendingCount() < 1) && runDialogs.empty();
}

}  // namespace ferrow
