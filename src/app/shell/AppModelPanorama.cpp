// The model's side of panoramas and of the tray panel: the queue's callbacks,
// its one-line status, the export requests and the opening of finished
// renders. Everything here runs on the main thread; the queue calls back
// from its own threads only through mainWhileAlive().

#include <algorithm>
#include <filesystem>

#include "app/shell/AppModel.hpp"
#include "destinations/S3Signing.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ToolSearch.hpp"
#include "postprocess/OutsideApp.hpp"
#include "postprocess/PanoVolo.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

// Seconds allowed to each outside tool started here: dbus-send, xdg-open and the chosen
// application.
constexpr double openerTimeoutSec = 30;

// A file URI with every byte outside the unreserved set percent-encoded, so
// that no character of a name (a comma, a quote) can change how a tool
// reads the list it is part of.
std::string fileURI(const std::string& path) { return "file://" + S3Signing::quote(path, "/"); }

// Resolves against the working directory and removes "." and ".." by text alone, without following
// links: in /data, "a/../b.tif" gives "/data/b.tif". If the directory cannot be read, the path
// comes back unchanged.
std::string absolute(const std::string& path) {
    std::error_code ec;
    const auto full = fs::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

}  // namespace

AppModel::~AppModel() {
    // Goes first: work already posted to the main queue then finds its weak pointer expired and is
    // dropped, instead of running on a model that is being destroyed.
    alive_.reset();
    panoramas->stop();
    gyroflow->stop();
}

// ---- preferences and threads ---------------------------------------------------

std::function<void(std::function<void()>)> AppModel::mainWhileAlive() {
    // The returned function holds no pointer to the model, only this weak pointer and the main
    // queue, so it may be called from any thread and after the model has gone. The queue itself
    // must outlive it. Whether the model is alive is tested when the work runs, not when it is
    // posted, since the model may end in between.
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = &queue_;
    return [alive, queue](std::function<void()> work) {
        queue->post([alive, work = std::move(work)] {
            if (alive.lock()) work();
        });
    };
}

// Runs work off the main thread and posts the function it returns back to the main thread; an
// empty function means there is nothing to follow. Only that second part is guarded by
// mainWhileAlive(), so work should use captured copies and leave the model's members to the
// follow-up.
void AppModel::inBackground(std::function<std::function<void()>()> work) {
    auto post = mainWhileAlive();
    auto task = [post, work = std::move(work)] {
        auto then = work();
        if (then) post(std::move(then));
    };
    // A runner that was supplied takes the place of the model's own queue, which is made only when
    // a first job needs it and is then kept for later ones.
    if (background) {
        background(std::move(task));
        return;
    }
    if (!background_) background_ = std::make_unique<SerialQueue>("app-background");
    background_->async(std::move(task));
}

// ---- the tray panel --------------------------------------------------------------

void AppModel::closePanel() {
    // Without this guard, a call with no panel open would still close the log tray or schedule the
    // hiding of the window.
    if (!panelOpen) return;
    panelOpen = false;
    panelShowsLog = false;
    panoViewing.reset();
    stabilizePanel = false;
    // The tray returns to its state from before the panel: it closes only if the panel was what
    // opened it.
    if (!trayWasOpen) setLogTray(false);
    if (activeRuns == 0) scheduleHide();
}

void AppModel::openSettings() {
    if (hooks_.openSettings) hooks_.openSettings();
    else if (windowControl) windowControl->openSettings();
}

void AppModel::revealFiles(const std::vector<std::string>& files) {
    // Also protects files.front() below, which needs at least one file.
    if (files.empty()) return;
    if (hooks_.revealFiles) {
        hooks_.revealFiles(files);
        return;
    }
    std::vector<std::string> uris;
    for (const auto& f : files) uris.push_back(fileURI(absolute(f)));
    // Only the first file's folder is kept, for the fallback. It and the URIs are worked out here
    // and copied into the job, which therefore needs nothing from the model.
    const std::string folder = fs::path(absolute(files.front())).parent_path().string();
    inBackground([uris, folder]() -> std::function<void()> {
        const auto path = OutsideApp::searchPath();
        if (const auto bus = OutsideApp::locate(std::nullopt, "dbus-send", path)) {
            std::string list = "array:string:";
            for (std::size_t i = 0; i < uris.size(); ++i) list += (i ? "," : "") + uris[i];
            const auto shown = ProcessRunner::run(*bus,
                                                  {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                                   "--type=method_call", "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1.ShowItems", list, "string:"},
                                                  openerTimeoutSec);
            // If the file manager answered, the files are shown and the job ends. Otherwise, or
            // without dbus-send, the folder alone is opened with xdg-open.
            if (shown.ok()) return nullptr;
        }
        if (const auto opener = OutsideApp::locate(std::nullopt, "xdg-open", path))
            (void)ProcessRunner::run(*opener, {folder}, openerTimeoutSec);
        return nullptr;
    });
}

// ---- panoramas -----------------------------------------------------------------

void AppModel::setUpPanoramas() {
    // Preferences that were never saved take the defaults given here: rendering on, fast previews
    // on, not paused.
    const auto p = prefs_.load();
    panoramas->setEnabled(p.getBool("panorama_render").value_or(true));
    panoramas->fastPreviews = p.getBool("panorama_fast_previews").value_or(true);
    // Looked up at each call rather than once, so a tool installed later can be found without a
    // restart.
    panoramas->exiftool = [] { return ToolSearch::forProcess("exiftool").find("exiftool"); };
    panoramaPaused = p.getBool("panorama_paused").value_or(false);
    panoramas->setPaused(panoramaPaused);
    auto post = mainWhileAlive();
    panoramas->log = [this, post](const std::string& line) {
        post([this, line] {
            // A failure mark wins over a success mark: a line with both "✗" and "✓" is tagged
            // "fail".
            const bool failed = line.find("✗") != std::string::npos || line.find("FAILED") != std::string::npos;
            const std::string tag = failed ? "fail" : line.find("✓") != std::string::npos ? "ok" : "info";
            addLog(ClockText::prefix() + line, tag);
        });
    };
    panoramas->onChange = [this, post] { post([this] { refreshPanorama(); }); };
    std::weak_ptr<bool> alive = alive_;
    // The queue needs an answer at once, so this probe cannot be posted to the main thread like
    // the log and change callbacks. It calls the model directly and reports 0 once alive_ has been
    // released.
    panoramas->probes.offloadsBusy = [this, alive] { return alive.lock() ? offloadsBusy() : 0; };
    refreshPanorama();
}

// Rebuilds what the panel shows from the queue's present state: the dots, the export rows and the
// status line. It runs after each queue change and after settings that affect them, and may open
// the panel itself.
void AppModel::refreshPanorama() {
    const auto found = PanoVolo::locate(std::nullopt, OutsideApp::searchPath());
    panoVoloFound = found.has_value();
    // The version is asked for in the background because that means running the program. Once
    // known it is not asked for again; if no version came back, the next refresh tries once more.
    if (found && !panoVoloVersion) {
        inBackground([this, binary = *found]() -> std::function<void()> {
            auto version = PanoVolo::version(binary);
            return [this, version] {
                if (version != panoVoloVersion) panoVoloVersion = version;
            };
        });
    }
    const auto counts = panoramas->counts();
    const auto snapshot = panoramas->snapshot();
    if (snapshot != panoSetStates) panoSetStates = snapshot;
    panoExports = panoramas->exportStates();
    std::vector<PanoDot> dots;
    // Sets still on cards come first, as grey dots numbered from zero: two of them give "card0"
    // and "card1".
    const int onCards = lanes_.panoSetsOnCards();
    for (int n = 0; n < onCards; ++n)
        dots.push_back({"card" + std::to_string(n), "on the card", Theme::system::gray.withOpacity(0.45), false});
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        const auto& set = snapshot[i];
        // The index is added to the identifier so that two sets of the same name get different
        // ones. The phase text starts as the set's name, and the switch appends its state.
        PanoDot dot{set.name + std::to_string(i), set.name, Theme::sky, false};
        switch (set.phase) {
            case PanoramaQueue::Phase::queued:
                // Pausing changes only the dots of waiting sets; a set being rendered keeps its
                // green pulsing dot, because a render under way is allowed to finish.
                dot.phase += panoramaPaused ? " — paused" : " — waiting";
                dot.hue = panoramaPaused ? Theme::renderOrange : Theme::sky;
                break;
            case PanoramaQueue::Phase::rendering:
                dot.phase += " — rendering";
                dot.hue = Theme::renderGreen;
                dot.pulsing = true;
                break;
            case PanoramaQueue::Phase::done:
                dot.phase += " — previews done";
                dot.hue = Theme::renderGreen;
                break;
            case PanoramaQueue::Phase::failed:
                dot.phase += " — could not be rendered";
                dot.hue = Theme::system::red;
                break;
            case PanoramaQueue::Phase::skipped:
                dot.phase += " — left for Valdrisk";
                dot.hue = Theme::renderOrange;
                break;
        }
        dots.push_back(std::move(dot));
    }
    panoDots = std::move(dots);

    const auto p = prefs_.load();
    // A set counts as unseen until its name is in panoSeen_, which is filled only after this test.
    // The panel therefore opens itself for new names, and does not reopen for the same ones after
    // the pilot has closed it.
    bool unseen = false;
    for (const auto& set : snapshot) unseen = unseen || !panoSeen_.contains(set.name);
    if (p.getBool("panorama_keep_open").value_or(false) && unseen && !panelOpen) {
        panelOpen = true;
        panelShowsLog = false;
        // Must be noted before the tray is opened below; read afterwards it would be true, and
        // closePanel() would leave the tray open.
        trayWasOpen = logTrayOpen;
        if (!logTrayOpen) setLogTray(true);
        showWindow();
    }
    // Names are recorded even when the preference is off, so turning it on later does not open the
    // panel for sets already known.
    for (const auto& set : snapshot) panoSeen_.insert(set.name);

    // The first condition that holds wins: a missing PanoVolo hides "Off", and "Off" hides a
    // pause. With 3 folders and 12 renders the line is "Rendering 12 · 3 panorama(s) in line", or
    // "Paused — 3 panorama(s) waiting" when paused.
    std::string status;
    if (!panoVoloFound)
        status = "PanoVolo is not installed on this computer";
    else if (!p.getBool("panorama_render").value_or(true))
        status = "Off";
    else if (panoramaPaused && counts.folders >= 1)
        status = "Paused — " + std::to_string(counts.folders) + " panorama(s) waiting";
    else if (panoramaPaused)
        status = "Paused";
    else if (counts.folders > 0)
        status = "Rendering " + std::to_string(counts.renders) + " · " + std::to_string(counts.folders) +
                 " panorama(s) in line";
    else
        status = "Idle";
    panoramaStatus = status;
}

// An empty string means that no folder was chosen; exportProjection() refuses to start in that
// case.
std::string AppModel::panoExportPath() const { return prefs_.load().getString("panorama_export_path").value_or(""); }
std::string AppModel::panoExportFormat() const {
    return prefs_.load().getString("panorama_export_format").value_or("dng");
}
std::string AppModel::openAppChoice() const { return prefs_.load().getString("panorama_open_app").value_or(""); }

void AppModel::setPanoramaRender(bool on) {
    // Saved before the refresh, which reads this preference again to decide whether the status is
    // "Off".
    savePrefs([on](JSONObject& o) { o.set("panorama_render", on); });
    panoramas->setEnabled(on);
    addLog("[" + ClockText::now() + "] Panorama previews are " + (on ? "ON" : "OFF") + ".", "info");
    refreshPanorama();
}

void AppModel::setPanoramaPaused(bool paused) {
    savePrefs([paused](JSONObject& o) { o.set("panorama_paused", paused); });
    panoramas->setPaused(paused);
    // Set before the refresh, because the dots and the status line read this field and not the
    // preference.
    panoramaPaused = paused;
    addLog("[" + ClockText::now() + "] Panorama rendering " +
               (paused ? "PAUSED — a render already running will finish" : "resumed") + ".",
           "info");
    refreshPanorama();
}

void AppModel::exportProjection(const std::string& setPath, const std::string& projection) {
    const std::string folder = panoExportPath();
    if (folder.empty()) {
        panoNotice = "Choose an export folder in Settings ▸ Panoramas first.";
        return;
    }
    std::error_code ec;
    // An error during the check counts as not existing, so a folder on a drive that is unplugged
    // or unreadable is refused with a notice.
    if (!fs::exists(folder, ec)) {
        panoNotice = "The export folder is not available: " + folder;
        return;
    }
    panoNotice.clear();
    (void)panoramas->requestExport(setPath, projection, PanoramaQueue::exportFormats(panoExportFormat()), folder);
}

// The file is not looked at: one choice serves them all. No choice, or a program that is no longer
// executable, gives nullopt, and openRender() then falls back to xdg-open.
std::optional<std::string> AppModel::openAppFor(const std::string&) const {
    const std::string chosen = openAppChoice();
    if (!chosen.empty() && ToolSearch::isExecutableFile(chosen)) return chosen;
    return std::nullopt;
}

// Needs no refresh: neither the dots nor the status line depends on this preference.
void AppModel::setPanoramaFast(bool on) {
    savePrefs([on](JSONObject& o) { o.set("panorama_fast_previews", on); });
    panoramas->fastPreviews = on;
    addLog("[" + ClockText::now() + "] Fast panorama previews are " +
               (on ? "ON" : "OFF — full-resolution tiles, much slower") + ".",
           "info");
}

void AppModel::setPanoKeepOpen(bool on) {
    savePrefs([on](JSONObject& o) { o.set("panorama_keep_open", on); });
    // Turning it off closes an open panel at once. Turning it on opens nothing by itself; the
    // panel waits for a refresh that finds an unseen set.
    if (!on) closePanel();
}

void AppModel::setPanoExportFormat(const std::string& format) {
    savePrefs([&format](JSONObject& o) { o.set("panorama_export_format", format); });
}

void AppModel::choosePanoExportFolder() {
    if (!chooser) return;
    const auto folder =
        chooser({"Choose the folder for full-resolution panorama renders (DNG / TIFF).", "Use for Exports", false, ""});
    if (!folder || folder->empty()) return;
    // Checked before saving, so a refused folder leaves the earlier choice in force.
    if (storage_.cloudSynced(*folder)) {
        panoNotice =
            "That folder is synced by a cloud drive — pick a local drive so full-resolution renders are not uploaded to "
            "the cloud.";
        return;
    }
    panoNotice.clear();
    savePrefs([&folder](JSONObject& o) { o.set("panorama_export_path", *folder); });
    refreshPanorama();
}

void AppModel::chooseOpenApp() {
    if (!chooser) return;
    const auto app = chooser({"Choose the application that opens finished DNG and TIFF renders.", "Use This App",
                              true, "/usr/bin"});
    if (!app || app->empty()) return;
    savePrefs([&app](JSONObject& o) { o.set("panorama_open_app", *app); });
}

// With the key gone, openAppChoice() returns an empty string and renders open with xdg-open again.
void AppModel::resetOpenApp() {
    savePrefs([](JSONObject& o) { o.remove("panorama_open_app"); });
}

std::optional<PanoramaQueue::ExportState> AppModel::viewedExport() const {
    auto rows = viewedExports();
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

// The scan runs in the background, while the notices and the queueing stay on the main thread. The
// first notice stands until the follow-up replaces it with the result, and a scan that finds
// nothing queues nothing.
void AppModel::renderExistingPanoramas(const std::string& folder) {
    const std::string name = fs::path(folder).filename().string();
    panoNotice = "Scanning " + name + " for panoramas…";
    inBackground([this, folder, name]() -> std::function<void()> {
        auto sets = PanoramaQueue::scan(folder);
        return [this, name, sets = std::move(sets)] {
            if (sets.empty()) {
                panoNotice = "No panorama sets found in " + name + ".";
                return;
            }
            panoNotice = "Found " + std::to_string(sets.size()) + " panorama set(s) in " + name +
                         " — those without previews are queued.";
            panoramas->enqueue(sets);
        };
    });
}

void AppModel::openRender(const std::string& file) {
    const std::string target = absolute(file);  // never read as an option
    // Chosen here, on the main thread, because it reads the preferences; the job gets copies and
    // does not touch the model.
    const auto app = openAppFor(target);
    inBackground([app, target]() -> std::function<void()> {
        if (app) {
            (void)ProcessRunner::run(*app, {target}, openerTimeoutSec);
        } else if (const auto opener = OutsideApp::locate(std::nullopt, "xdg-open", OutsideApp::searchPath())) {
            (void)ProcessRunner::run(*opener, {target}, openerTimeoutSec);
        }
        return nullptr;
    });
}

}  // namespace ferrow
