#pragma once
// Reports the volumes that appear and disappear under the volumes roots.
// Where the disk service answers, its signals say when to look again and
// its mount points are the volumes; where it does not (no system bus, no
// UDisks2), the volumes folders are listed every `poll` seconds. The first
// scan is the baseline: volumes mounted before the start are never
// reported. Following the disk service, it also mounts a removable card
// that appears and that nothing mounts (see CardMounter).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Constants.hpp"
#include "foundation/StoppableThread.hpp"
#include "platform/CardMounter.hpp"
#include "platform/DiskService.hpp"

namespace ferrow {

class VolumeMonitor {
public:
    // One scan: the names present, or none when the scan timed out.
    using Scan = std::function<std::optional<std::set<std::string>>()>;

    struct Change {
        std::vector<std::string> added;    // sorted
        std::vector<std::string> removed;  // sorted
        bool operator==(const Change&) const = default;
    };

    // Where volumes are looked for; asked again at every scan.
    using Roots = std::function<std::vector<std::string>()>;

    // The guarded listing of every volumes root (VolumesRoot::roots by
    // default), the roots looked up again at every scan, so that a root
    // created after the start (udisks makes /run/media/<user> at the first
    // mount after boot) is watched from then on. Each volume is named by its
    // mount path (root + "/" + name), which is what admission takes.
    static Scan defaultScan();
    static Scan defaultScan(Roots roots);

    explicit VolumeMonitor(double poll = Constants::pollSec, Scan scan = defaultScan());
    // Driven by the disk service's signals when it answers at the start (the
    // monitor's thread asks); `scan` every `poll` s otherwise, and for any
    // look-up the service cannot answer.
    VolumeMonitor(double poll, Scan scan, std::shared_ptr<const DiskService> disks, Roots roots);

    // The mount points the disk service knows directly below one of the
    // roots (what a listing of the roots would name); none when the service
    // does not answer.
    static std::optional<std::set<std::string>> diskServiceScan(const DiskService& disks,
                                                                 const std::vector<std::string>& roots);
    ~VolumeMonitor();  // stops the thread
    VolumeMonitor(const VolumeMonitor&) = delete;
    VolumeMonitor& operator=(const VolumeMonitor&) = delete;

    // Set these before `start`; they run on the "volume-monitor" thread.
    std::function<void(const std::string&)> onNew;
    std::function<void(const std::string&)> onRemoved;
    // Called when a scan timed out (the baseline's included).
    std::function<void()> onScanTimeout;
    // One line saying how new volumes are found, once the thread knows, and
    // one for each card it mounted (or could not).
    std::function<void(const std::string&)> onNote;

    const double poll;
    // How long a removable card may stay unmounted before the monitor mounts
    // it; set before `start`.
    double mountUnmountedAfter = CardMounter::defaultGraceSec;

    // Starts the monitor thread once: baseline, then a tick at each signal
    // of the disk service or, without one, every `poll` s.
    void start();
    // Ends the thread and waits for it.
    void stop();

    // One scan compared with the last known set; none when it timed out.
    std::optional<Change> tick();

    // The names of the last successful scan; none before the first.
    std::optional<std::set<std::string>> known() const;

    // True once the thread follows the disk service's signals.
    bool followsDiskService() const;

private:
    void loop();
    std::optional<std::set<std::string>> scanNow();
    // The mounter's look; the seconds until it wants the next.
    std::optional<double> mountUnmounted();

    Scan scan_;
    std::shared_ptr<const DiskService> disks_;
    Roots roots_;
    std::unique_ptr<DiskService::Watch> watch_;  // set and reset on the thread
    std::unique_ptr<CardMounter> mounter_;       // the same
    std::atomic<bool> signals_{false};
    mutable std::mutex knownLock_;
    std::optional<std::set<std::string>> known_;
    StoppableThread thread_;  // last: stopped before the rest goes
};

}  // namespace ferrow
