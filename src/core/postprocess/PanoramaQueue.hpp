#pragma once
// The background queue that turns panorama sets into preview pictures, one
// per projection, and runs full-resolution exports, with PanoVolo, within a
// memory budget of this machine.
//
// A panorama set is a folder named like "2024-05-01_14.32.10-Barn_2-pan"
// holding the tiles of one panorama. Its previews lie in the sibling folder
// "<set>_previews", one folder per projection. Inside the set the queue
// keeps three marker files that record outcomes and a claim folder that
// keeps two renderers (this machine's or another's) off the same set; other
// tools that file the same library honour them, so their names and contents
// are fixed.
//
// One coordinator thread ("panorama-queue") decides what may run: it
// prepares a set (markers, claim, previews folder, stand-in tiles), asks the
// admission test whether memory allows one more render, and starts each
// render on a thread of its own ("panorama-render"; exports on
// "panorama-export"). The queue's lock is never held while it calls out to
// its owner (`log`, `onChange`), while stand-in tiles are made or while a
// render runs, so `snapshot()` and the other readers never wait on one.
// The owner's callbacks are delivered in order from the queue's threads
// and from the public calls; they must only hand their work on (post it to
// the application's thread) and must not call `enqueue` or
// `requestExport` themselves.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "postprocess/PanoVolo.hpp"

namespace ferrow {

class ChildHandle;

class PanoramaQueue {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // ---- Memory budget and admission ----

    struct Limits {
        double budgetFraction = 0.7;  // share of physical memory booked at once
        int maxParallel = 3;          // PanoVolo processes at once, ours and foreign
        int minFreePct = 25;          // free-memory floor where it applies
        double swapCapGB = 12.0;      // swap in use above which renders wait; <= 0: no swap tests
        double swapWaitMax = 60.0;    // seconds an idle queue waits for swap before starting anyway
        long long minInstanceRSS = 11LL * 1024 * 1024 * 1024;
        long long overhead = 1LL * 1024 * 1024 * 1024;
        double rssPerInput = 3.0;     // memory bytes per input byte, full resolution
        int stereoOverTiles = 33;     // more tiles: stereographic only
        double claimStale = 7200.0;   // seconds after which a claim is taken over
    };

    // The machine's state as admission sees it; each may be called from any
    // thread and must not call into the queue.
    struct Probes {
        std::function<long long()> ramBytes = [] { return PanoramaQueue::physicalRAM(); };
        std::function<int()> freeMemoryPct = [] { return PanoramaQueue::freeMemoryPercent(); };
        std::function<double()> swapUsedGB = [] { return PanoramaQueue::swapUsedGB(); };
        std::function<int()> externalRenders = [] { return PanoVolo::runningCount(); };
        std::function<int()> offloadsBusy = [] { return 0; };
    };

    // What admission reads and changes of the queue's state.
    struct Booking {
        long long reserved = 0;  // needs of the renders and exports running now
        int running = 0;         // renders and exports running now
        std::optional<TimePoint> swapWaitSince;
    };

    // Physical memory: pages × page size, as sysconf reports them (the
    // function stands in for sysconf in tests).
    static long long physicalRAM(const std::function<long(int)>& sysconfFunction = nullptr);
    // Memory available for new work in percent of the total, from
    // /proc/meminfo ("MemAvailable" of "MemTotal"); 100 when unreadable.
    static int freeMemoryPercent(const std::filesystem::path& meminfo = "/proc/meminfo");
    // Swap in use in GiB ("SwapTotal" − "SwapFree"); 0 when unreadable.
    static double swapUsedGB(const std::filesystem::path& meminfo = "/proc/meminfo");

    // Memory need of one preview render from stand-in tiles, and of one
    // full-resolution render.
    static long long proxyNeed(const Limits& limits, int tiles);
    static long long fullNeed(const Limits& limits, long long inputBytes);
    // May one more render needing `need` bytes start now within `budget`?
    // Starts or clears the swap wait in `booking`.
    static bool admit(const Limits& limits, const Probes& probes, Booking& booking, long long need,
                      long long budget, TimePoint now);
    // min(max(max(tiles, 0) × 25 + 120, 600), 3600) seconds.
    static double baseSeconds(int tiles);
    // The two load factors that stretch time limits, `running` already
    // counting the render being started.
    static double concurrencyFactor(int running);
    static double swapFactor(const Limits& limits, const Probes& probes);

    // ---- Sets, markers and claims ----

    static constexpr std::string_view markerPreviews = ".panovolo-previews-done";
    static constexpr std::string_view markerSkipped = ".panovolo-skipped-too-large";
    static constexpr std::string_view markerClaim = ".panovolo-claim";
    static constexpr std::string_view markerFailed = ".ferrow-pano-failed";
    static constexpr int maxFailedAttempts = 3;

    // The set folders below root (not inside other sets, "_previews" or
    // "-hyp" folders, or hidden folders), sorted. Links are not followed.
    static std::vector<std::string> scan(const std::filesystem::path& root);
    static int tileCount(const std::filesystem::path& set);
    static long long inputBytes(const std::filesystem::path& set);

    std::optional<std::filesystem::path> previewFile(const std::string& setPath, const std::string& projection) const;
    std::vector<std::string> projectionsFor(const std::string& setPath) const;
    std::vector<std::string> projectionsFor(int tiles) const;
    int failedAttempts(const std::filesystem::path& set) const;
    // Lock held: a marker that cannot be written is said in the log.
    void writeMarker(const std::filesystem::path& set, std::string_view marker, JSONObject entries);
    // Takes the set's claim; true when it is ours now.
    bool claim(const std::filesystem::path& set);
    bool claimIsOurs(const std::filesystem::path& set) const;

    // ---- Previews ----

    enum class Phase { queued, rendering, done, failed, skipped };

    struct SetState {
        std::string name;
        Phase phase = Phase::queued;
        std::string path;
        friend bool operator==(const SetState&, const SetState&) = default;
    };

    struct Job {
        std::filesystem::path folder;
        int tiles = 0;
        long long need = 0;
        std::vector<std::string> todo;
        int inflight = 0;
        std::vector<std::string> ok;
        std::vector<std::string> errors;
        bool prepared = false;
        int want = 0;
        std::optional<std::filesystem::path> proxy;
        std::set<std::string> retried;
    };

    struct Counts {
        int folders = 0;
        int renders = 0;
        friend bool operator==(const Counts&, const Counts&) = default;
    };

    // ---- Exports ----

    enum class ExportPhase { queued, rendering, done, failed };

    struct ExportJob {
        std::string id;  // "<set path>|<projection>|<format>"
        std::filesystem::path folder;
        std::string projection;
        std::string format;  // "dng" or "tiff"
        std::filesystem::path root;
        int tiles = 0;
        long long need = 0;
        double limit = 3600;
        ExportPhase phase = ExportPhase::queued;
        std::optional<TimePoint> startedAt;
        double expected = 120;
        std::string detail;
        std::optional<double> fraction;
        std::string stage;
    };

    struct ExportState {
        std::string id;
        std::string set;
        std::string projection;
        std::string format;
        ExportPhase phase = ExportPhase::queued;
        int position = 0;
        double progress = 0;
        std::string detail;
        friend bool operator==(const ExportState&, const ExportState&) = default;
    };

    // The export formats a "panorama_export_format" preference asks for:
    // "dng", "tiff", or both for "both"; anything else means "dng".
    static std::vector<std::string> exportFormats(std::string_view preference);

    // ---- The queue ----

    // Configuration: set by the owner before the first enqueue (only
    // `fastPreviews` changes later).
    Limits limits;
    std::atomic<bool> fastPreviews{true};
    std::function<std::optional<std::string>()> exiftool = [] { return std::nullopt; };
    std::function<std::optional<std::string>()> ffmpeg = [] { return std::nullopt; };
    Probes probes;
    std::vector<std::string> projections = PanoVolo::standardProjections;
    std::function<std::optional<std::string>()> binary;  // default: locate() over PATH
    std::function<void(const std::string&)> log = [](const std::string&) {};
    std::function<void()> onChange = [] {};
    std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
    std::function<std::string()> hostName;  // default: this machine's network name
    // Where the queue keeps the sets still waiting for previews, so that a
    // restart picks them up again (resume()); none keeps nothing.
    std::optional<std::filesystem::path> statePath;

    PanoramaQueue();
    // Stops the queue as a quit does (see stop()).
    ~PanoramaQueue();
    PanoramaQueue(const PanoramaQueue&) = delete;
    PanoramaQueue& operator=(const PanoramaQueue&) = delete;

    void enqueue(const std::vector<std::string>& setPaths);
    // Enqueues the sets that statePath lists (those left unfinished by the
    // last run of the application).
    void resume();
    std::vector<SetState> snapshot() const;
    Counts counts() const;
    bool paused() const;
    void setPaused(bool value);
    bool enabled() const;
    void setEnabled(bool value);

    int requestExport(const std::string& setPath, const std::string& projection,
                      const std::vector<std::string>& formats, const std::filesystem::path& root);
    std::vector<ExportState> exportStates() const;

    // The card run's hand-off of the panorama sets it filed: passes them
    // straight to the queue on the calling thread (the run's). The callback
    // keeps the queue alive, not its owner.
    static std::function<void(const std::vector<std::string>&)> handOff(std::shared_ptr<PanoramaQueue> queue);

    // The quit: nothing new starts, the renders and exports that run are
    // ended and count as interrupted (no failure is recorded, the claim
    // stays for the next run to take over), and every thread is joined.
    void stop();

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<ChildHandle> handle;
        std::shared_ptr<std::atomic<bool>> done;
    };

    using Lock = std::unique_lock<std::mutex>;

    void wake();                         // lock held
    void say(std::string line);          // lock held: queued for delivery
    void changed();                      // lock held
    void deliver(Lock& lk);              // calls out with the lock released
    void saveState();                    // lock held
    void ensureStarted();                // lock held

    void coordinate();
    double turn(Lock& lk);
    double previewTurn(Lock& lk, std::size_t index, const std::string& bin, long long budget);
    double exportTurn(const std::string& bin, long long budget);
    std::optional<std::size_t> nextItem() const;
    std::optional<std::size_t> findJob(const std::filesystem::path& folder) const;
    [[nodiscard]] bool prepare(Lock& lk, std::size_t index, long long budget);
    void drop(std::size_t index);
    void finish(const std::filesystem::path& folder, long long need, const std::string& projection,
                const Result<PanoVolo::Rendered>& result);
    void record(const std::string& name, Phase phase, const std::string& path);
    void runExportWith(ExportJob job, std::string bin, std::shared_ptr<ChildHandle> handle);
    void startWorker(std::function<void(std::shared_ptr<ChildHandle>)> body, std::string name);
    std::list<Worker> finishedWorkers();  // lock held
    long long budgetNow() const;
    std::string thisHost() const;
    int renderersRunning() const;

    struct Finished {
        std::string name;
        Phase phase;
        std::string path;
    };

    mutable std::mutex lock_;
    std::condition_variable cond_;
    bool woken_ = false;
    std::vector<Finished> finished_;
    std::vector<ExportJob> exports_;
    std::map<std::string, double> previewSeconds_;
    std::vector<Job> jobs_;
    Booking booking_;
    bool paused_ = false;
    bool enabled_ = true;
    bool started_ = false;
    bool quitting_ = false;
    std::vector<std::string> outbox_;
    bool outboxChanged_ = false;
    bool delivering_ = false;
    std::list<Worker> workers_;
    std::jthread coordinator_;
};

}  // namespace ferrow
