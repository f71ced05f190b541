/*
 * Polls the volume names on a thread of its own and turns the differences between scans into
 * callbacks. start launches loop, which takes the baseline and then calls tick after each wait. A
 * timed-out scan leaves an existing known set alone, so the next good scan still finds what
 * changed meanwhile. That set has its own lock, which is not held while a scan or a callback runs.
 */
#include "foundation/VolumeMonitor.hpp"

#include <chrono>

#include "foundation/VolumeScan.hpp"
#include "platform/ThreadName.hpp"
#include "platform/VolumesRoot.hpp"

namespace ferrow {

VolumeMonitor::Scan VolumeMonitor::defaultScan() { return defaultScan(VolumesRoot::path()); }

VolumeMonitor::Scan VolumeMonitor::defaultScan(const std::string& volumesDir) {
    // The folder name is captured by value because the listing may still be running after a
    // time-out.
    VolumeScan::Guarded guarded([volumesDir] { return VolumeScan::list(volumesDir); }, VolumeScan::timeoutSec);
    return [guarded] { return guarded(); };
}

VolumeMonitor::VolumeMonitor(double pollSeconds, Scan scan) : poll(pollSeconds), scan_(std::move(scan)) {}

VolumeMonitor::~VolumeMonitor() { stop(); }

void VolumeMonitor::start() {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
}

void VolumeMonitor::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return;
        stopping_ = true;
    }
    // The lock is released before the join, since loop needs it to wake up and see stopping_.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    running_ = false;
}

std::optional<std::set<std::string>> VolumeMonitor::known() const {
    std::lock_guard<std::mutex> g(knownLock_);
    return known_;
}

void VolumeMonitor::loop() {
    setCurrentThreadName("volume-monitor");
    auto baseline = scan_ ? scan_() : std::optional<std::set<std::string>>{};
    if (!baseline && onScanTimeout) onScanTimeout();
    {
        std::lock_guard<std::mutex> g(knownLock_);
        known_ = baseline ? *baseline : std::set<std::string>{};
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            // Gives true as soon as stopping_ is set, so a stop does not sit out the poll
            // interval; false means the interval passed.
            if (wake_.wait_for(g, std::chrono::duration<double>(poll), [this] { return stopping_; })) return;
        }
        tick();
    }
}

std::optional<VolumeMonitor::Change> VolumeMonitor::tick() {
    auto now = scan_ ? scan_() : std::optional<std::set<std::string>>{};
    std::set<std::string> previous;
    {
        std::lock_guard<std::mutex> g(knownLock_);
        // Without a baseline, this scan becomes the baseline and nothing is reported.
        if (!known_) {
            known_ = now ? *now : std::set<std::string>{};
            return Change{};
        }
        if (!now) {
            previous.clear();
        } else {
            previous = *known_;
            // Replaced before the callbacks run, so a callback that asks known() gets the new set.
            known_ = *now;
        }
    }
    if (!now) {
        if (onScanTimeout) onScanTimeout();
        return std::nullopt;
    }

    // Sets iterate in byte order, which for UTF-8 names is code-point order.
    Change change;
    // With {A, B} known and {B, C} found, C is added and A is removed.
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
