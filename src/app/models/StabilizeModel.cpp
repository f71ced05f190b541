/*
 * Shows the state of a Gyroflow stabilizing queue to the views and passes the pilot's choices on
 * to it. Slow work (program searches, folder scans, file checks) runs in background jobs whose
 * answers change the model on the main thread. The queue's own thread reports back by posts that
 * are dropped once the model has gone. Most actions end in refresh(), where readQueue() turns the
 * queue, the paused flag and the offload count into one status line and may close the panel. So
 * state has to be changed before refresh(), and the panel opened after it.
 */
#include "app/models/StabilizeModel.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <map>

#include "foundation/ClockText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "postprocess/DJIStudio.hpp"
#include "postprocess/OutsideApp.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

// rfind with position 0 can match only at the start, so the rest of the text is not scanned. The
// marks are several bytes long in UTF-8, hence a string prefix and not a single character.
bool startsWithMark(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string stampedStabilize(const std::string& text) { return ClockText::prefix() + text; }

}  // namespace

StabilizeModel::StabilizeModel(MainQueue& main, PrefsModel& prefs, Hooks hooks)
    : main_(main),
      prefs_(prefs),
      hooks_(std::move(hooks)),
      search_([] { return Gyroflow::locate(std::nullopt, OutsideApp::searchPath()); },
              [](const std::string& binary) { return Gyroflow::version(binary); }) {}

StabilizeModel::~StabilizeModel() {
    // Ending alive_ comes first: posts the queue's thread has already made are then dropped
    // instead of reaching a model that is being torn down.
    alive_.end();
    queue_->stop();
}

void StabilizeModel::stop() { queue_->stop(); }

// ---- threads, log, preferences ------------------------------------------------

std::function<void(std::function<void()>)> StabilizeModel::mainWhileAlive() const {
    return alive_.poster();
}

BackgroundWork& StabilizeModel::work() const {
    // Made on first use, and without a lock because only the main thread calls this. It is const
    // so that const methods can start jobs, which is why work_ is mutable.
    if (!work_)
        work_ = hooks_.background ? std::make_unique<BackgroundWork>(main_, hooks_.background)
                                  : std::make_unique<BackgroundWork>(main_, "stabilize-model");
    return *work_;
}

void StabilizeModel::inBackground(std::function<std::function<void()>()> job) const {
    // The job runs off the main thread and returns a second function, which runs on the main
    // thread. Only that second function may change the model; an empty one means there is nothing
    // to change.
    work().run<std::function<void()>>([job = std::move(job)](std::stop_token) { return job(); },
                                      [this](std::function<void()> then) {
                                          // What the work brings back changes the model: the views hear of it.
                                          if (then) changed_.noticing(std::move(then))();
                                      });
}

void StabilizeModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(text, tag);
}

int StabilizeModel::offloadsBusy() const { return hooks_.offloadsBusy ? hooks_.offloadsBusy() : 0; }

// A model without a preferences file stores nothing and says nothing.
void StabilizeModel::store(const JSONFileStore::Mutation& mutation) {
    if (!prefs_.file()) return;
    // A failed save is logged and goes no further: callers such as setPaused() still apply their
    // change for this session.
    if (const Result<void> saved = prefs_.update(mutation); !saved)
        log(stampedStabilize("Settings not saved — " + saved.error().message), "fail");
}

// ---- the queue ----------------------------------------------------------------------

void StabilizeModel::setUp(GyroflowQueue::Services services) {
    const auto notice = changed_.notice();
    auto post = mainWhileAlive();
    services.log = [this, post](const std::string& line) {
        post([this, line] {
            // The tag comes from the line's first mark: "✓ a.mp4" is logged as "ok", "✗ a.mp4" as
            // "fail", and a line with neither as "info".
            const std::string tag = startsWithMark(line, "✗") ? "fail" : startsWithMark(line, "✓") ? "ok" : "info";
            log(ClockText::prefix() + line, tag);
        });
    };
    services.onChange = [this, post] { post([this] { refresh(); }); };
    std::weak_ptr<const bool> alive = alive_.watch();
    // The queue needs the answer at once, so this cannot go through post. The token is tested
    // first: once it has expired, the && stops before offloadsBusy() reads the model.
    services.shouldYield = [this, alive] { return alive.lock() && offloadsBusy() > 0; };
    // The former queue is stopped before it is replaced, since holders of sharedQueue() may keep
    // it alive beyond this point.
    queue_->stop();
    queue_ = std::make_shared<GyroflowQueue>(std::move(services));
    paused_ = prefs_.load().getBool("gyroflow_paused").value_or(false);
    // The switch is applied before refresh(), so the first status already says whether the queue
    // is paused. A missing preference counts as not paused.
    queue_->setPaused(paused_);
    refresh();
}

void StabilizeModel::refresh() {
    const auto notice = changed_.notice();
    lookForGyroflow();
    // Writes the status from what the search knows now; the search's answer calls readQueue()
    // again.
    readQueue();
}

void StabilizeModel::lookForGyroflow() {
    search_.look(work(), [this] {
        const auto notice = changed_.notice();
        readQueue();
    });
}

void StabilizeModel::panelShown() {
    search_.lookAgain(work(), [this] {
        const auto notice = changed_.notice();
        readQueue();
    });
    if (!studioPending_.empty()) lookForStudio();
}

void StabilizeModel::lookForStudio() {
    work().run<bool>([](std::stop_token) { return DJIStudio::locate(std::nullopt, OutsideApp::searchPath()).has_value(); },
                     [this](bool found) {
                         // studioFound_ starts false, so a first search that finds nothing also
                         // ends here without waking the views.
                         if (found == studioFound_) return;  // nothing to draw
                         const auto notice = changed_.notice();
                         studioFound_ = found;
                     });
}

void StabilizeModel::readQueue() {
    const auto notice = changed_.notice();
    const int pending = queue_->pending();
    const auto jobs = queue_->snapshot();
    // The argument serves only for its type: decltype(phase) picks the alternative of the job's
    // phase variant to count.
    const auto count = [&](auto phase) {
        return std::count_if(jobs.begin(), jobs.end(), [&](const GyroflowQueue::Job& j) {
            return std::holds_alternative<decltype(phase)>(j.phase);
        });
    };
    const auto done = count(GyroflowQueue::Done{});
    const auto failed = count(GyroflowQueue::Failed{});

    // The first match wins: a missing Gyroflow hides the paused state, and paused hides any count
    // of finished clips. With nothing pending, three done and one failed, the line is "Idle — 3
    // done, 1 failed"; with none failed the second part is left out.
    if (!search_.found())
        status_ = "Gyroflow is not installed on this computer";
    else if (paused_)
        status_ = pending == 0 ? "Paused" : "Paused — " + std::to_string(pending) + " clip(s) waiting";
    else if (pending == 0 && jobs.empty())
        status_ = "Idle";
    else if (pending == 0)
        status_ = "Idle — " + std::to_string(done) + " done" + (failed > 0 ? ", " + std::to_string(failed) + " failed" : "");
    else if (offloadsBusy() < 1)
        status_ = "Stabilizing — " + std::to_string(pending) + " clip(s) in line";
    else
        status_ = "Waiting for the offload to finish — " + std::to_string(pending) + " clip(s) in line";

    // Runs at every reading, not only when the last clip ends. Waiting 360° files keep the panel
    // open even with an empty queue.
    if (pending == 0 && studioPending_.empty() && hooks_.closePanel) hooks_.closePanel();
}

void StabilizeModel::seedDemo(std::vector<std::string> studioFiles) {
    const auto notice = changed_.notice();
    queue_->seedDemo();
    studioPending_ = std::move(studioFiles);
    if (!studioPending_.empty()) lookForStudio();
}

// ---- the panel and the pilot's switches ---------------------------------------------

void StabilizeModel::openPanel() {
    const auto notice = changed_.notice();
    // The preference is optional: only a stored false equals false here, so the panel opens when
    // nothing was ever stored.
    if (prefs_.load().getBool("gyroflow_panel") == false) return;
    if (hooks_.openPanel) hooks_.openPanel();
}

std::vector<Gyroflow::Style> StabilizeModel::styles() const { return styles(prefs_.load()); }

// An absent or unknown style falls through to smooth, so the list is not empty in that case.
std::vector<Gyroflow::Style> StabilizeModel::styles(const JSONObject& prefs) {
    const auto style = prefs.getString("gyroflow_style");
    if (style == "both") return Gyroflow::styles();
    if (style == "rush") return {Gyroflow::rush()};
    return {Gyroflow::smooth()};
}

void StabilizeModel::setAuto(bool on) {
    const auto notice = changed_.notice();
    store([on](JSONObject& o) { o.set("gyroflow_auto", on); });
    log("[" + ClockText::now() + "] Automatic stabilizing is " + (on ? "ON" : "OFF") + ".", "info");
}

void StabilizeModel::setShowPanel(bool on) {
    const auto notice = changed_.notice();
    store([on](JSONObject& o) { o.set("gyroflow_panel", on); });
    // Switching off closes the panel at once; switching on only lets the next openPanel() through.
    if (!on && hooks_.closePanel) hooks_.closePanel();
}

void StabilizeModel::setStyle(const std::string& style) {
    const auto notice = changed_.notice();
    store([&style](JSONObject& o) { o.set("gyroflow_style", style); });
}

void StabilizeModel::setPaused(bool paused) {
    const auto notice = changed_.notice();
    store([paused](JSONObject& o) { o.set("gyroflow_paused", paused); });
    queue_->setPaused(paused);
    paused_ = paused;
    log("[" + ClockText::now() + "] Gyroflow stabilizing " +
            (paused ? "PAUSED — a render already running will finish" : "resumed") + ".",
        "info");
    // Comes last because readQueue() builds the status from paused_, set just above.
    refresh();
}

// ---- clips and 360° files -------------------------------------------------------------

void StabilizeModel::stabilizeClips(const std::vector<std::string>& chosen) {
    const auto notice = changed_.notice();
    if (chosen.empty()) return;
    const auto chosenStyles = styles();
    notice_ = "Looking for clips…";
    // The styles are read beforehand on the main thread. The job holds its own reference to the
    // queue, so the queue it fills stays alive even if setUp() puts another in its place.
    inBackground([this, chosen, chosenStyles, queue = queue_]() -> std::function<void()> {
        std::vector<fs::path> clips;
        for (const auto& item : chosen) {
            std::error_code ec;
            // symlink_status does not follow links, so a link to a folder is not scanned but
            // handed to enqueue() as it stands. A path that cannot be read gives an error code
            // instead of an exception and takes the same way.
            if (fs::is_directory(fs::symlink_status(item, ec))) {
                const auto found = GyroflowQueue::scan(item);
                clips.insert(clips.end(), found.begin(), found.end());
            } else {
                clips.emplace_back(item);
            }
        }
        const auto result = queue->enqueue(clips, chosenStyles, Gyroflow::Codec::hevc);
        return [this, result] {
            std::string notice = result.queued == 0
                                     ? "Nothing to stabilize."
                                     : "Queued " + std::to_string(result.queued) + " clip(s) for stabilizing.";
            // Skipped clips are counted by reason, not listed by name. Two left out for "b" and
            // one for "a" give " Left out: 1 a, 2 b."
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
            notice_ = notice;
            refresh();
            // Opened after refresh(), which could otherwise close the panel again.
            if (result.queued > 0) openPanel();
        };
    });
}

void StabilizeModel::studioReady(const std::vector<std::string>& files) {
    const auto notice = changed_.notice();
    // The studio is searched for only when the list goes from empty to filled; later files join a
    // list whose search has already been started.
    const bool first = studioPending_.empty();
    studioPending_.insert(studioPending_.end(), files.begin(), files.end());
    if (first && !studioPending_.empty()) lookForStudio();
    // The files must be in the list by now: with nothing pending and no file waiting, readQueue()
    // would close the panel.
    refresh();
    openPanel();
}

void StabilizeModel::dismissStudioFiles() {
    const auto notice = changed_.notice();
    studioPending_.clear();
    refresh();
}

void StabilizeModel::openInStudio() {
    // The studio is looked for and the files checked off the main thread;
    // the list empties when the answer arrives, unless the studio is missing.
    struct Found {
        std::optional<std::string> studio;
        std::vector<std::string> arguments;  // the files that still exist
    };
    // Both functions take a copy of the list as it is now, so the worker does not touch the member
    // and the answer knows which files were asked about.
    work().run<Found>(
        [waiting = studioPending_](std::stop_token) {
            Found found{DJIStudio::locate(std::nullopt, OutsideApp::searchPath()), {}};
            if (!found.studio) return found;
            for (const auto& f : waiting) {
                std::error_code ec;
                // A file whose check fails counts as gone. The paths are made absolute, so they do
                // not depend on the working directory of the studio's process.
                if (fs::exists(f, ec)) found.arguments.push_back(fs::absolute(f).lexically_normal().string());
            }
            return found;
        },
        [this, asked = studioPending_](Found found) {
            const auto notice = changed_.notice();
            if (!found.studio) {
                log("[" + ClockText::now() + "] DJI Studio is not installed on this computer.", "fail");
                return;
            }
            // Files that arrived meanwhile keep waiting.
            std::erase_if(studioPending_, [&asked](const std::string& f) {
                return std::find(asked.begin(), asked.end(), f) != asked.end();
            });
            // Files gone from the disk have left the waiting list too, because the erasing goes by
            // what was asked. If none is left, nothing is started.
            if (!found.arguments.empty()) {
                // Counted before the arguments are moved into the job below.
                const std::size_t files = found.arguments.size();
                work().run([binary = *found.studio, arguments = std::move(found.arguments)](std::stop_token) {
                    (void)ProcessRunner::run(binary, arguments, 30);
                });
                log("[" + ClockText::now() + "] Opened " + std::to_string(files) +
                        " file(s) in DJI Studio — export from there; the originals stay in your Library.",
                    "ok");
            }
            refresh();
        });
}

}  // namespace ferrow
