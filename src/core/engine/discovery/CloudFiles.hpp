#pragma once
// The cloud-only files of a folder card: finding them, checking there is
// room for them, and downloading them with a pool of workers, a time limit
// per file, one retry, cancellation and a byte tracker for rate and ETA.
//
// Two kinds exist: dataless files (present with their size, data still in
// the cloud; only the platform can tell) and legacy placeholders, files
// named "." + name + ".icloud" standing in for an absent file.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CloudFileService.hpp"

namespace ferrow::CloudFiles {

// The platform's mark of a dataless file (macOS SF_DATALESS).
inline constexpr std::uint32_t datalessFlag = 0x40000000;
// Kept free on top of the bytes to download: 10 GiB.
inline constexpr std::uint64_t headroomBytes = 10ull * 1024 * 1024 * 1024;

// One cloud-only file.
struct Stub {
    // The file that must be present once downloaded; for a legacy
    // placeholder the real file's path, not the placeholder's.
    std::string path;
    std::uint64_t size = 0;  // 0 for a legacy placeholder
    bool legacyPlaceholder = false;

    bool operator==(const Stub&) const = default;
};

struct Report {
    int files = 0;                // regular files and legacy placeholders seen
    std::uint64_t totalBytes = 0; // sizes of the regular files seen
    std::vector<Stub> stubs;      // in walk order
    bool isICloudManaged = false;
    std::uint64_t freeBytes = 0;

    std::uint64_t stubBytes() const;
    bool hasStubs() const { return !stubs.empty(); }
    // Bytes missing for the download: the stub bytes plus the headroom (when
    // there is any stub) beyond the free space.
    std::uint64_t shortfall() const;
    bool fits() const { return shortfall() == 0; }
};

struct Outcome {
    int downloaded = 0;
    std::vector<std::string> failed;  // ascending
    int retries = 0;
    double seconds = 0;

    bool ok() const { return failed.empty(); }
    bool operator==(const Outcome&) const = default;
};

struct Progress {
    int done = 0;
    int total = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    int failed = 0;

    bool operator==(const Progress&) const = default;
};

// A one-way cancel flag shared by the owner, the workers and the fetches.
class Cancel {
public:
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex l_;
    bool v_ = false;
};

// The bytes of one download, fed by the workers and the platform's progress
// reports, read by the ticker.
class Tracker {
public:
    struct Snapshot {
        int done = 0;
        int total = 0;
        int active = 0;  // files with a progress entry
        std::uint64_t bytes = 0;
        std::uint64_t bytesTotal = 0;
        std::optional<double> bytesPerSecond;
        std::optional<int> etaSeconds;

        bool operator==(const Snapshot&) const = default;
    };

    // Records a sample at `now` (seconds since the download started) and
    // computes the rate over the last 30 s and the ETA from it.
    Snapshot snapshot(double now);

    void setTotals(int total, std::uint64_t bytesTotal);
    void setPartial(const std::string& path, std::int64_t bytes);
    // Drops the file's progress entry; on success counts it as done.
    void finish(const std::string& path, std::uint64_t size, bool success);

private:
    std::mutex l_;
    int total_ = 0;
    int done_ = 0;
    std::uint64_t bytesTotal_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::map<std::string, std::uint64_t> partial_;
    struct Sample {
        double t;
        double b;
    };
    std::vector<Sample> history_;
};

using Fetch = std::function<bool(const Stub& stub, double limitSeconds, const Cancel& cancel)>;
using ProgressCallback = std::function<void(const Progress&)>;

// Walks the folder depth first in name order. Absent values are found out:
// the free space of the folder's volume and whether it is iCloud-managed.
// A stop ends the walk early, with a report of what it had seen.
Report scan(const std::string& folder, std::optional<std::uint64_t> freeBytes = std::nullopt,
            std::optional<bool> iCloud = std::nullopt,
            CloudFileService& service = *CloudFileService::system(), std::stop_token stop = {});

bool isDataless(const std::string& path, CloudFileService& service = *CloudFileService::system());

// "clip.mp4" for ".clip.mp4.icloud"; none unless the name begins with ".",
// ends with ".icloud" and is longer than 8 characters.
std::optional<std::string> placeholderTarget(std::string_view name);

// The folder lies under "/Library/Mobile Documents/", is a ubiquitous item,
// or is a synced Documents or Desktop folder.
bool isICloudManaged(const std::string& folder, CloudFileService& service = *CloudFileService::system());
// The same without asking whether it is a ubiquitous item.
bool isICloudManagedPath(const std::string& path, CloudFileService& service = *CloudFileService::system());

// Free space of the path's volume; 0 when it cannot be had.
std::uint64_t freeBytes(const std::string& path, CloudFileService& service = *CloudFileService::system());

// "%.1f GB" of decimal gigabytes.
std::string gb(std::uint64_t bytes);

// Lets this process read dataless files; call once before downloading.
void allowMaterialization(CloudFileService& service = *CloudFileService::system());

// The time a file may take: 120 s, or 500,000 bytes per second beyond that.
double timeLimit(std::uint64_t size);

// Downloads the stubs, largest first, with max(1, min(concurrency, count))
// workers; blocks until every worker has finished. Without a fetch the
// system fetcher is used.
Outcome materialize(const std::vector<Stub>& stubs, int concurrency, const std::shared_ptr<Cancel>& cancel,
                    Fetch fetch = {}, const std::shared_ptr<Tracker>& tracker = {},
                    const ProgressCallback& progress = {},
                    const std::shared_ptr<CloudFileService>& service = CloudFileService::system());

// Makes one file present through the platform within the limit.
bool systemFetch(const Stub& stub, double limitSeconds, const Cancel& cancel,
                 const std::shared_ptr<CloudFileService>& service = CloudFileService::system());
// systemFetch over the given service, as a fetch callback.
Fetch systemFetcher(std::shared_ptr<CloudFileService> service = CloudFileService::system());

// Feeds the tracker with the platform's progress reports of the stub's file.
CloudFileService::Subscription subscribe(const Stub& stub, const std::shared_ptr<Tracker>& tracker,
                                         CloudFileService& service = *CloudFileService::system());

}  // namespace ferrow::CloudFiles

template <>
struct std::hash<ferrow::CloudFiles::Stub> {
    std::size_t operator()(const ferrow::CloudFiles::Stub& s) const noexcept;
};
