// The model's side of stabilising: the queue's callbacks, the panel's status
// line, the opening and closing of the Stabilize panel, clips picked by the
// pilot, and the 360° files handed to the 360 studio.

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/shell/AppModel.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ToolSearch.hpp"
#include "postprocess/DJIStudio.hpp"
#include "postprocess/OutsideApp.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

// Searching backwards from position 0 can only match at the very start, so the rest of the line is
// never scanned.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Replaces the log, change and yield callbacks in the services passed in and keeps the rest. There
// must already be a queue, since the old one is stopped without a null check before the new one
// takes its place.
void AppModel::setUpGyroflow(GyroflowQueue::Services services) {
    auto post = mainWhileAlive();
    services.log = [this, post](const std::string& line) {
        post([this, line] {
            // The line's leading mark picks its tag: "✗ …" is logged as "fail", "✓ …" as "ok", and
            // a line with neither as "info".
            const std::string tag = startsWith(line, "✗") ? "fail" : startsWith(line, "✓") ? "ok" : "info";
            addLog(ClockText::prefix() + line, tag);
        });
    };
    services.onChange = [this, post] { post([this] { refreshGyroflow(); }); };
    std::weak_ptr<bool> alive = alive_;
    // The queue needs this answer at once, so it cannot be posted like the two callbacks above.
    // The weak pointer is tried first: once the model's flag is gone the answer is false and the
    // model is not asked.
    services.shouldYield = [this, alive] { return alive.lock() && offloadsBusy() > 0; };
    gyroflow->stop();
    gyroflow = std::make_shared<GyroflowQueue>(std::move(services));
    // A new queue knows nothing of the stored pause, so it is told before the refresh builds a
    // status line from the same flag.
    gyroflowPaused = prefs_.load().getBool("gyroflow_paused").value_or(false);
    gyroflow->setPaused(gyroflowPaused);
    refreshGyroflow();
}

// Rebuilds everything the panel shows from the queue's present state rather than adjusting it, so
// it can be called after any change, in any order. It may also close the panel.
void AppModel::refreshGyroflow() {
    const auto path = Gyroflow::locate(std::nullopt, OutsideApp::searchPath());
    gyroflowFound = path.has_value();
    // The version is asked for in the background, and only while it is unknown. Refreshes before
    // the answer arrives may each ask; the first answer is kept, as the check in the returned
    // function shows.
    if (path && !gyroflowVersion) {
        inBackground([this, binary = *path]() -> std::function<void()> {
            auto version = Gyroflow::version(binary);
            return [this, version] {
                if (version && !gyroflowVersion) gyroflowVersion = version;
            };
        });
    }
    const int pending = gyroflow->pending();
    const auto jobs = gyroflow->snapshot();
    // Only the argument's type matters: passing an empty Done counts the jobs whose phase
    // currently holds a Done, whatever is in it.
    const auto count = [&](auto phase) {
        return std::count_if(jobs.begin(), jobs.end(), [&](const GyroflowQueue::Job& j) {
            return std::holds_alternative<decltype(phase)>(j.phase);
        });
    };
    const auto done = count(GyroflowQueue::Done{});
    const auto failed = count(GyroflowQueue::Failed{});

    // The first case that fits wins, so a missing program hides a pause, and a pause hides a
    // running offload. With 3 clips pending during an offload the line says they wait for it; with
    // none pending, 5 done and 1 failed it reads "Idle — 5 done, 1 failed".
    std::string status;
    if (!gyroflowFound)
        status = "Gyroflow is not installed on this computer";
    else if (gyroflowPaused)
        status = pending == 0 ? "Paused" : "Paused — " + std::to_string(pending) + " clip(s) waiting";
    else if (pending == 0 && jobs.empty())
        status = "Idle";
    else if (pending == 0)
        status = "Idle — " + std::to_string(done) + " done" + (failed > 0 ? ", " + std::to_string(failed) + " failed" : "");
    else if (offloadsBusy() < 1)
        status = "Stabilizing — " + std::to_string(pending) + " clip(s) in line";
    else
        status = "Waiting for the offload to finish — " + std::to_string(pending) + " clip(s) in line";
    gyroflowStatus = status;

    // The panel closes by itself only when it was opened for stabilizing and has nothing left to
    // offer: no pending clip and no file waiting for the studio.
    if (stabilizePanel && pending == 0 && studioPending.empty() && panelOpen) closePanel();
}

void AppModel::openStabilizePanel() {
    // Only a stored false keeps the panel shut. A missing setting is an empty optional, which does
    // not equal false, so the panel opens by default.
    if (prefs_.load().getBool("gyroflow_panel") == false) return;
    if (panelOpen) return;
    stabilizePanel = true;
    panelOpen = true;
    panelShowsLog = false;
    // Must be noted before the next line opens the tray, or the earlier state would be lost.
    trayWasOpen = logTrayOpen;
    if (!logTrayOpen) setLogTray(true);
    showWindow();
}

std::vector<Gyroflow::Style> AppModel::gyroflowStyles() const { return gyroflowStyles(prefs_.load()); }

// Any value other than "both" or "rush", a missing one included, gives the smooth style, so the
// list is never empty because of an unknown setting.
std::vector<Gyroflow::Style> AppModel::gyroflowStyles(const JSONObject& prefs) {
    const auto style = prefs.getString("gyroflow_style");
    if (style == "both") return Gyroflow::styles();
    if (style == "rush") return {Gyroflow::rush()};
    return {Gyroflow::smooth()};
}

void AppModel::setGyroflowAuto(bool on) {
    savePrefs([on](JSONObject& o) { o.set("gyroflow_auto", on); });
    addLog("[" + ClockText::now() + "] Automatic stabilizing is " + (on ? "ON" : "OFF") + ".", "info");
}

// Turning this off closes a stabilizing panel at once; turning it on opens nothing until the next
// call that asks for the panel.
void AppModel::setGyroflowShowPanel(bool on) {
    savePrefs([on](JSONObject& o) { o.set("gyroflow_panel", on); });
    if (!on && stabilizePanel) closePanel();
}

void AppModel::setGyroflowStyle(const std::string& style) {
    savePrefs([&style](JSONObject& o) { o.set("gyroflow_style", style); });
}

void AppModel::setGyroflowPaused(bool paused) {
    savePrefs([paused](JSONObject& o) { o.set("gyroflow_paused", paused); });
    gyroflow->setPaused(paused);
    gyroflowPaused = paused;
    addLog("[" + ClockText::now() + "] Gyroflow stabilizing " +
               (paused ? "PAUSED — a render already running will finish" : "resumed") + ".",
           "info");
    refreshGyroflow();
}

// Works in two halves: folders are scanned and clips queued in the background, then the returned
// function writes the notice and refreshes the panel. Styles and queue are taken at the start, so
// a setting changed during a long scan does not affect this request.
void AppModel::stabilizeClips(const std::vector<std::string>& chosen) {
    if (chosen.empty()) return;
    const auto styles = gyroflowStyles();
    gyroflowNotice = "Looking for clips…";
    inBackground([this, chosen, styles, queue = gyroflow]() -> std::function<void()> {
        std::vector<fs::path> clips;
        for (const auto& item : chosen) {
            std::error_code ec;
            // The link itself is examined, not its target, so a link to a folder is not scanned
            // but passed on as a single item. So is a path whose status cannot be read.
            if (fs::is_directory(fs::symlink_status(item, ec))) {
                const auto found = GyroflowQueue::scan(item);
                clips.insert(clips.end(), found.begin(), found.end());
            } else {
                clips.emplace_back(item);
            }
        }
        const auto result = queue->enqueue(clips, styles, Gyroflow::Codec::hevc);
        return [this, result] {
            std::string notice = result.queued == 0
                                     ? "Nothing to stabilize."
                                     : "Queued " + std::to_string(result.queued) + " clip(s) for stabilizing.";
            // Clips left out are grouped by reason: two skipped for A and one for B become "2 A"
            // and "1 B", and sorting gives "1 B, 2 A". The sort compares text, so "10 A" would
            // come before "2 B".
            std::map<std::string, int> perReason;
            for (const auto& [name, why] : result.skipped) ++perReason[why];
            std::vector<std::string> items;
            for (const auto& [why, n] : perReason) items.push_back(std::to_string(n) + " " + why);
            std::sort(items.begin(), items.end());
            if (!items.empty()) {
                notice += " Left out: ";
                for (std::size_t i = 0; i < items.size(); ++i) notice += (i ? ", " : "") + items[i];
                notice += ".";
            }
            gyroflowNotice = notice;
            refreshGyroflow();
            // Opened after the refresh, and only when something was queued; a request that queued
            // nothing leaves just the notice.
            if (result.queued > 0) openStabilizePanel();
        };
    });
}

void AppModel::openInDJIStudio() {
    const auto app = DJIStudio::locate(std::nullopt, OutsideApp::searchPath());
    if (!app) {
        addLog("[" + ClockText::now() + "] DJI Studio is not installed on this computer.", "fail");
        return;
    }
    std::vector<std::string> files;
    // Files deleted or moved since they were listed are left out here; if none remains, the list
    // is emptied and the studio is not started.
    for (const auto& f : studioPending) {
        std::error_code ec;
        if (fs::exists(f, ec)) files.push_back(f);
    }
    if (files.empty()) {
        studioPending.clear();
        return;
    }
    std::vector<std::string> arguments;
    // Relative paths are made absolute so they do not depend on the folder the other program works
    // in, and "." and ".." are folded away as text: "/a/b/../c.mp4" becomes "/a/c.mp4".
    for (const auto& f : files) arguments.push_back(fs::absolute(f).lexically_normal().string());
    // Nothing of the model is captured, and the null function means there is no follow-up. The
    // outcome of the run is dropped, so the log line below tells only that the files were handed
    // over.
    inBackground([binary = *app, arguments]() -> std::function<void()> {
        (void)ProcessRunner::run(binary, arguments, 30);
        return nullptr;
    });
    addLog("[" + ClockText::now() + "] Opened " + std::to_string(files.size()) +
               " file(s) in DJI Studio — export from there; the originals stay in your Library.",
           "ok");
    // Cleared before the refresh, because the refresh keeps the panel open while files still wait
    // for the studio.
    studioPending.clear();
    refreshGyroflow();
}

}  // namespace ferrow
