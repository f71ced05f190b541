/*
 * Decides when the main window is up and keeps the pin, the log tray and the panel in step with
 * it. State is changed under a notice first; hooks, the window control and stored preferences
 * follow. Showing, hiding and the settings go to a hook when one is set, otherwise to the control.
 * Hiding is delayed by a numbered ticket, which showing the window or arming again makes void.
 */
#include "app/models/WindowModel.hpp"

#include <algorithm>
#include <filesystem>

#include "app/models/MainLayout.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/base/WindowControl.hpp"
#include "cards/DroneFamily.hpp"
#include "cards/DroneIcon.hpp"
#include "destinations/S3Signing.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/ProgressText.hpp"
#include "metadata/clock/ClockHelp.hpp"
#include "postprocess/OutsideApp.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pinKey = "window_pinned";
constexpr double openerTimeoutSec = 30;

// A file URI with every byte outside the unreserved set percent-encoded, so
// that no character of a name (a comma, a quote) can change how a tool
// reads the list it is part of.
std::string fileURI(const std::string& path) { return "file://" + S3Signing::quote(path, "/"); }

// Resolves against the working directory and tidies "." and ".." by text alone, so the file need
// not exist. On an error the path is passed on as given.
std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const auto full = fs::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

}  // namespace

WindowModel::WindowModel(MainQueue& queue, PrefsModel& prefs, Hooks hooks)
    : queue_(queue), prefs_(prefs), hooks_(std::move(hooks)) {}

// Moving the count on voids a hide armed earlier: if armHide() returned 4, the count is now 5 and
// hideStillDue(4) is false.
void WindowModel::shown() {
    const auto notice = changed_.notice();
    ++hideArmed_;
    visible_ = true;
}

// False means the pin refused and the window must stay; hideWindow() relies on this, so a delayed
// hide respects a pin set while it waited.
bool WindowModel::hide() {
    const auto notice = changed_.notice();
    if (pinned_) return false;
    visible_ = false;
    return true;
}

void WindowModel::setPinned(bool on) {
    const auto notice = changed_.notice();
    pinned_ = on;
}

void WindowModel::setScreenHeight(double height) {
    const auto notice = changed_.notice();
    screenHeight_ = height;
}

int WindowModel::armHide() {
    const auto notice = changed_.notice();
    return ++hideArmed_;
}

bool WindowModel::hideStillDue(int armed) const { return armed == hideArmed_ && !panelOpen_; }

// The choice is stored at each call, also when the panel opens or closes the tray, and the layout
// is applied after the new state is set.
void WindowModel::setLogTray(bool open) {
    {
        const auto notice = changed_.notice();
        logTrayOpen_ = open;
    }
    prefs_.save([open](JSONObject& p) { p.set("log_tray_open", JSONValue(open)); });
    layoutChanged();
}

// Unlike the window requests, this tells both the hook and the control.
void WindowModel::layoutChanged() {
    if (hooks_.applyLayout) hooks_.applyLayout();
    if (control_) control_->applyLayout(false);
}

bool WindowModel::openPanel(bool stabilizing) {
    {
        const auto notice = changed_.notice();
        // A second request leaves the open panel as it is, including its stabilizing flag and the
        // remembered tray state.
        if (panelOpen_) return false;
        if (stabilizing) stabilizePanel_ = true;
        panelOpen_ = true;
        panelShowsLog_ = false;
        // Must be noted before the tray is opened below, or closePanel() would take the tray as
        // open beforehand and leave it open.
        trayWasOpen_ = logTrayOpen_;
    }
    if (!logTrayOpen_) setLogTray(true);
    showWindow();
    return true;
}

// Undoes openPanel(): a tray that was closed before is closed again, one that was open stays. None
// is returned when no panel was open, and then no hook runs.
std::optional<WindowModel::Closed> WindowModel::closePanel() {
    Closed closed;
    {
        const auto notice = changed_.notice();
        if (!panelOpen_) return std::nullopt;
        panelOpen_ = false;
        panelShowsLog_ = false;
        stabilizePanel_ = false;
        closed.closeTray = !trayWasOpen_;
    }
    if (hooks_.panelClosed) hooks_.panelClosed();
    if (closed.closeTray) setLogTray(false);
    // Without the hook no run counts as active. The panel flag is already cleared here, as
    // hideStillDue() refuses while it is set.
    if (!hooks_.activeRuns || hooks_.activeRuns() == 0) scheduleHide();
    return closed;
}

// ---- the window ------------------------------------------------------------------

void WindowModel::showWindow() {
    shown();  // a pending hide no longer applies
    if (hooks_.showWindow) hooks_.showWindow();
    else if (control_) control_->showMainWindow();
}

void WindowModel::hideWindow() {
    if (!hide()) return;  // pinned
    if (hooks_.hideWindow) hooks_.hideWindow();
    else if (control_) control_->hideMainWindow();
}

// Arming again replaces the earlier ticket, so of several scheduled hides only the last can act,
// and the delay counts from that one.
void WindowModel::scheduleHide() {
    const int armed = armHide();
    queue_.after(hideDelaySec, [this, armed] {
        // Judged when it falls due: a run or an open panel keeps the window up.
        if (hideStillDue(armed) && (!hooks_.activeRuns || hooks_.activeRuns() == 0)) hideWindow();
    });
}

// A missing key counts as unpinned. The window is brought up only for a stored pin; otherwise its
// visibility is left alone.
void WindowModel::loadPin() {
    setPinned(prefs_.load().getBool(pinKey).value_or(false));
    if (pinned_) showWindow();
}

void WindowModel::restorePreferences() {
    const JSONObject prefs = prefs_.load();
    {
        const auto notice = changed_.notice();
        // The tray starts closed whatever was stored, and the stored value is not rewritten here.
        logTrayOpen_ = false;
    }
    if (hooks_.restoreStatusPanel) hooks_.restoreStatusPanel(prefs);
    setPinned(prefs.getBool(pinKey).value_or(false));
}

void WindowModel::togglePin() {
    const bool pinned = !pinned_;
    setPinned(pinned);
    prefs_.save([pinned](JSONObject& p) { p.set(pinKey, JSONValue(pinned)); });
    // Unpinning does not hide at once: it arms the usual delay, and only when no run is active.
    if (pinned) showWindow();
    else if (!hooks_.activeRuns || hooks_.activeRuns() == 0) scheduleHide();
}

// A single lane gets its full block; two or more are capped by the room left on the screen, but
// never below 190. With no screen height known, 870 is assumed: a closed tray leaves 400, an open
// one 150, which is raised to 190.
double WindowModel::passesHeight(const LanesModel& lanes) const {
    std::vector<int> steps;
    for (const LaneState& l : lanes.all()) steps.push_back(std::max(l.step, 1));
    const double block = MainLayout::passesBlock(ProgressStyle::minimal, steps);
    if (lanes.size() < 2) return block;
    const double screen = screenHeight_ ? *screenHeight_ - 30 : 870;
    const double available = screen - (logTrayOpen_ ? 720 : 470);
    return std::min(block, std::max(available, 190.0));
}

void WindowModel::openClockHelp(const LanesModel& lanesModel) {
    if (!control_) return;
    const std::vector<LaneState>& lanes = lanesModel.all();
    // The first unfinished lane is the one helped; when all are finished the first lane serves,
    // and with no lanes the topic is asked for with no family and empty names.
    const auto unfinished = std::find_if(lanes.begin(), lanes.end(), [](const LaneState& l) { return !l.finished; });
    const LaneState* lane = unfinished != lanes.end() ? &*unfinished : (lanes.empty() ? nullptr : &lanes.front());
    std::optional<std::string_view> family;
    std::string shortcode, model;
    if (lane) {
        if (const auto f = DroneIcon::family(lane->droneShortcode, lane->droneModel, lane->droneRole)) family = rawValue(*f);
        shortcode = lane->droneShortcode;
        model = lane->droneModel;
    }
    control_->openHelp(ClockHelp::topicID(family, shortcode, model));
}

void WindowModel::openSettings() {
    if (hooks_.openSettings) hooks_.openSettings();
    else if (control_) control_->openSettings();
}

void WindowModel::revealFiles(const std::vector<std::string>& files) {
    if (files.empty()) return;
    if (hooks_.revealFiles) {
        hooks_.revealFiles(files);
        return;
    }
    std::vector<std::string> uris;
    for (const auto& f : files) uris.push_back(fileURI(absolutePath(f)));
    // Only the first file's folder is kept, for the fallback that can open just one folder.
    const std::string folder = fs::path(absolutePath(files.front())).parent_path().string();
    if (!work_)
        work_ = hooks_.background ? std::make_unique<BackgroundWork>(queue_, hooks_.background)
                                  : std::make_unique<BackgroundWork>(queue_, "window-model");
    // Runs in the background because each tool may take up to its timeout. The job holds copies of
    // the list and the folder, nothing of the model.
    work_->run([uris, folder](std::stop_token) {
        const auto path = OutsideApp::searchPath();
        if (const auto bus = OutsideApp::locate(std::nullopt, "dbus-send", path)) {
            std::string list = "array:string:";
            for (std::size_t i = 0; i < uris.size(); ++i) list += (i ? "," : "") + uris[i];
            const auto shown = ProcessRunner::run(*bus,
                                                  {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                                   "--type=method_call", "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1.ShowItems", list, "string:"},
                                                  openerTimeoutSec);
            if (shown.ok()) return;
        }
        // Reached when dbus-send is not found or its call failed; this opens the folder without
        // pointing out the files.
        if (const auto opener = OutsideApp::locate(std::nullopt, "xdg-open", path))
            (void)ProcessRunner::run(*opener, {folder}, openerTimeoutSec);
    });
}

// The choice lasts only while the panel is open, as opening and closing it both reset the flag.
void WindowModel::togglePanelLog() {
    const auto notice = changed_.notice();
    panelShowsLog_ = !panelShowsLog_;
}

void WindowModel::startDemo() {
    const auto notice = changed_.notice();
    demo_ = true;
}

void WindowModel::startClosing() {
    const auto notice = changed_.notice();
    closing_ = true;
}

}  // namespace ferrow
