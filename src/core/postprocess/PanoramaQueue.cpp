// The preview side of the panorama queue: jobs, the coordinator, the
// renders and their booking back.

#include "postprocess/PanoramaQueue.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
#include "foundation/ThreadName.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

constexpr double GiB = 1073741824.0;

// Rounds down instead of to the nearest: 59.9 becomes "59".
std::string wholeNumber(double v) { return std::to_string(static_cast<long long>(std::floor(v))); }

bool entryAt(const fs::path& p) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a marker that is a dangling link still counts as
    // present. A path that cannot be examined counts as absent.
    return fs::exists(fs::symlink_status(p, ec));
}

fs::path previewsFolder(const fs::path& set) {
    return set.parent_path() / (set.filename().string() + "_previews");
}

}  // namespace

PanoramaQueue::PanoramaQueue() {
    // turn() calls this afresh each time, so a PanoVolo that appears in a PATH folder later is
    // found without a restart.
    binary = [] {
        const char* path = std::getenv("PATH");
        return PanoVolo::locate(std::nullopt, path ? path : "");
    };
}

// The threads use this object's members, so they must be joined before any member is destroyed.
PanoramaQueue::~PanoramaQueue() { stop(); }

// ---- Delivery of log lines and changes, never under the lock ----

void PanoramaQueue::wake() {
    // The flag keeps a wake that comes while the coordinator is busy and not waiting; its next
    // wait then ends at once instead of sleeping through the news.
    woken_ = true;
    cond_.notify_all();
}

void PanoramaQueue::say(std::string line) { outbox_.push_back(std::move(line)); }

void PanoramaQueue::changed() { outboxChanged_ = true; }

void PanoramaQueue::deliver(Lock& lk) {
    // One deliverer at a time keeps the lines in order; the others leave
    // theirs to it. A callback that reaches the queue again finds the
    // delivery under way and returns.
    if (delivering_) return;
    delivering_ = true;
    // Other threads may add lines while the lock is released for the callbacks, so the outbox is
    // looked at again until it is empty.
    while (!outbox_.empty() || outboxChanged_) {
        auto lines = std::move(outbox_);
        outbox_.clear();
        // Taken and cleared before the lock is released, so a change raised during the callbacks
        // sets the flag anew and gets a call of its own. Several changes before this point merge
        // into one call.
        const bool change = std::exchange(outboxChanged_, false);
        lk.unlock();
        for (const auto& line : lines)
            if (log) log(line);
        if (change && onChange) onChange();
        lk.lock();
    }
    delivering_ = false;
}

void PanoramaQueue::saveState() {
    if (!statePath) return;
    JSONArray sets;
    // A job stays in jobs_ until its last projection is settled, so a set that is being rendered
    // is saved too and is picked up again after a quit.
    for (const auto& job : jobs_) sets.emplace_back(job.folder.string());
    JSONObject state{{"sets", JSONValue(std::move(sets))}};
    if (const Result<void> saved = SafeWrite::atomic(state.dumps(2) + "\n", *statePath); !saved) {
        say("PANORAMA \u26a0 the queue could not be saved for the next launch (" + saved.error().message + ")");
    }
}

void PanoramaQueue::ensureStarted() {
    if (started_ || quitting_) return;
    started_ = true;
    coordinator_ = std::jthread([this] {
        setCurrentThreadName("panorama-queue");
        coordinate();
    });
}

int PanoramaQueue::renderersRunning() const { return probes.externalRenders ? probes.externalRenders() : 0; }

long long PanoramaQueue::budgetNow() const {
    // With the default fraction, 16 GiB of memory gives a budget of 11.2 GiB, just enough for one
    // full-resolution render at the 11 GiB floor.
    return static_cast<long long>(limits.budgetFraction * static_cast<double>(probes.ramBytes()));
}

// ---- Public calls ----

void PanoramaQueue::enqueue(const std::vector<std::string>& setPaths) {
    Lock lk(lock_);
    if (quitting_) return;
    // Outcomes of earlier sets stay visible until new sets arrive at an empty queue; sets added to
    // a running batch keep them.
    if (jobs_.empty()) finished_.clear();
    bool added = false;
    for (const auto& path : setPaths) {
        const fs::path folder(path);
        const std::string name = folder.filename().string();
        if (!PanoVolo::isPanFolderName(name)) continue;
        // Each job is appended before the next path is looked at, so this also catches a set named
        // twice in the same call.
        if (findJob(folder)) continue;
        Job job;
        job.folder = folder;
        job.tiles = tileCount(folder);
        job.need = fastPreviews ? proxyNeed(limits, job.tiles) : fullNeed(limits, inputBytes(folder));
        job.todo = projectionsFor(job.tiles);
        job.want = static_cast<int>(job.todo.size());
        jobs_.push_back(std::move(job));
        added = true;
        say("PANORAMA ▶ queued " + name + " (" + std::to_string(jobs_.back().tiles) + " tiles)");
    }
    if (added) saveState();
    ensureStarted();
    wake();
    changed();
    deliver(lk);
}

std::function<void(const std::vector<std::string>&)> PanoramaQueue::handOff(std::shared_ptr<PanoramaQueue> queue) {
    return [queue = std::move(queue)](const std::vector<std::string>& sets) { queue->enqueue(sets); };
}

void PanoramaQueue::resume() {
    if (!statePath) return;
    const auto read = SafeWrite::readFile(*statePath);
    if (read.status != SafeWrite::ReadStatus::ok) return;
    const auto state = parseJSONObject(read.bytes);
    if (!state) return;
    std::vector<std::string> paths;
    if (const auto* sets = state->get("sets"); sets && sets->arrayValue())
        for (const auto& v : *sets->arrayValue())
            if (const auto* s = v.stringValue()) paths.push_back(*s);
    if (!paths.empty()) enqueue(paths);
}

std::vector<PanoramaQueue::SetState> PanoramaQueue::snapshot() const {
    std::lock_guard guard(lock_);
    std::vector<SetState> out;
    for (const auto& f : finished_) out.push_back({f.name, f.phase, f.path});
    for (const auto& job : jobs_) {
        // A set between two renders has nothing in flight but still counts as rendering once a
        // projection has succeeded or failed. One that is only being prepared shows as queued.
        const bool rendering = job.inflight > 0 || !job.ok.empty() || !job.errors.empty();
        out.push_back({job.folder.filename().string(), rendering ? Phase::rendering : Phase::queued,
                       job.folder.string()});
    }
    return out;
}

PanoramaQueue::Counts PanoramaQueue::counts() const {
    std::lock_guard guard(lock_);
    return {static_cast<int>(jobs_.size()), booking_.running};
}

bool PanoramaQueue::paused() const {
    std::lock_guard guard(lock_);
    return paused_;
}

void PanoramaQueue::setPaused(bool value) {
    Lock lk(lock_);
    // Pausing only keeps turn() from starting more; renders already running go on to their end.
    paused_ = value;
    wake();
    changed();
    deliver(lk);
}

bool PanoramaQueue::enabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

void PanoramaQueue::setEnabled(bool value) {
    Lock lk(lock_);
    enabled_ = value;
    wake();
    changed();
    deliver(lk);
}

void PanoramaQueue::stop() {
    std::list<Worker> workers;
    {
        Lock lk(lock_);
        // The flag and the signals below share one hold of the lock. previewTurn() checks the flag
        // and adds its worker under the same lock, so no render can start in between and miss its
        // signal.
        quitting_ = true;
        wake();
        // Each render's whole process group, not only PanoVolo itself.
        // The group first, while its leader still holds the pid; then the
        // mark that ends the render as stopped (and stops a child that is
        // only about to start).
        for (auto& w : workers_) {
            w.handle->terminateGroupThenKill();
            w.handle->cancel();
        }
    }
    // The coordinator goes first, since it is the one that adds preview workers. After an earlier
    // stop() it is no longer joinable and the lists are empty, so a second call does nothing more.
    if (coordinator_.joinable()) coordinator_.join();
    {
        Lock lk(lock_);
        // The workers are moved out and joined without the lock, because each render thread needs
        // the lock in finish() before it can return; joining under it would deadlock.
        workers.splice(workers.end(), workers_);
    }
    workers.clear();  // joins every render and export thread
}

// ---- The coordinator ----

std::list<PanoramaQueue::Worker> PanoramaQueue::finishedWorkers() {
    std::list<Worker> done;
    for (auto it = workers_.begin(); it != workers_.end();) {
        // Fetched before the splice, after which the iterator belongs to the other list and
        // stepping it would walk that one.
        auto next = std::next(it);
        if (it->done->load()) done.splice(done.end(), workers_, it);
        it = next;
    }
    return done;
}

void PanoramaQueue::startWorker(std::function<void(std::shared_ptr<ChildHandle>)> body, std::string name) {
    auto handle = std::make_shared<ChildHandle>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker worker;
    worker.handle = handle;
    worker.done = done;
    worker.thread = std::jthread([body = std::move(body), handle, done, name = std::move(name)] {
        setCurrentThreadName(name);
        body(handle);
        // Set last, so that a worker seen as done has nothing left but to return, and joining it
        // takes no noticeable time.
        done->store(true);
    });
    workers_.push_back(std::move(worker));
}

void PanoramaQueue::coordinate() {
    Lock lk(lock_);
    while (!quitting_) {
        // A result of 0 asks for another turn at once; a positive one is the longest wait in
        // seconds, which wake() can cut short.
        const double wait = turn(lk);
        deliver(lk);
        {
            auto ended = finishedWorkers();
            lk.unlock();
            ended.clear();  // joins threads that have returned
            lk.lock();
        }
        // The lock was released for the callbacks and the joins, so a quit may have come in
        // meanwhile.
        if (quitting_) break;
        if (wait > 0) {
            cond_.wait_for(lk, std::chrono::duration<double>(wait), [&] { return woken_ || quitting_; });
            woken_ = false;
        }
    }
}

double PanoramaQueue::turn(Lock& lk) {
    if (!enabled_ || paused_) return 3;
    // Called with the lock held, so the owner's function must not call back into the queue.
    const auto bin = binary ? binary() : std::nullopt;
    if (!bin) return 3;
    const long long budget = budgetNow();
    // Previews go before exports: an export gets its turn only when no set has a projection left
    // to start, even if the preview is then refused for lack of memory.
    if (const auto index = nextItem()) return previewTurn(lk, *index, *bin, budget);
    return exportTurn(*bin, budget);
}

std::optional<std::size_t> PanoramaQueue::nextItem() const {
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        if (!jobs_[i].todo.empty()) return i;
    return std::nullopt;
}

std::optional<std::size_t> PanoramaQueue::findJob(const fs::path& folder) const {
    for (std::size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].folder == folder) return i;
    return std::nullopt;
}

double PanoramaQueue::previewTurn(Lock& lk, std::size_t index, const std::string& bin, long long budget) {
    // A copy, because prepare() may release the lock, and by then jobs_ may have grown or moved.
    // The job is looked up again by folder afterwards.
    const fs::path folder = jobs_[index].folder;
    if (!prepare(lk, index, budget)) return 0;
    const auto found = findJob(folder);
    if (!found || quitting_) return 0;
    Job& job = jobs_[*found];
    // A refusal changes nothing in the job; it is tried again after 5 seconds, or sooner when a
    // finishing render wakes the coordinator.
    if (!admit(limits, probes, booking_, job.need, budget, now())) return 5;

    // Booked under the same hold of the lock as the test, so two renders cannot both claim the
    // same room. finish() gives back exactly this amount.
    booking_.reserved += job.need;
    booking_.running += 1;
    const std::string projection = job.todo.front();
    job.todo.erase(job.todo.begin());
    job.inflight += 1;

    const double r = job.retried.count(projection) ? 2 : 1;
    const double cap = job.proxy ? 900 : 10800;
    const double limit = std::min(
        concurrencyFactor(booking_.running) * swapFactor(limits, probes) * baseSeconds(job.tiles) * r, cap);
    const auto proxy = job.proxy;
    const int tiles = job.tiles;
    const long long need = job.need;
    startWorker(
        [this, bin, proxy, folder, projection, tiles, limit, need](std::shared_ptr<ChildHandle> handle) {
            const fs::path source = proxy ? *proxy : folder;
            const fs::path dest = previewsFolder(folder) / projection;
            const std::vector<std::string> flags = proxy ? std::vector<std::string>{"-j"} : std::vector<std::string>{};
            const auto result =
                PanoVolo::render(bin, source, dest, projection, "jpeg", flags, tiles, limit, nullptr, handle);
            finish(folder, need, projection, result);
        },
        "panorama-render");
    changed();
    return 0;
}

void PanoramaQueue::drop(std::size_t index) {
    const Job& job = jobs_[index];
    const bool done = entryAt(job.folder / markerPreviews) || entryAt(previewsFolder(job.folder) / "index.html");
    // Must come before the erase, because job refers into jobs_.
    record(job.folder.filename().string(), done ? Phase::done : Phase::skipped, job.folder.string());
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(index));
    saveState();
    changed();
}

bool PanoramaQueue::prepare(Lock& lk, std::size_t index, long long budget) {
    Job& job = jobs_[index];
    if (job.prepared) return true;
    // Folder and name are copies, so they stay valid after drop() has erased the job or the lock
    // has been released.
    const fs::path folder = job.folder;
    const std::string name = folder.filename().string();
    const fs::path previews = previewsFolder(folder);
    auto leave = [&](const std::string& text) {
        say("PANORAMA ▶ " + name + ": " + text);
        drop(index);
        return false;
    };
    if (entryAt(folder / markerPreviews) || entryAt(previews / "index.html"))
        return leave("previews already exist — left as they are");
    if (entryAt(folder / markerSkipped)) return leave("marked too large for a renderer — left alone");
    if (failedAttempts(folder) >= maxFailedAttempts)
        return leave("failed 3 times before — parked (delete .ferrow-pano-failed to retry)");
    if (job.tiles == 0) return leave("no tiles in the folder");
    // admit() compares with the budget only when something is already booked, so without this test
    // an oversized set would start on an idle queue. The marker makes later runs leave the set
    // alone.
    if (job.need > budget) {
        say("PANORAMA ▶ " + name + ": needs ~" + wholeNumber(static_cast<double>(job.need) / GiB) + " GB / " +
            std::to_string(job.tiles) + " tiles, over this computer's limit");
        writeMarker(folder, markerSkipped, JSONObject{{"est_rss_gb", static_cast<double>(job.need) / GiB}});
        drop(index);
        return false;
    }
    // A previews folder with no recorded failure and no claim of ours was made by someone else.
    // With either of them it is left from our own earlier attempt, and the set may go on.
    if (entryAt(previews) && failedAttempts(folder) == 0 && !claimIsOurs(folder))
        return leave("another renderer has already started it — left alone");
    if (!claim(folder)) return leave("claimed by another renderer — left alone");
    std::error_code ec;
    fs::create_directories(previews, ec);
    if (!fastPreviews) {
        job.prepared = true;
        return true;
    }

    // Both lookups run with the lock held and must not call into the queue; only the slow making
    // of the tiles below runs without it.
    const auto tool = exiftool ? exiftool() : std::nullopt;
    const auto converter = ffmpeg ? ffmpeg() : std::nullopt;
    lk.unlock();
    const auto proxy = PanoVolo::makeProxies(folder, tool, converter);
    lk.lock();

    const auto again = findJob(folder);
    if (!again || quitting_) {
        if (proxy) PanoVolo::removeProxies(*proxy);
        return false;
    }
    Job& same = jobs_[*again];
    if (!proxy) {
        say("PANORAMA ▶ " + name + ": could not make stand-in tiles — rendering the full-resolution tiles");
        // The render now reads the original tiles, so the larger need has to be booked.
        same.need = fullNeed(limits, inputBytes(folder));
    } else {
        same.proxy = proxy;
        say("PANORAMA ▶ " + name + ": fast previews from small stand-in tiles");
    }
    same.prepared = true;
    return true;
}

void PanoramaQueue::finish(const fs::path& folder, long long need, const std::string& projection,
                          const Result<PanoVolo::Rendered>& result) {
    const std::string name = folder.filename().string();
    Lock lk(lock_);
    // Given back before any return below, on success, failure and quit alike; otherwise the room
    // would stay booked.
    booking_.reserved -= need;
    booking_.running -= 1;
    const auto index = findJob(folder);
    if ((!result && result.error().code == PanoVolo::stoppedCode) || quitting_) {
        // Ended by the quit: no verdict on the set. Its claim stays for the
        // next run of the application to take over, and the projection is
        // started again should the queue go on.
        if (index) {
            Job& job = jobs_[*index];
            job.inflight -= 1;
            job.todo.insert(job.todo.begin(), projection);
        }
        wake();
        changed();
        deliver(lk);
        return;
    }
    if (result) {
        say("PANORAMA ▶ " + name + " " + projection + ": done in " + wholeNumber(result->seconds) + " s, peak " +
            wholeNumber(static_cast<double>(result->peakRSS) / 1048576.0) + " MB");
        auto& longest = previewSeconds_[folder.string()];
        // Keeps the slowest successful render of the set: 80 seconds followed by 65 leaves 80.
        longest = std::max(longest, result->seconds);
    } else {
        say("PANORAMA ▶ " + name + " " + projection + ": FAILED — " + result.error().message);
    }
    if (index) {
        Job& job = jobs_[*index];
        job.inflight -= 1;
        bool settled = true;
        if (result) {
            job.ok.push_back(projection);
        } else if (result.error().code == PanoVolo::timedOutCode && !job.retried.count(projection)) {
            // The mark allows one retry only: previewTurn() doubles the limit for it, and a second
            // timeout falls through to the errors below.
            job.retried.insert(projection);
            job.todo.push_back(projection);
            say("PANORAMA ▶ " + name + " " + projection + ": timed out — will try once more with twice the time");
            settled = false;
        } else {
            job.errors.push_back(projection + ": " + result.error().message);
        }
        // Several projections of a set may run at once, and only the last to end, with none left
        // to start, closes the set.
        if (settled && job.todo.empty() && job.inflight == 0) {
            // Moved out before the erase, which would destroy the job; the lines below work on
            // this copy.
            const Job ended = std::move(job);
            jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(*index));
            saveState();
            if (ended.proxy) PanoVolo::removeProxies(*ended.proxy);
            const int okCount = static_cast<int>(ended.ok.size());
            // One missing projection fails the whole set: 2 of 3 rendered counts as a failed
            // attempt, and after the third prepare() parks the set.
            if (okCount < ended.want) {
                const int attempts = failedAttempts(folder) + 1;
                JSONArray errors;
                for (std::size_t i = 0; i < ended.errors.size() && i < 5; ++i) errors.emplace_back(ended.errors[i]);
                writeMarker(folder, markerFailed,
                            JSONObject{{"attempts", attempts}, {"errors", JSONValue(std::move(errors))}});
                record(name, Phase::failed, folder.string());
                say("PANORAMA ✗ " + name + ": " + std::to_string(okCount) + " of " + std::to_string(ended.want) +
                    " previews rendered (attempt " + std::to_string(attempts) + " of 3) — " +
                    (ended.errors.empty() ? std::string() : ended.errors.front()));
            } else {
                record(name, Phase::done, folder.string());
                writeMarker(folder, markerPreviews,
                            JSONObject{{"projections_ok", okCount}, {"by", "ferrow"}, {"fast", ended.proxy.has_value()}});
                std::error_code ec;
                // A success wipes the count of earlier failures.
                fs::remove(folder / markerFailed, ec);
                say("PANORAMA ✓ " + name + ": " + std::to_string(okCount) + " of " + std::to_string(ended.want) +
                    " previews");
            }
            std::error_code ec;
            // The claim is released after the outcome marker is written, so a renderer that takes
            // the set next already finds the verdict.
            fs::remove_all(folder / markerClaim, ec);
        }
    }
    // Memory and a slot are free again, so the coordinator tests the next render now instead of
    // sitting out its wait.
    wake();
    changed();
    deliver(lk);
}

void PanoramaQueue::record(const std::string& name, Phase phase, const std::string& path) {
    // A newer outcome replaces the one of the same name and moves to the end; beyond 40 entries
    // the oldest go first.
    std::erase_if(finished_, [&](const Finished& f) { return f.name == name; });
    finished_.push_back({name, phase, path});
    while (finished_.size() > 40) finished_.erase(finished_.begin());
}

}  // namespace ferrow
