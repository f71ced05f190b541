/*
 * Takes each volume or opened folder from its arrival to a finished run. Arrivals go through
 * later() to checkAndOffload(), which starts a run thread or puts the card in the waiting list; a
 * run that ends calls startNextWaiting(), which sends the next card back through
 * checkAndOffload(). One mutex guards the lists, the counts and the snooze end, and it is released
 * before events, run building and joins, because those can take long or call back in. Work is
 * counted before it is handed over and uncounted only after it has run, so waitUntilIdle() sees no
 * false gap between two steps.
 */
#include "engine/run/AppController.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cards/RenameGuard.hpp"
#include "engine/discovery/CardDiscovery.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ThreadName.hpp"
#include "foundation/ThreadReaper.hpp"

namespace ferrow {

namespace {

// The path as the identity of a volume: without trailing slashes.
std::string pathKey(const std::string& volume) {
    // "/Volumes/CARD//" becomes "/Volumes/CARD"; the size test keeps a lone "/" from becoming
    // empty.
    std::string p = volume;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string lastComponent(const std::string& volume) {
    // The slashes must go first: filename() of a path ending in "/" is empty, so "/Volumes/CARD/"
    // would give no name.
    return std::filesystem::path(pathKey(volume)).filename().string();
}

}  // namespace

AppController::AppController(JSONFileStore prefs, MakeRun makeRun, IsCard isCard, Clock clock, Schedule schedule)
    : executor([](CardRun& run) { return run.run(); }),
      renameGuard(&RenameGuard::shared()),
      prefs_(std::move(prefs)),
      makeRun_(std::move(makeRun)),
      isCard_(std::move(isCard)),
      clock_(std::move(clock)),
      schedule_(std::move(schedule)) {}

AppController::IsCard AppController::defaultIsCard() {
    return [](const std::string& volume) {
        const CardDiscovery::CardTest test = CardDiscovery::isCardVolume(volume);
        return std::make_pair(test.isCard, test.reason);
    };
}

// --- reporting ---------------------------------------------------------------

void AppController::log(const std::string& message, const std::string& tag) {
    post(Event::Log{CardSession::tsPrefix() + message, tag});
}

// Runs the callback on whichever thread got here: the caller's, a timer's or a run's. Call it
// without lock_ held, since a callback that asks isSnoozed() or pendingCount() would lock the same
// mutex twice.
void AppController::post(Event event) {
    if (onEvent) onEvent(event);
}

void AppController::later(double delaySeconds, std::function<void(AppController&)> work) {
    {
        // Counted before the hand-over, so that work running at once on another thread cannot take
        // the count below zero or let the controller look idle.
        std::lock_guard<std::mutex> guard(lock_);
        ++scheduled_;
    }
    // Pending work holds no ownership: once a shared controller is gone, the call finds nothing to
    // lock and returns.
    std::weak_ptr<AppController> weak = weak_from_this();
    // Without shared ownership (a controller on the stack) the work still
    // runs; the owner then has to outlive it.
    AppController* raw = weak.expired() ? this : nullptr;
    auto call = [weak, raw, work = std::move(work)] {
        std::shared_ptr<AppController> self = weak.lock();
        AppController* target = self ? self.get() : raw;
        if (!target) return;
        // The count drops only after the work returns. Whatever the work started, queued or
        // scheduled is by then counted itself, so idle is not reported in between.
        work(*target);
        {
            std::lock_guard<std::mutex> guard(target->lock_);
            --target->scheduled_;
        }
        target->settled();
    };
    if (schedule_) {
        schedule_(delaySeconds, std::move(call));
        return;
    }
    if (!timers_.after(delaySeconds, std::move(call))) {
        // Closing down, or no thread to be had: the work is dropped.
        {
            std::lock_guard<std::mutex> guard(lock_);
            --scheduled_;
        }
        settled();
    }
}

// Needs no lock: each waiter tests the counts again under lock_ after waking, and the callers
// changed them under that lock.
void AppController::settled() { idle_.notify_all(); }

// --- volumes -----------------------------------------------------------------

void AppController::volumeAppeared(const std::string& volume) {
    const std::string name = lastComponent(volume);
    // Tested before the snooze, so a volume coming back under the name Ferrow gave it is reported
    // as a rename and does not start a second run.
    if (renameGuard && renameGuard->isExpected(name, renameWindowSec)) {
        log(name + ": renamed by Ferrow — ignored.", "info");
        return;
    }
    if (isSnoozed()) {
        log(name + ": ignored — snoozed.", "info");
        return;
    }
    log("New volume: " + name + " — settling " + std::to_string(static_cast<long long>(settleSec)) +
            "s, then checking…",
        "info");
    // Snooze is tested on arrival only: a card already settling goes on to its test. No card name
    // is passed, which makes checkAndOffload() apply the card test.
    later(settleSec, [volume](AppController& c) { c.checkAndOffload(volume, std::nullopt); });
    post(Event::RefreshStagingMenu{});
}

void AppController::retryVolume(const std::string& volume, const std::optional<std::string>& folderCardName) {
    later(retryDelaySec, [volume, folderCardName](AppController& c) { c.checkAndOffload(volume, folderCardName); });
}

void AppController::startFolderCard(const std::string& folder, const std::string& name) {
    bool inUse = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Compares names, whereas checkAndOffload() compares paths: two different folders opened
        // under one card name would both pass there.
        for (const auto& entry : active_) inUse = inUse || (entry->card == name && !entry->finished);
    }
    if (inUse) {
        log(name + ": an offload with that name is already running.", "info");
        return;
    }
    log("Folder opened as card " + name + ": " + folder, "info");
    // Even with no delay the check goes through later(), so building the run does not hold up the
    // calling thread.
    later(0, [folder, name](AppController& c) { c.checkAndOffload(folder, name); });
}

void AppController::volumeRemoved(const std::string& volume) {
    const std::string path = pathKey(volume);
    std::optional<Waiting> removedWaiting;
    bool running = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // One match is enough, as checkAndOffload() refuses a path that is already waiting. The
        // entry is copied before erase() makes the iterator invalid.
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (pathKey(it->volume) == path) {
                removedWaiting = *it;
                waiting_.erase(it);
                break;
            }
        }
        for (const auto& entry : active_) {
            if (entry->path == path && !entry->finished) running = true;
        }
    }
    const std::string name = lastComponent(volume);
    if (removedWaiting) {
        const std::string card = removedWaiting->folderCardName.value_or(name);
        log(card + ": removed while waiting for a free lane — dropped from the queue.", "info");
        post(Event::Dequeued{card, false});
        settled();
    } else if (running) {
        // A removal does not cancel the run. It only chooses the message: an eject by Ferrow
        // within the window is expected, anything else is logged as a failure.
        if (renameGuard && renameGuard->ejectWasOurs(name, ejectWindowSec)) {
            log(name + ": unmounted after Ferrow ejected it — as expected.", "info");
        } else {
            log(name +
                    ": removed while its transfer is running — the run will report any failure; the card was not "
                    "changed by Ferrow.",
                "fail");
        }
    }
    post(Event::RefreshStagingMenu{});
}

// --- admission ---------------------------------------------------------------

void AppController::checkAndOffload(const std::string& volume, const std::optional<std::string>& asCard) {
    // A run thread cannot join itself, so ended threads are collected here, when the next card is
    // checked.
    joinEndedRunThreads();
    const std::string path = pathKey(volume);
    std::string card;
    if (!asCard) {
        card = lastComponent(volume);
        const auto [isCard, reason] = isCard_(volume);
        if (!isCard) {
            log(card + ": ignored — " + reason, "info");
            return;
        }
        log(card + ": card confirmed — " + reason, "");
        if (onCardPresent) {
            // The callback is copied and called from work of its own, so a slow listener does not
            // delay this card's admission.
            auto present = onCardPresent;
            later(0, [present, volume](AppController&) { present(volume); });
        }
    } else {
        card = *asCard;
    }

    // The duplicate test and the taking of a lane or a place in line happen under one hold of the
    // lock; otherwise two checks of the same path could both pass.
    std::unique_lock<std::mutex> guard(lock_);
    // Finished runs go first: they would fill lanes in the count below and make a card inserted
    // again look like a duplicate.
    std::erase_if(active_, [](const std::shared_ptr<Entry>& e) { return e->finished; });
    bool duplicate = starting_.count(path) > 0;
    for (const auto& entry : active_) duplicate = duplicate || entry->path == path;
    for (const Waiting& w : waiting_) duplicate = duplicate || pathKey(w.volume) == path;
    if (duplicate) {
        guard.unlock();
        log(card + ": already running or waiting — ignored.", "info");
        return;
    }
    // Cards still being built take a lane too: with three runs active and one starting, 3 + 1 is
    // not below 4 and this card waits.
    if (static_cast<int>(active_.size() + starting_.size()) < maxConcurrent) {
        // Reserves the lane and the path while makeRun_ works without the lock.
        starting_.insert(path);
        guard.unlock();
        auto gate = std::make_shared<GraceGate>();
        std::shared_ptr<CardRun> run = makeRun_ ? makeRun_(volume, gate, asCard) : nullptr;
        // No run was built, so the lane is given back. A card may have queued while it was
        // reserved, and no run thread will end to start that card, so it is done here.
        if (!run) {
            {
                std::lock_guard<std::mutex> relock(lock_);
                starting_.erase(path);
            }
            settled();
            startNextWaiting();
            return;
        }
        // The entry and the run share one gate, which is how a snooze or a close reaches the grace
        // countdown of a run under way.
        auto entry = std::make_shared<Entry>(Entry{card, path, gate, run, false});
        run->session()->setRunning(true);
        {
            // The path moves from starting to active in one step, so a duplicate test finds it in
            // one or the other. The thread is counted before it exists, which leaves no idle
            // moment.
            std::lock_guard<std::mutex> relock(lock_);
            active_.push_back(entry);
            starting_.erase(path);
            ++liveThreads_;
        }
        post(Event::RunStarted{card});
        startRunThread(entry);
        return;
    }
    // Still under the lock that counted the lanes: a run ending after this point finds the card in
    // startNextWaiting(), so it is not left behind. The size after the push is the position,
    // counted from 1.
    waiting_.push_back(Waiting{volume, asCard});
    const int position = static_cast<int>(waiting_.size());
    guard.unlock();
    log(card + ": all " + std::to_string(maxConcurrent) + " lanes are busy — waiting (number " +
            std::to_string(position) +
            " in line); it starts by itself when a lane frees up. The card is untouched.",
        "info");
    post(Event::Queued{card, position});
    post(Event::ShowWindow{});
}

void AppController::startRunThread(const std::shared_ptr<Entry>& entry) {
    // Shared between the thread and its RunThread record, because the thread may end before the
    // record is stored.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The controller outlives its run threads: its destructor joins them.
    std::jthread thread([this, entry = std::shared_ptr<Entry>(entry), ended]() mutable {
        setCurrentThreadName("offload-" + entry->card);
        const RunOutcome outcome = executor(*entry->run);
        entry->run->session()->setRunning(false);
        {
            // Set before startNextWaiting(), which would otherwise still count this run as busy
            // and leave the lane empty.
            std::lock_guard<std::mutex> guard(lock_);
            entry->finished = true;
        }
        post(Event::RunFinished{entry->card, outcome, entry->path});
        startNextWaiting();
        // Lets go of this thread's hold on the run before the thread stops counting as live.
        entry.reset();
        {
            // The thread stays counted while it starts the next card. Setting the flag is nearly
            // its last act, so a join after seeing it is short.
            std::lock_guard<std::mutex> guard(lock_);
            --liveThreads_;
            ended->store(true);
            idle_.notify_all();
        }
    });
    std::lock_guard<std::mutex> guard(lock_);
    runThreads_.push_back(RunThread{std::move(thread), std::move(ended)});
}

void AppController::joinEndedRunThreads() {
    std::vector<std::jthread> ended;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = runThreads_.begin(); it != runThreads_.end();) {
            if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
                ended.push_back(std::move(it->thread));
                it = runThreads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined after the lock is released, so other threads are not held up.
    for (std::jthread& t : ended) t.join();
}

AppController::~AppController() {
    // Timers first, so that none starts a run while the runs are joined.
    timers_.stop();
    std::vector<RunThread> threads;
    {
        // The threads are taken out under the lock but joined without it: a run needs lock_ to
        // finish, and joining while holding it would deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        threads.swap(runThreads_);
    }
    for (RunThread& t : threads) {
        if (!t.thread.joinable()) continue;
        if (t.thread.get_id() == std::this_thread::get_id()) {
            // The controller is being destroyed from inside this run's own
            // thread, which cannot wait for itself: the reaper joins it.
            ThreadReaper::adopt(std::move(t.thread));
        } else {
            t.thread.join();
        }
    }
}

void AppController::startNextWaiting() {
    for (;;) {
        std::unique_lock<std::mutex> guard(lock_);
        int busy = static_cast<int>(starting_.size());
        // Finished entries may still be in the list here, so they are skipped: four entries with
        // one finished, and none starting, give busy = 3 and a free lane.
        for (const auto& entry : active_) busy += entry->finished ? 0 : 1;
        if (busy >= maxConcurrent || waiting_.empty()) return;
        Waiting next = waiting_.front();
        // Must leave the list before it is checked again, or checkAndOffload() would take it for a
        // duplicate of itself.
        waiting_.pop_front();
        // Counted before the lock goes, so the controller never looks idle
        // between taking the card out and scheduling its test.
        ++scheduled_;
        guard.unlock();

        const std::string card = next.folderCardName.value_or(lastComponent(next.volume));
        if (FileWalk::entryExists(pathKey(next.volume))) {
            log(card + ": a lane is free — starting now.", "info");
            post(Event::Dequeued{card, true});
            // The card passes the whole check again; if another card took the lane meanwhile, it
            // goes to the back of the line. later() has added its own count, so the temporary one
            // can go.
            later(0, [next](AppController& c) { c.checkAndOffload(next.volume, next.folderCardName); });
            {
                std::lock_guard<std::mutex> relock(lock_);
                --scheduled_;
            }
            return;
        }
        log(card + ": gone before a lane freed up — dropped from the queue.", "info");
        post(Event::Dequeued{card, false});
        {
            std::lock_guard<std::mutex> relock(lock_);
            --scheduled_;
        }
        // This card is gone, so the loop offers the lane to the next one.
        settled();
    }
}

// --- snooze and close --------------------------------------------------------

bool AppController::isSnoozed() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Only reads: an end that has passed counts as not snoozed, but it stays set until
    // snoozeTick() or toggleSnooze() clears it.
    return snoozeUntil_ && clock_() < *snoozeUntil_;
}

void AppController::toggleSnooze() {
    std::unique_lock<std::mutex> guard(lock_);
    if (snoozeUntil_) {
        snoozeUntil_.reset();
        guard.unlock();
        post(Event::SnoozeChanged{std::nullopt});
        log("Snooze cancelled — watching for cards.", "info");
        return;
    }
    int minutes = defaultSnoozeMinutes;
    if (const std::optional<std::int64_t> stored = prefs_.load().getInt("snooze_minutes")) {
        // Limited before the cast, so any stored number fits an int: 0 gives 1 minute, 5000000
        // gives 1000000.
        minutes = *stored < 1 ? 1 : (*stored > 1000000 ? 1000000 : static_cast<int>(*stored));
    }
    const TimePoint until = clock_() + std::chrono::minutes(minutes);
    snoozeUntil_ = until;
    // Copied under the lock and cancelled after it; the shared pointers keep the gates alive if an
    // entry is erased meanwhile. Only the countdowns are cancelled, not the runs.
    std::vector<std::shared_ptr<GraceGate>> gates;
    for (const auto& entry : active_) gates.push_back(entry->gate);
    guard.unlock();
    for (const auto& gate : gates) gate->cancel();
    post(Event::SnoozeChanged{until});
    log("Snoozed for " + durationWords(minutes) + " — cards inserted during this time will be ignored.", "info");
}

std::optional<std::string> AppController::snoozeTick() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!snoozeUntil_) return std::nullopt;
    const double remaining = std::chrono::duration<double>(*snoozeUntil_ - clock_()).count();
    if (remaining > 0) return "Snoozed — " + countdown(remaining) + " remaining";
    snoozeUntil_.reset();
    guard.unlock();
    post(Event::SnoozeChanged{std::nullopt});
    log("Snooze ended — watching for cards.", "info");
    return std::nullopt;
}

void AppController::closeRequested() {
    std::vector<std::shared_ptr<CardRun>> runs;
    std::vector<std::shared_ptr<GraceGate>> gates;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& entry : active_) {
            runs.push_back(entry->run);
            gates.push_back(entry->gate);
        }
        // Emptied before any run is cancelled, so a run that ends because of it finds no waiting
        // card to start.
        waiting_.clear();
    }
    settled();
    for (const auto& gate : gates) gate->cancel();
    for (const auto& run : runs) run->session()->cancel();
}

// --- counts ------------------------------------------------------------------

int AppController::pendingCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(waiting_.size() + starting_.size());
}

bool AppController::isIdle() const {
    std::lock_guard<std::mutex> guard(lock_);
    return scheduled_ == 0 && liveThreads_ == 0 && starting_.empty() && waiting_.empty();
}

bool AppController::waitUntilIdle(double timeoutSeconds) const {
    std::unique_lock<std::mutex> guard(lock_);
    // Repeats the test of isIdle() because calling it here would lock lock_ a second time. At the
    // timeout the test is made once more and its result returned.
    return idle_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), [this] {
        return scheduled_ == 0 && liveThreads_ == 0 && starting_.empty() && waiting_.empty();
    });
}

// --- texts -------------------------------------------------------------------

std::string AppController::durationWords(int minutes) {
    // Hours are used only when they come out whole: 90 stays "90 minutes", 120 becomes "2 hours".
    if (minutes % 60 != 0) return std::to_string(minutes) + " minutes";
    if (minutes == 60) return "1 hour";
    return std::to_string(minutes / 60) + " hours";
}

std::string AppController::countdown(double seconds) {
    // Fractions are cut off, not rounded: 59.9 shows "0:59". From 3600 on, hours are added, so
    // 3725 shows "1:02:05".
    const long long s = static_cast<long long>(seconds);
    char buf[64];
    if (s < 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", (s % 3600) / 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
    }
    return buf;
}

}  // namespace ferrow
