/*
 * Turns clips into stabilising jobs and works them off one by one on a background thread.
 * enqueue() filters clips by name, appends jobs and starts a worker when none runs; work() takes
 * the first queued job, waits for its turn, checks it, renders it and records the outcome through
 * set(). The job list, the worker flag and the camera verdicts are shared under lock_, wakeups and
 * the worker count under waitLock_, the thread handles under threadLock_. Callbacks run with lock_
 * released, so they may call back into snapshot(), pending() or enqueue(). stop() has to end the
 * worker before the members go, which the destructor sees to.
 */
#include "postprocess/GyroflowQueue.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/RandomUUID.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/FFprobe.hpp"
#include "platform/StatVFS.hpp"

namespace ferrow {

namespace fs = std::filesystem;

namespace {

// Room demanded on top of three times the clip's size before a render starts; see the check in
// work().
constexpr std::int64_t kSpareBytes = 10'000'000'000;
// Time limit of the default motion-data probe. verdict() keeps the answer per camera code, so the
// wait is not repeated for later clips of that code.
constexpr double kProbeSeconds = 120;

// Compared for equality with what cameraCode() gives, so entries must be in lower case and without
// the part after the dot.
const char* kAutoCodes[] = {"av2", "ne2", "neo2"};
// Cameras never stabilised, with the reason, in this order.
const std::pair<const char*, const char*> kNeverStabilised[] = {
    {"av360", "360\u00b0 footage is stabilized in DJI Studio"},
    {"ggl3", "Goggles recordings have no motion data"},
};

// The extension without its dot, so "A.MP4" gives "mp4"; empty when the name has none.
std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return ASCII::lowercased(ext);
}

bool isVideoExtension(const std::string& ext) { return ext == "mp4" || ext == "mov"; }

std::vector<fs::path> asPaths(const std::vector<std::string>& paths) {
    std::vector<fs::path> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.emplace_back(p);
    return out;
}

}  // namespace

GyroflowQueue::GyroflowQueue() : GyroflowQueue(Services{}) {}

// Fills the empty services, so the rest of the class calls them without testing for null. A caller
// may replace some and keep the others.
GyroflowQueue::GyroflowQueue(Services services) : services_(std::move(services)) {
    auto& s = services_;
    if (!s.binary) s.binary = [] { return Gyroflow::locate(); };
    if (!s.shouldYield) s.shouldYield = [] { return false; };
    if (!s.log) s.log = [](const std::string&) {};
    if (!s.onChange) s.onChange = [] {};
    if (!s.freeBytes) {
        s.freeBytes = [](const fs::path& folder) -> std::int64_t {
            const auto st = StatVFS::bounded(folder.string());
            // An unknown amount counts as 0, which fails the room check in work(): the job is
            // skipped rather than rendered onto a volume that may be full.
            return st ? static_cast<std::int64_t>(StatVFS::availableBytes(*st)) : 0;
        };
    }
    if (!s.render) {
        s.render = [](const Job& job, const std::string& binary, const ProgressReceiver& onProgress) {
            Gyroflow::RenderRequest request;
            request.binary = binary;
            request.source = job.source;
            request.dest = job.dest;
            request.style = job.style;
            request.codec = job.codec;
            // Sizes the render's default time limit; durationSeconds() falls back to 60 when the
            // length cannot be read.
            request.clipSeconds = durationSeconds(job.source);
            std::error_code ec;
            request.scratchRoot = fs::temp_directory_path(ec);
            request.onProgress = onProgress;
            return Gyroflow::render(request);
        };
        // Decided inside this branch because s.render is set from here on, and a later test could
        // no longer tell the default render from the caller's. The default sweep must go with the
        // default render, as both use the temporary folder as scratch root.
        if (!s.sweepScratch) {
            s.sweepScratch = [] {
                std::error_code ec;
                const fs::path root = fs::temp_directory_path(ec);
                return ec ? 0 : Gyroflow::sweepScratch(root);
            };
        }
    }
    // Reached empty only when the caller brought a render without a sweep: the app's scratch
    // folders are then left alone.
    if (!s.sweepScratch) s.sweepScratch = [] { return 0; };
    if (!s.canStabilize) {
        s.canStabilize = [](const std::string& binary, const fs::path& clip) {
            return Gyroflow::canStabilize(binary, clip, kProbeSeconds);
        };
    }
    if (!s.eisOf) {
        s.eisOf = [](const fs::path& clip) -> std::optional<AvataSettings::EIS> {
            const auto exiftool = ExifToolCLI::locate();
            // Without exiftool the setting is unknown, and work() treats unknown as not
            // stabilised, so the job goes on.
            if (!exiftool) return std::nullopt;
            return AvataSettings::eis(clip, oneOffCommand(exiftool->path));
        };
    }
    if (!s.version) s.version = [](const std::string& binary) { return Gyroflow::version(binary); };
    if (!s.runningCount) s.runningCount = [](const std::string& binary) { return Gyroflow::runningCount(binary); };
    if (!s.stopRenders) s.stopRenders = [] { Gyroflow::stopAll(); };
}

// The worker uses this object's members, so it must have ended before they are destroyed.
GyroflowQueue::~GyroflowQueue() { stop(); }

// ---- the file rules ----

std::optional<std::string> GyroflowQueue::ineligibility(const fs::path& file) {
    // Judges by name alone and never touches the disk, so enqueue() can call it under its lock.
    // The first rule that matches gives the reason.
    const std::string ext = lowerExtension(file);
    const std::string name = ASCII::lowercased(file.filename().string());
    if (!isVideoExtension(ext)) return "not a plain video file";
    // These are the suffixes destination() writes. A new codec suffix must be added here too, or
    // results would be taken for clips and stabilised again.
    if (name.find("-dstb") != std::string::npos || name.find("-pres") != std::string::npos)
        return "already a stabilized result";
    // The companion files macOS writes on foreign volumes keep the clip's extension ("._a.mp4"),
    // so the extension test lets them through.
    if (name.starts_with("._")) return "not a clip";
    if (name.find("_lrf.") != std::string::npos) return "small preview copy the drone saves beside each clip (LRF)";
    for (const auto& [code, why] : kNeverStabilised) {
        // The code must stand between "-" and "." or "-": "-av360.1" matches, while a longer code
        // such as "-av3601" does not.
        const std::string c = code;
        if (name.find("-" + c + ".") != std::string::npos || name.find("-" + c + "-") != std::string::npos) return why;
    }
    return std::nullopt;
}

fs::path GyroflowQueue::destination(const fs::path& clip, const Gyroflow::Style& style, Gyroflow::Codec codec) {
    std::string stem = clip.stem().string();
    // Drops the marker of an original, so "a-av2.1-org.mp4" in the style "smooth" as HEVC becomes
    // "a-av2.1-smooth-dstb.mp4".
    if (stem.ends_with("-org")) stem.resize(stem.size() - 4);
    return clip.parent_path() / (stem + "-" + style.id + "-" + std::string(Gyroflow::suffix(codec)) + "." +
                                 std::string(Gyroflow::extension(codec)));
}

std::string GyroflowQueue::cameraCode(const fs::path& file) {
    const std::string stem = file.stem().string();
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits at "-" and drops empty parts. "2026-11-17_09.02.11-av2.1" gives "2026", "11",
    // "17_09.02.11" and "av2.1". The fourth part holds the code, and its text up to the next dot
    // is "av2". A name with fewer than four parts has no code.
    while (start <= stem.size()) {
        auto end = stem.find('-', start);
        if (end == std::string::npos) end = stem.size();
        if (end > start) parts.push_back(stem.substr(start, end - start));
        start = end + 1;
    }
    if (parts.size() < 4) return {};
    const std::string& fourth = parts[3];
    // Leading dots are passed over, so ".av2.1" still gives "av2"; a part made of dots alone gives
    // no code.
    std::size_t from = fourth.find_first_not_of('.');
    if (from == std::string::npos) return {};
    const auto to = fourth.find('.', from);
    return ASCII::lowercased(fourth.substr(from, to == std::string::npos ? std::string::npos : to - from));
}

std::vector<fs::path> GyroflowQueue::scan(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            // Hidden: neither the file nor what a hidden folder holds.
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        // The link test comes first because is_regular_file() follows links and would accept a
        // link to a video.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (isVideoExtension(lowerExtension(it->path()))) found.push_back(it->path());
    }
    // When the root cannot be opened or a step of the walk fails, the result is empty rather than
    // a partial list that looks complete.
    if (ec) return {};
    // Compares file names without their folders, descending; catalogued names begin with the date,
    // so this puts the newest first across folders.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
    return found;
}

std::vector<fs::path> GyroflowQueue::autoClips(const std::vector<std::string>& paths) {
    std::vector<fs::path> clips;
    for (const auto& file : asPaths(paths)) {
        if (!isVideoExtension(lowerExtension(file))) continue;
        const std::string code = cameraCode(file);
        if (std::find(std::begin(kAutoCodes), std::end(kAutoCodes), code) == std::end(kAutoCodes)) continue;
        // Still needed after the code test, because a result keeps its clip's code:
        // "2026-11-17_09.02.11-av2.1-smooth-dstb.mp4" also reads as "av2".
        if (ineligibility(file)) continue;
        clips.push_back(file);
    }
    return clips;
}

std::vector<fs::path> GyroflowQueue::studioFiles(const std::vector<std::string>& paths) {
    std::vector<fs::path> files;
    for (const auto& file : asPaths(paths)) {
        const std::string ext = lowerExtension(file);
        // These extensions fail ineligibility(), so such files cannot enter this queue.
        if (ext == "osv" || ext == "insv") files.push_back(file);
    }
    return files;
}

double GyroflowQueue::durationSeconds(const fs::path& clip, const std::optional<std::string>& ffprobe) {
    const auto tool = ffprobe ? ffprobe : FFprobe::locate();
    if (!tool) return 60;
    const auto r = ProcessRunner::run(*tool,
                                      {"-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=noprint_wrappers=1:nokey=1", ExifToolCLI::fileArgument(clip.string())},
                                      FFprobe::kTimeout);
    if (!r.ok()) return 60;
    const std::string text = ASCII::trimmed(r.stdoutText);
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // The whole text must be one finite number above zero. "12.5" passes; "N/A", an empty answer,
    // "inf" or "12.5 s" give 60.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(seconds) || !(seconds > 0)) return 60;
    return seconds;
}

// ---- the queue ----

GyroflowQueue::Enqueued GyroflowQueue::enqueue(const std::vector<fs::path>& clips,
                                               const std::vector<Gyroflow::Style>& styles, Gyroflow::Codec codec) {
    Enqueued result;
    bool start = false;
    {
        // Held over the whole loop, so two calls at once cannot both find a result missing from
        // the list and add it twice.
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& clip : clips) {
            if (const auto why = ineligibility(clip)) {
                result.skipped.emplace_back(clip.filename().string(), *why);
                continue;
            }
            for (const auto& style : styles) {
                const fs::path dest = destination(clip, style, codec);
                std::error_code ec;
                // Looks at the entry itself without following it, so even a link whose target is
                // gone counts as taken.
                if (fs::exists(fs::symlink_status(dest, ec))) {
                    result.skipped.emplace_back(dest.filename().string(), "already stabilized");
                    continue;
                }
                // Compares destinations, not clips. Jobs that are done, failed or skipped do not
                // count, so a failed clip can be queued again as a new job. A duplicate still
                // pending is passed over without an entry in `skipped`.
                const bool underWay = std::any_of(jobs_.begin(), jobs_.end(),
                                                  [&](const Job& j) { return j.dest == dest && j.pending(); });
                if (underWay) continue;
                jobs_.push_back(Job{randomUUID(), clip, dest, style, codec, Queued{}, 0, 0, std::nullopt});
                ++result.queued;
            }
        }
        // work() clears worker_ under this same lock when it finds nothing queued. A new job is
        // therefore either seen by the running worker or finds worker_ false and starts another.
        // Once stopping, jobs are listed but no worker starts.
        if (result.queued >= 1 && !worker_ && !stopping_) {
            worker_ = true;
            start = true;
        }
    }
    // After lock_ is released: the mutex is not recursive, and onChange may ask for a snapshot.
    notify();
    startWorkerIfNeeded(start);
    return result;
}

void GyroflowQueue::startWorkerIfNeeded(bool start) {
    if (!start) return;
    std::lock_guard<std::mutex> guard(threadLock_);
    // An earlier worker has found nothing more to do: let it end first, or,
    // when this is that worker (an enqueue from its own notice), keep it to
    // be joined at the end.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            retired_.push_back(std::move(thread_));
        } else {
            thread_.join();
        }
    }
    {
        // Counted before the thread exists, so the worker's own decrement cannot come first.
        std::lock_guard<std::mutex> wait(waitLock_);
        ++activeWorkers_;
    }
    thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

std::vector<GyroflowQueue::Job> GyroflowQueue::snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return jobs_;
}

int GyroflowQueue::pending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.pending(); }));
}

void GyroflowQueue::setPaused(bool paused) {
    // The flag changes before the wake, so a worker woken from pause() reads the new value.
    paused_ = paused;
    wakeWorker();
}

void GyroflowQueue::wakeWorker() {
    std::lock_guard<std::mutex> guard(waitLock_);
    // The counter lets pause() tell a real wake from a spurious one.
    ++wakeups_;
    wake_.notify_all();
}

void GyroflowQueue::stop() {
    // Set first: from here enqueue() starts no worker, and a render that fails goes back to queued
    // instead of counting as failed. Must not be called from the worker's own callbacks, since it
    // waits for that worker to end.
    stopping_ = true;
    std::lock_guard<std::mutex> guard(threadLock_);
    if (!thread_.joinable()) {
        // Destroying a jthread joins it, so retired workers have ended when this returns. A second
        // stop() also ends here.
        retired_.clear();
        return;
    }
    // Also wakes a worker that is waiting in pause(), whose wait listens to the stop token.
    thread_.request_stop();
    // A render may be starting just now: the stop is repeated until the
    // worker has ended.
    std::unique_lock<std::mutex> wait(waitLock_);
    while (activeWorkers_ > 0) {
        // Released during the call because an ending worker needs this lock to count itself out.
        wait.unlock();
        services_.stopRenders();
        wait.lock();
        wake_.wait_for(wait, std::chrono::seconds(1), [this] { return activeWorkers_ == 0; });
    }
    wait.unlock();
    thread_.join();
    retired_.clear();
}

bool GyroflowQueue::pause(std::stop_token& stop) {
    std::unique_lock<std::mutex> guard(waitLock_);
    // At least a millisecond, so a poll of zero does not become a busy loop.
    const auto poll = std::chrono::duration<double>(std::max(services_.pollSeconds, 0.001));
    const auto seen = wakeups_;
    // Ends on a stop request, on a wake newer than `seen`, or after one poll. The timeout is
    // needed because nothing signals the end of an offload or of another Gyroflow.
    wake_.wait_for(guard, stop, poll, [&] { return wakeups_ != seen; });
    return !stop.stop_requested();
}

void GyroflowQueue::work(std::stop_token stop) {
    // Counts the worker out on whichever path work() returns; stop() waits for this count to reach
    // 0.
    struct Ended {
        GyroflowQueue& queue;
        ~Ended() {
            std::lock_guard<std::mutex> guard(queue.waitLock_);
            --queue.activeWorkers_;
            queue.wake_.notify_all();
        }
    } ended{*this};
    // Runs on the worker, before its first job, so the caller of enqueue() does not wait for the
    // sweep. Later workers pass over it.
    std::call_once(swept_, [this] {
        if (const int removed = services_.sweepScratch(); removed > 0)
            services_.log("GYROFLOW \u25b6 removed " + std::to_string(removed) +
                          " scratch folder(s) left by an earlier run that could not clean up");
    });
    for (;;) {
        std::optional<Job> next;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto found = std::find_if(jobs_.begin(), jobs_.end(),
                                            [](const Job& j) { return std::holds_alternative<Queued>(j.phase); });
            // The search and the clearing of worker_ share one lock, which enqueue() relies on to
            // decide whether to start a worker.
            if (found == jobs_.end() || stop.stop_requested()) {
                worker_ = false;
            } else {
                // A copy, because enqueue() may grow jobs_ and move its elements during the
                // render. Changes to the listed job go through its id.
                next = *found;
            }
        }
        if (!next) {
            notify();
            return;
        }
        const Job& job = *next;

        // Waiting never interrupts a render already running; the job stays
        // queued meanwhile.
        std::optional<std::string> binary;
        for (;;) {
            if (stop.stop_requested()) break;
            if (paused_ || services_.shouldYield()) {
                if (!pause(stop)) break;
                continue;
            }
            // Asked anew on every turn, so a Gyroflow installed or chosen while the job waited is
            // picked up.
            binary = services_.binary();
            if (binary && services_.runningCount(*binary) > 0) {
                if (!pause(stop)) break;
                continue;
            }
            break;
        }
        if (stop.stop_requested()) continue;  // ends the worker, the job queued

        if (!binary) {
            say("Gyroflow is not installed on this computer \u2014 " + job.name() + " skipped.");
            set(job.id, Skipped{"Gyroflow is not installed"}, 0);
            continue;
        }
        std::error_code ec;
        if (!fs::exists(job.source, ec)) {
            set(job.id, Skipped{"the clip is no longer there"}, 0);
            continue;
        }
        const auto size = fs::file_size(job.source, ec);
        // An unreadable size counts as 0, which leaves just the fixed spare to be met.
        const std::int64_t clipBytes = ec ? 0 : static_cast<std::int64_t>(size);
        const std::int64_t free = services_.freeBytes(job.dest.parent_path());
        // A 4 GB clip needs 3 × 4 + 10 = 22 GB on the result's volume; with 21 GB free the job is
        // skipped, with exactly 22 GB it goes on.
        if (free < 3 * clipBytes + kSpareBytes) {
            say("\u2717 " + job.name() + ": not enough free space beside the clip (" +
                std::to_string(free / 1'000'000'000) + " GB free) \u2014 skipped, nothing changed.");
            set(job.id, Skipped{"not enough room beside the clip"}, 0);
            continue;
        }
        const std::string clipName = job.source.filename().string();
        // Only these two settings rule a clip out; any other kind, or none known, lets it through.
        if (const auto eis = services_.eisOf(job.source);
            eis && (eis->kind == AvataSettings::EIS::Kind::rockSteady ||
                    eis->kind == AvataSettings::EIS::Kind::horizonSteady)) {
            say(clipName + ": already stabilized in the drone (EIS on) \u2014 skipped, nothing changed.");
            set(job.id, Skipped{"already stabilized in the drone (in-camera stabilization was on)"}, 0);
            continue;
        }
        if (!verdict(*binary, job.source)) {
            say(clipName + ": " + services_.version(*binary).value_or("Gyroflow") +
                " cannot read motion data from this camera \u2014 skipped, nothing changed.");
            set(job.id, Skipped{"Gyroflow finds no motion data in this camera's clips"}, 0);
            continue;
        }

        // The checks above can take minutes. A stop in that time leaves the job queued, as it has
        // not been marked as rendering yet.
        if (stop.stop_requested()) continue;
        set(job.id, Rendering{}, 0);
        say("Stabilizing " + clipName + " \u2014 " + job.style.title + "\u2026");
        const std::string id = job.id;
        // The steady clock keeps the measured time right when the system clock is set during a
        // render.
        const auto started = std::chrono::steady_clock::now();
        // Blocks the worker until the render ends, which is what keeps renders one at a time. The
        // callback holds the id by value and reports through progress().
        const Result<Gyroflow::Rendered> result = services_.render(
            job, *binary, [this, id](double fraction, std::optional<double> eta) { progress(id, fraction, eta); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A render that still finished during the quit is not caught here and is recorded as done
        // below.
        if (stopping_ && !result) {
            // Stopped by the quit: no failed attempt, the job waits as it did.
            {
                std::lock_guard<std::mutex> guard(lock_);
                for (auto& j : jobs_) {
                    if (j.id != id) continue;
                    j.phase = Queued{};
                    j.fraction = 0;
                    j.eta.reset();
                }
            }
            notify();
            continue;
        }
        if (result) {
            say("\u2713 " + job.name() + " (" + std::to_string(static_cast<long long>(seconds)) + " s)");
            set(id, Done{}, seconds);
        } else {
            say("\u2717 " + job.name() + ": " + result.error().message);
            set(id, Failed{result.error().message}, seconds);
        }
    }
}

void GyroflowQueue::set(const std::string& id, Phase phase, double seconds) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& j : jobs_) {
            if (j.id != id) continue;
            // Read before the move on the next line, after which `phase` no longer holds a
            // dependable value.
            const bool done = std::holds_alternative<Done>(phase);
            j.phase = std::move(phase);
            j.seconds = seconds;
            // Done shows a full bar with no time left; a failed job keeps the last fraction it
            // reached.
            if (done) {
                j.fraction = 1;
                j.eta.reset();
            }
            break;
        }
    }
    notify();
}

void GyroflowQueue::progress(const std::string& id, double fraction, std::optional<double> eta) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& j : jobs_) {
            if (j.id != id) continue;
            // Changes the figures and leaves the phase alone. The notice below follows every
            // report, so onChange should be quick.
            j.fraction = fraction;
            j.eta = eta;
            break;
        }
    }
    notify();
}

// One answer per camera code for the life of the queue: once a clip of "av2.1" has been probed, a
// clip of "av2.2" shares the code "av2" and takes the stored answer.
bool GyroflowQueue::verdict(const std::string& binary, const fs::path& clip) {
    const std::string code = cameraCode(clip);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto found = cameraVerdict_.find(code); found != cameraVerdict_.end()) return found->second;
    }
    // Probed without the lock, so snapshot() and enqueue() are not held up while Gyroflow runs.
    const bool answer = services_.canStabilize(binary, clip);
    std::lock_guard<std::mutex> guard(lock_);
    cameraVerdict_[code] = answer;
    return answer;
}

// Must be called with lock_ free, as the receiver may come back into the queue.
void GyroflowQueue::notify() const { services_.onChange(); }

void GyroflowQueue::say(const std::string& line) const { services_.log(line); }

void GyroflowQueue::seedDemo() {
    const auto demo = [](const std::string& stem, Phase phase, double fraction, std::optional<double> eta) {
        const fs::path source = "/demo/" + stem + ".mp4";
        return Job{randomUUID(),   source,   "/demo/" + stem + "-smooth-dstb.mp4", Gyroflow::smooth(), Gyroflow::Codec::hevc,
                   std::move(phase), 41, fraction, eta};
    };
    std::lock_guard<std::mutex> guard(lock_);
    // Replaces whatever was listed. The samples show one job each as done, rendering (42 %, 214 s
    // left), queued and skipped; worker_ stays false, so the queued one is not picked up by this
    // call.
    jobs_ = {
        demo("2026-11-17_09.02.11-av2.1", Done{}, 1.0, std::nullopt),
        demo("2026-11-17_09.10.40-av2.1", Rendering{}, 0.42, 214),
        demo("2026-11-17_09.18.03-av2.1", Queued{}, 0, std::nullopt),
        demo("2026-11-17_09.26.55-ne2.2", Skipped{"Gyroflow finds no motion data in this camera's clips"}, 0,
             std::nullopt),
    };
}

}  // namespace ferrow
