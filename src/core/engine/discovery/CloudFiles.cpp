/*
 * Finds files whose data is still in the cloud and makes them present on disk. scan() walks a
 * folder into a Report of stubs and free space; materialize() hands those stubs to a pool of
 * threads, each of which fetches one file at a time, tries a failed one again and records the
 * result. systemFetch() is the default way to fetch: it asks the platform or forces the data in
 * with a read, then polls until the file is there, the limit passes or the cancel flag is set. A
 * Tracker, guarded by its own lock, turns byte reports into a rate and a remaining time.
 */
#include "engine/discovery/CloudFiles.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "destinations/StorageArea.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "platform/StatVFS.hpp"

namespace ferrow::CloudFiles {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t kWorkerStack = 1024 * 1024;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Runs `body` on a new thread with a 1 MiB stack. Returns false when the
// thread could not be started.
bool startThread(pthread_t& thread, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    // The body must outlive this call, so it goes to the heap. The new thread takes ownership and
    // frees it when done; if no thread was created, it is freed below.
    auto* heap = new std::function<void()>(std::move(body));
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
            (*fn)();
            return nullptr;
        },
        heap);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heap;
        return false;
    }
    return true;
}

// An unset or empty HOME gives the root folder.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    return "/";
}

struct Walker {
    Report& report;
    CloudFileService& service;
    std::stop_token stop;
    std::set<std::pair<dev_t, ino_t>> visited;

    // Folders are remembered by device and inode, as stat() sees them through links, so a link
    // back to a parent folder cannot make the walk endless. A stop is checked before each entry,
    // at every level of the recursion.
    void walk(const std::string& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second)
            return;  // reached again through a link: walked already
        for (const auto& entry : FileWalk::children(folder)) {
            if (stop.stop_requested()) return;
            const std::string path = folder + "/" + entry.name;
            // Folders are tested first, so a folder whose name looks like a placeholder is walked
            // and not taken for a file.
            if (entry.isDir) {
                walk(path);
            } else if (auto target = placeholderTarget(entry.name)) {
                report.files += 1;
                report.stubs.push_back({folder + "/" + *target, 0, true});
            } else if (entry.isFile) {
                struct stat own {};
                // A file that is gone or cannot be examined by now is left out of the counts
                // altogether.
                if (::lstat(path.c_str(), &own) != 0) continue;
                const std::uint64_t size = own.st_size > 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
                report.files += 1;
                report.totalBytes += size;
                if (service.isDataless(path)) report.stubs.push_back({path, size, false});
            }
        }
    }
};

}  // namespace

// ---- Report ----

std::uint64_t Report::stubBytes() const {
    std::uint64_t sum = 0;
    for (const auto& s : stubs) sum += s.size;
    return sum;
}

// With 5 GB of stubs, 10 GiB of headroom and 12 GB free, 15,737,418,240 bytes are needed and
// 3,737,418,240 are missing. Legacy placeholders add no bytes, but a single one still calls for
// the headroom. The comparison keeps the unsigned subtraction from wrapping.
std::uint64_t Report::shortfall() const {
    const std::uint64_t needed = stubBytes() + (stubs.empty() ? 0 : headroomBytes);
    return needed > freeBytes ? needed - freeBytes : 0;
}

// ---- Cancel ----

void Cancel::cancel() {
    std::lock_guard guard(l_);
    v_ = true;
}

bool Cancel::isCancelled() const {
    std::lock_guard guard(l_);
    return v_;
}

// ---- Tracker ----

Tracker::Snapshot Tracker::snapshot(double now) {
    std::lock_guard guard(l_);
    std::uint64_t bytes = bytesDone_;
    for (const auto& [path, b] : partial_) bytes += b;
    // Platform reports can exceed the known sizes, as for a placeholder of size 0. The cap keeps
    // the subtraction for the ETA from wrapping.
    bytes = std::min(bytes, bytesTotal_);
    history_.push_back({now, static_cast<double>(bytes)});
    while (history_.size() >= 3 && now - history_.front().t > 30) history_.erase(history_.begin());

    Snapshot s;
    s.done = done_;
    s.total = total_;
    s.active = static_cast<int>(partial_.size());
    s.bytes = bytes;
    s.bytesTotal = bytesTotal_;
    const auto [t0, b0] = history_.front();
    // No rate until the samples span 5 s, nor while the count has not grown, which also rules out
    // a division by zero. From 100 MB at 10 s to 400 MB at 40 s the rate is 10 MB/s; with 1000 MB
    // in total, 60 s remain.
    if (now - t0 >= 5 && b0 < static_cast<double>(bytes)) {
        const double rate = (static_cast<double>(bytes) - b0) / (now - t0);
        s.bytesPerSecond = rate;
        s.etaSeconds = static_cast<int>(static_cast<double>(bytesTotal_ - bytes) / rate);
    }
    return s;
}

void Tracker::setTotals(int total, std::uint64_t bytesTotal) {
    std::lock_guard guard(l_);
    total_ = total;
    bytesTotal_ = bytesTotal;
}

void Tracker::setPartial(const std::string& path, std::int64_t bytes) {
    std::lock_guard guard(l_);
    // Each report replaces the last one for the path, so it must be a running total; a negative
    // value counts as 0.
    partial_[path] = bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

// A failed file loses its partial bytes, so the next snapshot may show fewer bytes than the one
// before.
void Tracker::finish(const std::string& path, std::uint64_t size, bool success) {
    std::lock_guard guard(l_);
    partial_.erase(path);
    if (success) {
        done_ += 1;
        bytesDone_ += size;
    }
}

// ---- Scan and facts ----

Report scan(const std::string& folder, std::optional<std::uint64_t> free, std::optional<bool> iCloud,
            CloudFileService& service, std::stop_token stop) {
    Report report;
    report.isICloudManaged = iCloud ? *iCloud : isICloudManaged(folder, service);
    // Taken before the walk; a value passed in replaces the query.
    report.freeBytes = free ? *free : freeBytes(folder, service);
    Walker{report, service, std::move(stop), {}}.walk(folder);
    return report;
}

bool isDataless(const std::string& path, CloudFileService& service) {
    struct stat st {};
    // A missing file also gives false, so a false answer alone does not prove that the file is
    // present.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return service.isDataless(path);
}

std::optional<std::string> placeholderTarget(std::string_view name) {
    // The 8 characters are the leading dot and the 7 of ".icloud". ".clip.mp4.icloud" has 16, so
    // the 8 from index 1 are kept: "clip.mp4". The length test rejects "..icloud", which would
    // leave an empty name.
    if (name.size() <= 8 || !name.starts_with('.') || !name.ends_with(".icloud")) return std::nullopt;
    return std::string(name.substr(1, name.size() - 8));
}

bool isICloudManagedPath(const std::string& path, CloudFileService& service) {
    if (PathText::standardized(path).find("/Library/Mobile Documents/") != std::string::npos) return true;
    return StorageArea::isICloudSynced(path, homeFolder(), std::nullopt, service);
}

bool isICloudManaged(const std::string& folder, CloudFileService& service) {
    if (PathText::standardized(folder).find("/Library/Mobile Documents/") != std::string::npos) return true;
    if (service.isUbiquitousItem(folder)) return true;
    return StorageArea::isICloudSynced(folder, homeFolder(), std::nullopt, service);
}

std::uint64_t freeBytes(const std::string& path, CloudFileService& service) {
    // A zero from the platform is treated as no answer and the file system is asked instead. If
    // that fails too, the result is 0, and any stub then leads to a shortfall.
    if (auto important = service.importantUsageCapacity(path); important && *important > 0) return *important;
    const auto st = StatVFS::bounded(path);
    return st ? StatVFS::availableBytes(*st) : 0;
}

std::string gb(std::uint64_t bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return buffer;
}

void allowMaterialization(CloudFileService& service) { service.allowMaterialization(); }

// The two limits meet at 60 MB; a 4 GB file gets 8000 s. Each attempt has the full limit, so a
// retry can double the time.
double timeLimit(std::uint64_t size) { return std::max(static_cast<double>(size) / 500000.0, 120.0); }

CloudFileService::Subscription subscribe(const Stub& stub, const std::shared_ptr<Tracker>& tracker,
                                         CloudFileService& service) {
    if (!tracker) return nullptr;
    // A weak pointer, so a subscription does not keep the tracker alive and a report after its end
    // is dropped.
    std::weak_ptr<Tracker> weak = tracker;
    const std::string path = stub.path;
    return service.subscribe(path, [weak, path](std::int64_t bytes) {
        if (auto t = weak.lock()) t->setPartial(path, bytes);
    });
}

// ---- Fetching ----

bool systemFetch(const Stub& stub, double limit, const Cancel& cancel,
                 const std::shared_ptr<CloudFileService>& service) {
    const auto start = SteadyClock::now();
    // The stat() is needed because isDataless() also says false for a file that does not exist
    // yet.
    auto present = [&] {
        struct stat st {};
        return ::stat(stub.path.c_str(), &st) == 0 && !isDataless(stub.path, *service);
    };
    if (stub.legacyPlaceholder) {
        service->startDownloading(stub.path);
        while (secondsSince(start) < limit && !cancel.isCancelled()) {
            if (present()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }

    // For iCloud files the platform is asked as well; others rely on the read below alone.
    if (isICloudManagedPath(stub.path, *service)) service->startDownloading(stub.path);
    // Reading one byte makes the system fetch the whole file; the read blocks
    // in the kernel until it has, and no signal or stop ends it. On a
    // time-out or a cancel the reader is therefore abandoned (detached), not
    // joined: a join would hang this run as long as the fetch does. It holds
    // only its own copy of the path and the shared flag.
    struct FlagBox {
        std::mutex l;
        bool d = false;
    };
    auto flag = std::make_shared<FlagBox>();
    pthread_t reader;
    const std::string path = stub.path;
    const bool started = startThread(reader, [flag, path] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char byte;
            // Only the wait matters, not the byte (a (void) cast does not
            // quiet the unused-result warning of a fortified build).
            if (::pread(fd, &byte, 1, 0) < 0) byte = 0;
            ::close(fd);
        }
        std::lock_guard guard(flag->l);
        flag->d = true;
    });
    if (!started) return false;
    pthread_detach(reader);
    // The flag is looked at before the limit, so a read that ended just in time still counts. A
    // failed open or read sets the flag too, hence the result comes from the file's state and not
    // from the flag.
    for (;;) {
        {
            std::lock_guard guard(flag->l);
            if (flag->d) return !isDataless(stub.path, *service);
        }
        if (secondsSince(start) >= limit || cancel.isCancelled()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Fetch systemFetcher(std::shared_ptr<CloudFileService> service) {
    return [service = std::move(service)](const Stub& stub, double limit, const Cancel& cancel) {
        return systemFetch(stub, limit, cancel, service);
    };
}

Outcome materialize(const std::vector<Stub>& stubs, int concurrency, const std::shared_ptr<Cancel>& cancelPtr,
                    Fetch fetch, const std::shared_ptr<Tracker>& tracker, const ProgressCallback& progress,
                    const std::shared_ptr<CloudFileService>& service) {
    if (!fetch) fetch = systemFetcher(service);
    const auto start = SteadyClock::now();
    const auto cancel = cancelPtr ? cancelPtr : std::make_shared<Cancel>();

    std::vector<Stub> sorted = stubs;
    // Starting with the largest files keeps a long one from being left to a single worker at the
    // end. Files of equal size stay in walk order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Stub& a, const Stub& b) { return a.size > b.size; });
    const int total = static_cast<int>(sorted.size());
    std::uint64_t bytesTotal = 0;
    for (const auto& s : sorted) bytesTotal += s.size;
    if (tracker) tracker->setTotals(total, bytesTotal);

    // Guards the counters and lists below. The workers use these locals by reference, so this
    // function must not return before all of them are joined.
    std::mutex lock;
    int next = 0;
    int downloaded = 0;
    std::uint64_t bytesDone = 0;
    int retries = 0;
    std::vector<std::string> failed;
    std::vector<bool> present(sorted.size(), false);

    auto worker = [&] {
        if (cancel->isCancelled()) return;
        for (;;) {
            std::size_t index;
            {
                std::lock_guard guard(lock);
                if (next >= total) return;
                // Taking the index under the lock gives each stub to exactly one worker.
                index = static_cast<std::size_t>(next++);
            }
            const Stub& stub = sorted[index];
            auto token = tracker ? subscribe(stub, tracker, *service) : nullptr;
            const double limit = timeLimit(stub.size);
            bool ok = fetch(stub, limit, *cancel);
            // One more try, unless the failure came from a cancel.
            if (!ok && !cancel->isCancelled()) {
                {
                    std::lock_guard guard(lock);
                    retries += 1;
                }
                ok = fetch(stub, limit, *cancel);
            }
            // The subscription ends before finish(); a later report would put the partial entry
            // back and count those bytes twice.
            token.reset();
            if (tracker) tracker->finish(stub.path, stub.size, ok);
            Progress report;
            {
                std::lock_guard guard(lock);
                if (ok) {
                    downloaded += 1;
                    bytesDone += stub.size;
                    // Set under the lock because neighbouring elements of a vector<bool> share
                    // storage.
                    present[index] = true;
                } else if (!cancel->isCancelled()) {
                    failed.push_back(stub.path);
                }
                report = {downloaded, total, bytesDone, bytesTotal, static_cast<int>(failed.size())};
            }
            // Called outside the lock from the worker's own thread, so calls can overlap or arrive
            // out of order, and a slow callback does not hold up the other workers.
            if (progress) progress(report);
            if (cancel->isCancelled()) return;
        }
    };

    // Three stubs with a concurrency of 4 give three workers. With no stubs one worker starts and
    // returns at once.
    const int count = std::max(1, std::min(concurrency, total));
    std::vector<pthread_t> threads;
    for (int i = 0; i < count; ++i) {
        pthread_t t;
        if (startThread(t, worker)) threads.push_back(t);
    }
    if (threads.empty()) worker();  // no thread could be started: do the work here
    for (pthread_t t : threads) pthread_join(t, nullptr);

    // Files interrupted by a cancel were not recorded by the workers. Without this step a
    // cancelled download with no earlier failure would return an empty list and pass as ok().
    if (cancel->isCancelled() && failed.empty() && downloaded < total) {
        // Every file not made present, whichever worker held it.
        for (std::size_t i = 0; i < sorted.size(); ++i)
            if (!present[i]) failed.push_back(sorted[i].path);
    }
    // The workers finish in no fixed order; sorting makes the list repeatable.
    std::sort(failed.begin(), failed.end());
    return {downloaded, std::move(failed), retries, secondsSince(start)};
}

}  // namespace ferrow::CloudFiles

// Covers the same three fields as operator==, so equal stubs hash alike; a field added to Stub may
// be left out here, but one removed from the comparison must go.
std::size_t std::hash<ferrow::CloudFiles::Stub>::operator()(const ferrow::CloudFiles::Stub& s) const noexcept {
    std::size_t h = std::hash<std::string>{}(s.path);
    h ^= std::hash<std::uint64_t>{}(s.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<bool>{}(s.legacyPlaceholder) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}
