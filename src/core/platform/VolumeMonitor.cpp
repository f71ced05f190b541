#include "platform/VolumeMonitor.hpp"

#include "platform/VolumeScan.hpp"
#include "platform/VolumesRoot.hpp"

namespace ferrow {

VolumeMonitor::Scan VolumeMonitor::defaultScan() { return defaultScan([] { return VolumesRoot::roots(); }); }

VolumeMonitor::Scan VolumeMonitor::defaultScan(Roots roots) {
    VolumeScan::Guarded guarded(
        [roots = std::move(roots)] {
            VolumeScan::Names paths;
            for (const std::string& root : roots ? roots() : std::vector<std::string>{}) {
                for (const std::string& name : VolumeScan::list(root)) paths.insert(root + "/" + name);
            }
            return paths;
        },
        VolumeScan::timeoutSec);
    return [guarded] { return guarded(); };
}

VolumeMonitor::VolumeMonitor(double pollSeconds, Scan scan) : poll(pollSeconds), scan_(std::move(scan)) {}

VolumeMonitor::~VolumeMonitor() { stop(); }

void VolumeMonitor::start() {
    thread_.start("volume-monitor", [this] { loop(); });
}

void VolumeMonitor::stop() { thread_.stop(); }

std::optional<std::set<std::string>> VolumeMonitor::known() const {
    std::lock_guard<std::mutex> g(knownLock_);
    return known_;
}

void VolumeMonitor::loop() {
    auto baseline = scan_ ? scan_() : std::optional<std::set<std::string>>{};
    if (!baseline && onScanTimeout) onScanTimeout();
    {
        std::lock_guard<std::mutex> g(knownLock_);
        known_ = baseline ? *baseline : std::set<std::string>{};
    }
    while (!thread_.waitFor(poll)) tick();
}

std::optional<VolumeMonitor::Change> VolumeMonitor::tick() {
    auto now = scan_ ? scan_() : std::optional<std::set<std::string>>{};
    std::set<std::string> previous;
    {
        std::lock_guard<std::mutex> g(knownLock_);
        if (!known_) {
            known_ = now ? *now : std::set<std::string>{};
            return Change{};
        }
        if (!now) {
            previous.clear();
        } else {
            previous = *known_;
            known_ = *now;
        }
    }
    if (!now) {
        if (onScanTimeout) onScanTimeout();
        return std::nullopt;
    }

    // Sets iterate in byte order, which for UTF-8 names is code-point order.
    Change change;
    for (const auto& name : *now) {
        if (!previous.count(name)) change.added.push_back(name);
    }
    for (const auto& name : previous) {
        if (!now->count(name)) change.removed.push_back(name);
    }
    for (const auto& name : change.added) {
        if (onNew) onNew(name);
    }
    for (const auto& name : change.removed) {
        if (onRemoved) onRemoved(name);
    }
    return change;
}

}  // namespace ferrow
