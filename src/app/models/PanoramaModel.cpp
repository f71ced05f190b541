/*
 * Stands between the panorama queue and the views: it keeps main-thread copies of the queue's sets
 * and exports, and derives the dots, the status text and the previews from them. setUp connects
 * the queue's callbacks; a change in the queue is posted to the main thread and ends in refresh,
 * which copies the states and then has the folders read in the background. The pilot's switches
 * store a preference, pass the value to the queue and mostly refresh. Disk scans and outside
 * programs run on the background worker, and what they bring back is applied in a second step that
 * raises the change notice.
 */
#include "app/models/PanoramaModel.hpp"

#include <filesystem>
#include <utility>

#include "foundation/ClockText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ToolSearch.hpp"
#include "postprocess/OutsideApp.hpp"
#include "postprocess/PanoVolo.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

constexpr double renderOpenerTimeoutSec = 30;

// The path is tidied as text only, so the file need not exist: "a/../b.dng" under /work becomes
// "/work/b.dng".
std::string absoluteRenderPath(const std::string& path) {
    std::error_code ec;
    const auto full = fs::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

std::string stampedPano(const std::string& text) { return ClockText::prefix() + text; }

}  // namespace

// Nothing is connected to the queue here: until setUp runs, the queue has none of this model's
// callbacks, and the stored switches have not reached it.
PanoramaModel::PanoramaModel(MainQueue& main, PrefsModel& prefs, Hooks hooks)
    : main_(main),
      prefs_(prefs),
      hooks_(std::move(hooks)),
      search_([] { return PanoVolo::locate(std::nullopt, OutsideApp::searchPath()); },
              [](const std::string& binary) { return PanoVolo::version(binary); }) {}

PanoramaModel::~PanoramaModel() {
    // The queue's callbacks hold a bare pointer to this model, so the model's sign of life ends
    // first; a callback that comes while the queue is stopping then finds it gone.
    alive_.end();
    queue_->stop();
}

// The destructor stops the queue too, so after this call the queue is stopped a second time.
void PanoramaModel::stop() { queue_->stop(); }

// ---- threads, log, preferences ------------------------------------------------

std::function<void(std::function<void()>)> PanoramaModel::mainWhileAlive() const {
    return alive_.poster();
}

// The worker is made at first use, and no lock guards that step, so calls must come from one
// thread. The background hook, when given, takes the place of the named worker.
BackgroundWork& PanoramaModel::work() const {
    if (!work_)
        work_ = hooks_.background ? std::make_unique<BackgroundWork>(main_, hooks_.background)
                                  : std::make_unique<BackgroundWork>(main_, "panorama-model");
    return *work_;
}

// Work in two steps: the job runs off the main thread and must not touch the model's fields, and
// the function it returns makes the changes afterwards. A job with nothing to change returns an
// empty function, and then no change is raised.
void PanoramaModel::inBackground(std::function<std::function<void()>()> job) const {
    work().run<std::function<void()>>([job = std::move(job)](std::stop_token) { return job(); },
                                      [this](std::function<void()> then) {
                                          // What the work brings back changes the model: the views hear of it.
                                          if (then) changed_.noticing(std::move(then))();
                                      });
}

void PanoramaModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(text, tag);
}

// A model without a preferences file stores nothing and says nothing.
void PanoramaModel::store(const JSONFileStore::Mutation& mutation) {
    if (!prefs_.file()) return;
    // A failed save is only logged. The switches still pass their new value to the queue, so it
    // follows the pilot even when the file does not.
    if (const Result<void> saved = prefs_.update(mutation); !saved)
        log(stampedPano("Settings not saved — " + saved.error().message), "fail");
}

// ---- the queue ----------------------------------------------------------------------

void PanoramaModel::setUp() {
    const auto notice = changed_.notice();
    const auto p = prefs_.load();
    queue_->setEnabled(p.getBool("panorama_render").value_or(true));
    queue_->fastPreviews = p.getBool("panorama_fast_previews").value_or(true);
    queue_->exiftool = [] { return ToolSearch::forProcess("exiftool").find("exiftool"); };
    // The model keeps its own copy of the pause, because the dots and the status line are worked
    // out from it.
    paused_ = p.getBool("panorama_paused").value_or(false);
    queue_->setPaused(paused_);
    auto post = mainWhileAlive();
    queue_->log = [this, post](const std::string& line) {
        post([this, line] {
            // Failure is looked for first, so a line holding both "✓" and "FAILED" is marked
            // "fail".
            const bool failed = line.find("✗") != std::string::npos || line.find("FAILED") != std::string::npos;
            const std::string tag = failed ? "fail" : line.find("✓") != std::string::npos ? "ok" : "info";
            log(ClockText::prefix() + line, tag);
        });
    };
    queue_->onChange = [this, post] { post([this] { refresh(); }); };
    std::weak_ptr<const bool> alive = alive_.watch();
    // This probe needs its answer at once and cannot be posted like the two callbacks above, so it
    // checks the sign of life itself. It answers 0 when the model is gone or no hook is set.
    queue_->probes.offloadsBusy = [this, alive] {
        return alive.lock() && hooks_.offloadsBusy ? hooks_.offloadsBusy() : 0;
    };
    // Comes last, because the dots and the status need the pause and the switches set above.
    refresh();
}

// One dot for each set still on a card, then one for each set of the queue, in the queue's order.
// The text starts as the set's name and the phase is appended, as in "PANO_3 — rendering".
std::vector<PanoramaModel::Dot> PanoramaModel::dotsFor(const std::vector<PanoramaQueue::SetState>& sets) const {
    std::vector<Dot> dots;
    const int onCards = hooks_.setsOnCards ? hooks_.setsOnCards() : 0;
    for (int n = 0; n < onCards; ++n)
        dots.push_back({"card" + std::to_string(n), "on the card", Theme::system::gray.withOpacity(0.45), false});
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const auto& set = sets[i];
        // The position is part of the key, so two sets both named "PANO" at 0 and 1 become "PANO0"
        // and "PANO1".
        Dot dot{set.name + std::to_string(i), set.name, Theme::sky, false};
        switch (set.phase) {
            case PanoramaQueue::Phase::queued:
                dot.phase += paused_ ? " — paused" : " — waiting";
                dot.hue = paused_ ? Theme::renderOrange : Theme::sky;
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
    return dots;
}

// The order matters: readFolders takes its paths from the sets and exports that readQueue has just
// copied.
void PanoramaModel::refresh() {
    const auto notice = changed_.notice();
    lookForPanoVolo();
    readQueue();
    readFolders();
}

// Unlike refresh, this asks the search to look again and leaves the queue's states as last copied;
// the folders are read for those.
void PanoramaModel::panelShown() {
    search_.lookAgain(work(), [this] {
        const auto notice = changed_.notice();
        readStatus();
    });
    readFolders();
}

// One read runs at a time. Requests that come during it only set a flag, so three of them lead to
// a single further read, which collects its paths afresh.
void PanoramaModel::readFolders() {
    if (readingFolders_) {
        readFoldersAgain_ = true;
        return;
    }
    readingFolders_ = true;
    // The paths are copied here because the job runs off the main thread, where the model's lists
    // may not be read.
    std::vector<std::string> sets;
    for (const auto& set : sets_) sets.push_back(set.path);
    // The set being viewed may not be in the queue's list. When it is, its folder is read twice
    // into the same entry, which does no harm.
    if (viewing_) sets.push_back(viewing_->setPath);
    std::vector<std::string> renders;
    // For a finished export the detail is taken as the path of its file; the job then checks that
    // the file is still there.
    for (const auto& e : exports_)
        if (e.phase == PanoramaQueue::ExportPhase::done && !e.detail.empty()) renders.push_back(e.detail);
    // The job holds the queue, not the model: it reads only the queue's
    // fixed choice of projections.
    work().run<Folders>(
        [queue = std::shared_ptr<const PanoramaQueue>(queue_), sets = std::move(sets),
         renders = std::move(renders)](std::stop_token stop) {
            Folders read;
            for (const auto& path : sets) {
                // A stop is noticed between two sets, not within one.
                if (stop.stop_requested()) break;
                SetFolder folder;
                // The tile count comes first because it decides which projections are looked for.
                // A projection without a preview file gets no entry, and preview() then answers
                // none.
                folder.tiles = PanoramaQueue::tileCount(fs::path(path));
                for (const auto& projection : queue->projectionsFor(folder.tiles))
                    if (const auto file = queue->previewFile(path, projection))
                        folder.previews[projection] = file->string();
                read.sets[path] = std::move(folder);
            }
            for (const auto& file : renders) {
                std::error_code ec;
                if (fs::exists(fs::path(file), ec)) read.renders.insert(file);
            }
            return read;
        },
        [this](Folders read) {
            // Cleared before the restart below; otherwise that call would take the read for a
            // running one and only set the flag again.
            readingFolders_ = false;
            // An unchanged result raises no notice, so repeated reads do not make the views
            // redraw.
            if (read != folders_) {
                const auto notice = changed_.notice();
                folders_ = std::move(read);
            }
            if (std::exchange(readFoldersAgain_, false)) readFolders();
        });
}

void PanoramaModel::lookForPanoVolo() {
    search_.look(work(), [this] {
        const auto notice = changed_.notice();
        readStatus();
    });
}

// Replaces the model's copies with the queue's present states, which also ends the use of any
// seeded ones.
void PanoramaModel::readQueue() {
    const auto notice = changed_.notice();
    sets_ = queue_->snapshot();
    exports_ = queue_->exportStates();
    seeded_ = false;
    dots_ = dotsFor(sets_);

    const auto p = prefs_.load();
    bool unseen = false;
    // Sets are told apart by name, not by path: a second set with a known name does not open the
    // panel.
    for (const auto& set : sets_) unseen = unseen || !seen_.contains(set.name);
    if (p.getBool("panorama_keep_open").value_or(false) && unseen && hooks_.openPanel) hooks_.openPanel();
    // Names are noted even while the preference is off, so switching it on later does not open the
    // panel for sets already listed.
    for (const auto& set : sets_) seen_.insert(set.name);
    readStatus();
}

// The first case that holds wins: a missing render tool hides "Off", and "Off" hides a pause. With
// 4 renders in 2 folders and no pause the line reads "Rendering 4 · 2 panorama(s) in line".
void PanoramaModel::readStatus() {
    const auto counts = queue_->counts();
    const auto p = prefs_.load();
    if (!search_.found())
        status_ = "PanoVolo is not installed on this computer";
    else if (!p.getBool("panorama_render").value_or(true))
        status_ = "Off";
    else if (paused_ && counts.folders >= 1)
        status_ = "Paused — " + std::to_string(counts.folders) + " panorama(s) waiting";
    else if (paused_)
        status_ = "Paused";
    else if (counts.folders > 0)
        status_ = "Rendering " + std::to_string(counts.renders) + " · " + std::to_string(counts.folders) +
                  " panorama(s) in line";
    else
        status_ = "Idle";
}

// Shows the given states in place of the queue's. They last until the next readQueue, and the
// status line is not worked out again here.
void PanoramaModel::seed(std::vector<PanoramaQueue::SetState> sets, std::vector<PanoramaQueue::ExportState> exports) {
    const auto notice = changed_.notice();
    sets_ = std::move(sets);
    exports_ = std::move(exports);
    seeded_ = true;
    dots_ = dotsFor(sets_);
    readFolders();
}

// ---- what the views read ----------------------------------------------------------

const PanoramaModel::SetFolder* PanoramaModel::folder(const std::string& setPath) const {
    // The pointer leads into the last folder read and is void once the next one replaces it, so
    // callers must not keep it. Null means that folder has not been read.
    const auto found = folders_.sets.find(setPath);
    return found == folders_.sets.end() ? nullptr : &found->second;
}

// Answers from the last background read without touching the disk, so it can be called at each
// redraw.
std::optional<std::string> PanoramaModel::preview(const std::string& setPath, const std::string& projection) const {
    const SetFolder* set = folder(setPath);
    if (!set) return std::nullopt;
    const auto found = set->previews.find(projection);
    if (found == set->previews.end()) return std::nullopt;
    return found->second;
}

std::vector<PanoramaQueue::ExportState> PanoramaModel::viewedExports() const {
    std::vector<PanoramaQueue::ExportState> found;
    if (!viewing_) return found;
    // A render's stage, time and progress move without the queue calling
    // back: its states are read afresh at each redraw (a short look under
    // the queue's lock), unless the renders shown are given.
    const std::vector<PanoramaQueue::ExportState> exports = seeded_ ? exports_ : queue_->exportStates();
    // A trailing slash would leave the file name empty: "/out/PANO_1/" must become "/out/PANO_1"
    // to give "PANO_1", the name the exports carry. The size check keeps "/" itself.
    std::string path = viewing_->setPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string set = fs::path(path).filename().string();
    for (const auto& e : exports)
        if (e.set == set && e.projection == viewing_->projection) found.push_back(e);
    return found;
}

std::optional<PanoramaQueue::ExportState> PanoramaModel::viewedExport() const {
    auto rows = viewedExports();
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::string PanoramaModel::exportPath() const { return prefs_.load().getString("panorama_export_path").value_or(""); }

std::string PanoramaModel::exportFormat() const {
    return prefs_.load().getString("panorama_export_format").value_or("dng");
}

std::string PanoramaModel::openAppChoice() const { return prefs_.load().getString("panorama_open_app").value_or(""); }

// The choice is checked at each use, since the program may have been removed after it was made.
// None makes openRender turn to xdg-open.
std::optional<std::string> PanoramaModel::openAppFor(const std::string&) const {
    const std::string chosen = openAppChoice();
    if (!chosen.empty() && ToolSearch::isExecutableFile(chosen)) return chosen;
    return std::nullopt;
}

// ---- the pilot's switches -----------------------------------------------------------

void PanoramaModel::setRender(bool on) {
    const auto notice = changed_.notice();
    // Stored before the refresh, because readStatus takes "Off" from the preferences and not from
    // the queue.
    store([on](JSONObject& o) { o.set("panorama_render", on); });
    queue_->setEnabled(on);
    log("[" + ClockText::now() + "] Panorama previews are " + (on ? "ON" : "OFF") + ".", "info");
    refresh();
}

void PanoramaModel::setPaused(bool paused) {
    const auto notice = changed_.notice();
    store([paused](JSONObject& o) { o.set("panorama_paused", paused); });
    queue_->setPaused(paused);
    // Must be set before the refresh, which colours the waiting dots and words the status by it.
    paused_ = paused;
    log("[" + ClockText::now() + "] Panorama rendering " +
            (paused ? "PAUSED — a render already running will finish" : "resumed") + ".",
        "info");
    refresh();
}

// No refresh is needed: neither the dots nor the status line depend on this switch.
void PanoramaModel::setFast(bool on) {
    const auto notice = changed_.notice();
    store([on](JSONObject& o) { o.set("panorama_fast_previews", on); });
    queue_->fastPreviews = on;
    log("[" + ClockText::now() + "] Fast panorama previews are " +
            (on ? "ON" : "OFF — full-resolution tiles, much slower") + ".",
        "info");
}

void PanoramaModel::setKeepOpen(bool on) {
    const auto notice = changed_.notice();
    store([on](JSONObject& o) { o.set("panorama_keep_open", on); });
    // Switching on opens nothing by itself; the next unseen set does, in readQueue. Switching off
    // closes the panel at once.
    if (!on && hooks_.closePanel) hooks_.closePanel();
}

// Each export reads the format when it is requested, so a change applies to later requests.
void PanoramaModel::setExportFormat(const std::string& format) {
    const auto notice = changed_.notice();
    store([&format](JSONObject& o) { o.set("panorama_export_format", format); });
}

void PanoramaModel::resetOpenApp() {
    const auto notice = changed_.notice();
    store([](JSONObject& o) { o.remove("panorama_open_app"); });
}

void PanoramaModel::chooseExportFolder() {
    const auto notice = changed_.notice();
    if (!chooser_) return;
    const auto folder =
        chooser_({"Choose the folder for full-resolution panorama renders (DNG / TIFF).", "Use for Exports", false, ""});
    // A cancelled choice keeps both the stored folder and the notice as they were.
    if (!folder || folder->empty()) return;
    if (hooks_.cloudSynced && hooks_.cloudSynced(*folder)) {
        notice_ =
            "That folder is synced by a cloud drive — pick a local drive so full-resolution renders are not uploaded to "
            "the cloud.";
        return;
    }
    notice_.clear();
    store([&folder](JSONObject& o) { o.set("panorama_export_path", *folder); });
    refresh();
}

void PanoramaModel::chooseOpenApp() {
    const auto notice = changed_.notice();
    if (!chooser_) return;
    const auto app = chooser_({"Choose the application that opens finished DNG and TIFF renders.", "Use This App",
                               true, "/usr/bin"});
    if (!app || app->empty()) return;
    store([&app](JSONObject& o) { o.set("panorama_open_app", *app); });
}

// ---- renders ------------------------------------------------------------------------

void PanoramaModel::exportProjection(const std::string& setPath, const std::string& projection) {
    const auto notice = changed_.notice();
    const std::string folder = exportPath();
    if (folder.empty()) {
        notice_ = "Choose an export folder in Settings ▸ Panoramas first.";
        return;
    }
    std::error_code ec;
    // Checked at each request, since a drive can go after it was chosen. With the error code, a
    // failed look counts as not available instead of throwing.
    if (!fs::exists(folder, ec)) {
        notice_ = "The export folder is not available: " + folder;
        return;
    }
    notice_.clear();
    (void)queue_->requestExport(setPath, projection, PanoramaQueue::exportFormats(exportFormat()), folder);
    // Copied at once, so the new export shows without waiting for the queue's callback.
    exports_ = queue_->exportStates();
}

void PanoramaModel::openRender(const std::string& file) {
    const std::string target = absoluteRenderPath(file);  // never read as an option
    // Looked up before the job starts, so the preferences are read on the caller's thread and the
    // job holds only its own copies.
    const auto app = openAppFor(target);
    inBackground([app, target]() -> std::function<void()> {
        if (app) {
            (void)ProcessRunner::run(*app, {target}, renderOpenerTimeoutSec);
        } else if (const auto opener = OutsideApp::locate(std::nullopt, "xdg-open", OutsideApp::searchPath())) {
            (void)ProcessRunner::run(*opener, {target}, renderOpenerTimeoutSec);
        }
        return nullptr;
    });
}

void PanoramaModel::renderExisting(const std::string& folder) {
    const auto notice = changed_.notice();
    const std::string name = fs::path(folder).filename().string();
    notice_ = "Scanning " + name + " for panoramas…";
    inBackground([this, folder, name]() -> std::function<void()> {
        auto sets = PanoramaQueue::scan(folder);
        // Runs as the second step of inBackground, where the notice and the queue may be changed;
        // the scan above touches neither.
        return [this, name, sets = std::move(sets)] {
            if (sets.empty()) {
                notice_ = "No panorama sets found in " + name + ".";
                return;
            }
            notice_ = "Found " + std::to_string(sets.size()) + " panorama set(s) in " + name +
                      " — those without previews are queued.";
            queue_->enqueue(sets);
        };
    });
}

}  // namespace ferrow
