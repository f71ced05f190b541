#pragma once
// The admission controller: decides which mounted volumes are cards, lets at
// most four card runs go at once on threads of their own, keeps the others
// waiting in arrival order, and reports everything through one event
// callback. It never copies, renames or ejects anything itself.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/DelayedWork.hpp"

#include "engine/run/GraceGate.hpp"
#include "engine/run/RunOutcome.hpp"
#include "foundation/JSONFileStore.hpp"

namespace ferrow {

class CardRun;
class RenameGuard;

class AppController : public std::enable_shared_from_this<AppController> {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Event {
        // One log line; the text already starts with "[HH:mm:ss] ".
        struct Log {
            std::string text;
            std::string tag;
            bool operator==(const Log&) const = default;
        };
        struct Status {
            std::string text;
            bool operator==(const Status&) const = default;
        };
        // Snooze started (with its end) or ended (none).
        struct SnoozeChanged {
            std::optional<TimePoint> until;
            bool operator==(const SnoozeChanged&) const = default;
        };
        struct RunStarted {
            std::string card;
            bool operator==(const RunStarted&) const = default;
        };
        struct RunFinished {
            std::string card;
            RunOutcome outcome;
            std::string path;  // the volume's or folder's path
            bool operator==(const RunFinished&) const = default;
        };
        // The card waits; position counts from 1.
        struct Queued {
            std::string card;
            int position = 0;
            bool operator==(const Queued&) const = default;
        };
        // The card left the waiting list: started true = it is being started,
        // false = dropped.
        struct Dequeued {
            std::string card;
            bool started = false;
            bool operator==(const Dequeued&) const = default;
        };
        struct ShowWindow {
            bool operator==(const ShowWindow&) const = default;
        };
        struct RefreshStagingMenu {
            bool operator==(const RefreshStagingMenu&) const = default;
        };

        using Value = std::variant<Log, Status, SnoozeChanged, RunStarted, RunFinished, Queued, Dequeued, ShowWindow,
                                   RefreshStagingMenu>;
        Value value;

        template <class Case>
        Event(Case c) : value(std::move(c)) {}
        template <class Case>
        const Case* as() const { return std::get_if<Case>(&value); }

        bool operator==(const Event&) const = default;
    };

    // One admitted run.
    struct Entry {
        std::string card;  // the card name shown everywhere
        std::string path;  // the volume's or folder's path: the identity for duplicate tests
        std::shared_ptr<GraceGate> gate;
        std::shared_ptr<CardRun> run;
        bool finished = false;  // changed only under the controller's lock
    };

    // (is a card, reason shown after the volume name).
    using IsCard = std::function<std::pair<bool, std::string>(const std::string& volume)>;
    // Builds the complete run of one card, or none after reporting why. The
    // folder-card name is given for a folder opened as a card.
    using MakeRun = std::function<std::shared_ptr<CardRun>(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                                           const std::optional<std::string>& folderCardName)>;
    using Clock = std::function<TimePoint()>;
    // Runs `work` once, `delaySeconds` from now, off the calling thread.
    using Schedule = std::function<void(double delaySeconds, std::function<void()> work)>;
    using Executor = std::function<RunOutcome(CardRun&)>;

    static constexpr int maxConcurrent = 4;
    static constexpr int defaultSnoozeMinutes = 120;

    AppController(JSONFileStore prefs, MakeRun makeRun, IsCard isCard = defaultIsCard(),
                  Clock clock = [] { return std::chrono::system_clock::now(); },
                  Schedule schedule = defaultSchedule());
    // Waits for the run threads still going: close first.
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Set right after creation, before the first volume is reported.
    std::function<void(const Event&)> onEvent = [](const Event&) {};
    // Told about every volume that passes the card test.
    std::function<void(const std::string& volume)> onCardPresent;
    // Delay between a volume appearing and its card test.
    double settleSec = 4.0;
    // Grace length; not read here (each run carries its own).
    int graceSec = 10;
    // What a run thread executes; CardRun::run by default.
    Executor executor;
    // A volume this app renamed to its name within this many seconds is
    // ignored when it appears.
    double renameWindowSec = 180;
    // A running card's volume that this app ejected within this many seconds
    // went away as expected.
    double ejectWindowSec = 120;
    // Delay of a card test asked for again (after a permission prompt).
    double retryDelaySec = 0.5;
    // The notes of renames and ejects; the process-wide one by default.
    RenameGuard* renameGuard;

    // The app's calls, from its main thread.
    void volumeAppeared(const std::string& volume);
    void volumeRemoved(const std::string& volume);
    // A folder opened as a card is checked again under its card name.
    void retryVolume(const std::string& volume, const std::optional<std::string>& folderCardName = std::nullopt);
    void startFolderCard(const std::string& folder, const std::string& name);
    void toggleSnooze();
    // The status text while snoozed; none otherwise (ends an expired snooze).
    std::optional<std::string> snoozeTick();
    // The main window is closing: cancel every grace countdown, forget the
    // waiting cards, stop each run's current tool and call its cancel hook.
    void closeRequested();

    // Waiting plus starting cards.
    int pendingCount() const;
    bool isSnoozed() const;

    // No card test pending, no card starting or waiting, no run thread alive.
    bool isIdle() const;
    // Blocks until isIdle() or the time runs out; true when idle.
    bool waitUntilIdle(double timeoutSeconds) const;

    // "90 minutes", "1 hour", "2 hours".
    static std::string durationWords(int minutes);
    // "0:59", "1:00:00".
    static std::string countdown(double seconds);

    // The card test of the card discovery with its system reader.
    static IsCard defaultIsCard();
    // No schedule of the caller's: delayed calls then wait on timer threads
    // the controller owns, which end with it.
    static Schedule defaultSchedule() { return {}; }

private:
    struct Waiting {
        std::string volume;
        std::optional<std::string> folderCardName;  // kept while the card waits
    };

    void checkAndOffload(const std::string& volume, const std::optional<std::string>& asCard);
    void startNextWaiting();
    void startRunThread(const std::shared_ptr<Entry>& entry);
    // Joins the run threads that have ended (never the calling one).
    void joinEndedRunThreads();
    // Hands work to `schedule`, counted until it has run.
    void later(double delaySeconds, std::function<void(AppController&)> work);
    void log(const std::string& message, const std::string& tag);
    void post(Event event);
    void settled();  // after a count dropped

    JSONFileStore prefs_;
    MakeRun makeRun_;
    IsCard isCard_;
    Clock clock_;
    Schedule schedule_;

    mutable std::mutex lock_;
    std::optional<TimePoint> snoozeUntil_;
    std::vector<std::shared_ptr<Entry>> active_;
    std::deque<Waiting> waiting_;
    std::set<std::string> starting_;
    int scheduled_ = 0;       // handed to `schedule`, not yet run
    int liveThreads_ = 0;     // run threads not yet at their end
    struct RunThread {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<RunThread> runThreads_;
    mutable std::condition_variable idle_;
    DelayedWork timers_{"admission-timer"};  // used when schedule_ is empty
};

}  // namespace ferrow
