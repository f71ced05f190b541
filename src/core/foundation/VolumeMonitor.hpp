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

    // The guarded listing of `volumesDir` (the volumes root by default).
    static Scan defaultScan();
    static Scan defaultScan(const std::string& volumesDir);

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
