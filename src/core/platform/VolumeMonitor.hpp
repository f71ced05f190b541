#pragma once
// Polls the volumes folder and reports the volumes that appear and
// disappear. The first scan is the baseline: volumes mounted before the
// start are never reported.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Constants.hpp"
#include "foundation/StoppableThread.hpp"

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
    ~VolumeMonitor();  // stops the thread
    VolumeMonitor(const VolumeMonitor&) = delete;
    VolumeMonitor& operator=(const VolumeMonitor&) = delete;

    // Set these before `start`; they run on the "volume-monitor" thread.
    std::function<void(const std::string&)> onNew;
    std::function<void(const std::string&)> onRemoved;
    // Called when a scan timed out (the baseline's included).
    std::function<void()> onScanTimeout;

    const double poll;

    // Starts the monitor thread once: baseline, then a tick every `poll` s.
    void start();
    // Ends the thread and waits for it.
    void stop();

    // One scan compared with the last known set; none when it timed out.
    std::optional<Change> tick();

    // The names of the last successful scan; none before the first.
    std::optional<std::set<std::string>> known() const;

private:
    void loop();

    Scan scan_;
    mutable std::mutex knownLock_;
    std::optional<std::set<std::string>> known_;
    StoppableThread thread_;  // last: stopped before the rest goes
};

}  // namespace ferrow
