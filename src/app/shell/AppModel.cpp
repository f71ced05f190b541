#include "app/shell/AppModel.hpp"

#include <algorithm>

#include "engine/records/CardSession.hpp"

namespace ferrow {

AppModel::AppModel(MainQueue& queue, bool sandboxed, Hooks hooks)
    : queue_(queue), sandboxed_(sandboxed), hooks_(std::move(hooks)), statusSince_(queue.now()) {}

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

std::string AppModel::sourceNoun() const {
    const std::string& kind = focus_ >= 0 && focus_ < static_cast<int>(lanes.size()) ? lanes[focus_].sourceKind
                              : lanes.empty()                                        ? scratch_.sourceKind
                                                                                     : lanes.front().sourceKind;
    if (kind == "Card") return "card";
    if (kind == "Folder") return "folder";
    if (kind == "Drone Storage") return "drone storage";
    return "iCloud";
}

void AppModel::resolvePilotID(const std::optional<std::string>& pinned) {
    pilotID = pinned && !pinned->empty() ? *pinned : "unknown";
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
}

void AppModel::closeFirstRun() {
    auto done = std::move(firstRunDone_);
    firstRunDone_ = nullptr;
    firstRunDialog.reset();
    scheduleHide();
    if (done) done();
}

// ---- lanes ---------------------------------------------------------------

int AppModel::laneIndex(const std::string& key) const {
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (lanes[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

LaneState& AppModel::startLane(const std::string& key, const std::string& name) {
    if (const int i = laneIndex(key); i >= 0) {
        lanes[i].finished = false;
        lanes[i].finishedAt.reset();
        return lanes[i];
    }
    // The lowest number no lane uses.
    int number = 1;
    while (std::any_of(lanes.begin(), lanes.end(), [&](const LaneState& l) { return l.number == number; })) ++number;
    LaneState lane;
    lane.key = key;
    lane.number = number;
    lane.cardName = name;
    lanes.push_back(std::move(lane));
    return lanes.back();
}

void AppModel::markLaneFinished(const std::string& key) {
    const int i = laneIndex(key);
    if (i < 0) return;
    lanes[i].finished = true;
    lanes[i].finishedAt = queue_.now();
    queue_.after(pruneDelaySec, [this] { pruneFinishedLanes(); });
}

void AppModel::pruneFinishedLanes() {
    const auto before = layoutSignature();
    const auto now = queue_.now();
    const auto age = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(pruneDelaySec));
    std::erase_if(lanes, [&](const LaneState& l) { return l.finished && l.finishedAt && *l.finishedAt + age <= now; });
    applyLayoutIfChanged(before);
}

void AppModel::removeLane(const std::string& key) {
    if (const int i = laneIndex(key); i >= 0) lanes.erase(lanes.begin() + i);
}

std::vector<int> AppModel::layoutSignature() const {
    std::vector<int> signature;
    for (const LaneState& l : lanes) signature.push_back(l.step);
    return signature;
}

void AppModel::applyLayoutIfChanged(const std::vector<int>& before) {
    if (layoutSignature() != before && hooks_.applyLayout) hooks_.applyLayout();
}

LaneState& AppModel::lane() {
    if (focus_ >= 0 && focus_ < static_cast<int>(lanes.size())) return lanes[focus_];
    return scratch_;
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
