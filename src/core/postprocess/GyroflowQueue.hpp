#pragma once
// The clips waiting to be stabilised by Gyroflow, worked off one at a time
// on a worker thread of the queue's own. The worker stays out of the
// offload's way (it waits while an offload runs, while the queue is paused
// and while another Gyroflow runs) and checks before each render that
// Gyroflow is there, the clip still is, there is room for the result, the
// camera did not stabilise the clip itself and Gyroflow reads this camera's
// motion data. Results land beside their clips; a clip is never changed.
//
// Also the file rules of stabilising: which files are clips, which are left
// out and why, how a result is named, which clips of a card are stabilised
// automatically and which go to the 360 studio instead.
//
// The queue lives for one launch: nothing of it is stored, and results
// already on disk are recognised when their clips are queued again.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "postprocess/AvataSettings.hpp"
#include "postprocess/Gyroflow.hpp"

namespace ferrow {

class GyroflowQueue {
public:
    struct Queued {
        friend bool operator==(const Queued&, const Queued&) = default;
    };
    struct Rendering {
        friend bool operator==(const Rendering&, const Rendering&) = default;
    };
    struct Done {
        friend bool operator==(const Done&, const Done&) = default;
    };
    struct Failed {
        std::string why;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Skipped {
        std::string why;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    using Phase = std::variant<Queued, Rendering, Done, Failed, Skipped>;

    struct Job {
        std::string id;
        std::filesystem::path source;
        std::filesystem::path dest;
        Gyroflow::Style style;
        Gyroflow::Codec codec = Gyroflow::Codec::hevc;
        Phase phase = Queued{};
        double seconds = 0;   // render time, once the job has ended
        double fraction = 0;  // 0…1
        std::optional<double> eta;

        // The result's file name.
        std::string name() const { return dest.filename().string(); }
        bool pending() const {
            return std::holds_alternative<Queued>(phase) || std::holds_alternative<Rendering>(phase);
        }
        friend bool operator==(const Job&, const Job&) = default;
    };

    struct Enqueued {
        int queued = 0;
        std::vector<std::pair<std::string, std::string>> skipped;  // (name, why) in the order met
        friend bool operator==(const Enqueued&, const Enqueued&) = default;
    };

    using ProgressReceiver = std::function<void(double fraction, std::optional<double> eta)>;

    // What the queue asks of the world; each has a working default.
    struct Services {
        // The Gyroflow executable, or none when not installed.
        std::function<std::optional<std::string>()> binary;
        // True while an offload runs: the worker then waits.
        std::function<bool()> shouldYield;
        std::function<void(const std::string&)> log;
        // After every change of the jobs or of the worker.
        std::function<void()> onChange;
        // Free bytes on the volume of a folder; 0 when unknown.
        std::function<std::int64_t(const std::filesystem::path&)> freeBytes;
        std::function<Result<Gyroflow::Rendered>(const Job&, const std::string& binary, const ProgressReceiver&)> render;
        // The motion-data probe.
        std::function<bool(const std::string& binary, const std::filesystem::path& clip)> canStabilize;
        // The camera's stabilisation setting of a clip; none when unknown.
        std::function<std::optional<AvataSettings::EIS>(const std::filesystem::path& clip)> eisOf;
        std::function<std::optional<std::string>(const std::string& binary)> version;
        // The running copies of the executable, whoever started them.
        std::function<int(const std::string& binary)> runningCount;
        // Stops the render running now (at quit).
        std::function<void()> stopRenders;
        // Removes the scratch folders that renders left behind when the app
        // could not clean up; gives the number removed. Run once, when the
        // worker first starts. By default the renders' own scratch root is
        // swept; with a render of the caller's, nothing.
        std::function<int()> sweepScratch;
        double pollSeconds = 5.0;
    };

    // Every service left empty gets its default.
    GyroflowQueue();
    explicit GyroflowQueue(Services services);
    ~GyroflowQueue();
    GyroflowQueue(const GyroflowQueue&) = delete;
    GyroflowQueue& operator=(const GyroflowQueue&) = delete;

    // Adds a job per eligible clip and style and starts the worker when
    // none runs.
    Enqueued enqueue(const std::vector<std::filesystem::path>& clips, const std::vector<Gyroflow::Style>& styles,
                     Gyroflow::Codec codec);

    std::vector<Job> snapshot() const;
    int pending() const;

    // No new render starts while paused; a render already running finishes.
    void setPaused(bool paused);
    bool paused() const { return paused_; }

    // Quitting: stops the render running now and the worker, and waits for
    // it. An interrupted render is no failed attempt: its job stays queued.
    void stop();

    // The four sample jobs of the demo mode, without worker or notice.
    void seedDemo();

    // ---- the file rules ----

    // Why the file cannot be stabilised, or none.
    static std::optional<std::string> ineligibility(const std::filesystem::path& file);
    // The result file of a clip, beside it.
    static std::filesystem::path destination(const std::filesystem::path& clip, const Gyroflow::Style& style,
                                             Gyroflow::Codec codec);
    // The camera code of a catalogued file name, in lower case ("av2"), or "".
    static std::string cameraCode(const std::filesystem::path& file);
    // The clips below a folder, newest name first.
    static std::vector<std::filesystem::path> scan(const std::filesystem::path& root);
    // The clips of a card to stabilise automatically.
    static std::vector<std::filesystem::path> autoClips(const std::vector<std::string>& paths);
    // The 360° files of a card, for the 360 studio.
    static std::vector<std::filesystem::path> studioFiles(const std::vector<std::string>& paths);
    // The clip's length in seconds, from ffprobe; 60 when unknown.
    static double durationSeconds(const std::filesystem::path& clip,
                                  const std::optional<std::string>& ffprobe = std::nullopt);

private:
    void startWorkerIfNeeded(bool start);
    void work(std::stop_token stop);
    // Waits one poll; false when the queue is stopping.
    bool pause(std::stop_token& stop);
    void set(const std::string& id, Phase phase, double seconds);
    void progress(const std::string& id, double fraction, std::optional<double> eta);
    bool verdict(const std::string& binary, const std::filesystem::path& clip);
    void notify() const;
    void say(const std::string& line) const;

    Services services_;
    std::atomic<bool> paused_ = false;
    std::atomic<bool> stopping_ = false;

    mutable std::mutex lock_;  // jobs_, worker_, cameraVerdict_
    std::vector<Job> jobs_;
    bool worker_ = false;
    std::map<std::string, bool> cameraVerdict_;

    void wakeWorker();

    std::mutex waitLock_;  // wakeups_, activeWorkers_
    std::condition_variable_any wake_;
    std::uint64_t wakeups_ = 0;
    int activeWorkers_ = 0;

    std::mutex threadLock_;
    std::once_flag swept_;  // the scratch sweep of the first worker
    std::jthread thread_;
    std::vector<std::jthread> retired_;  // ended workers that started their successor
};

}  // namespace ferrow
