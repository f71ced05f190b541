/*
 * Compares successive sets of mount paths and reports the differences through callbacks. The
 * monitor thread runs loop, which first tries to follow the disk service, then takes a baseline,
 * and from then on waits, lets the mounter look and calls tick. scanNow picks the source of each
 * set: the disk service while signals are followed, the folder listing otherwise. The last set is
 * shared with other threads under knownLock_.
 */
#include "platform/VolumeMonitor.hpp"

#include <algorithm>

#include "foundation/PathText.hpp"
#include "platform/VolumeScan.hpp"
#include "platform/VolumesRoot.hpp"

namespace ferrow {

VolumeMonitor::Scan VolumeMonitor::defaultScan() { return defaultScan([] { return VolumesRoot::roots(); }); }

VolumeMonitor::Scan VolumeMonitor::defaultScan(Roots roots) {
    VolumeScan::Guarded guarded(
        [roots = std::move(roots)] {
            VolumeScan::Names paths;
            // A missing roots function counts as no roots and gives an empty set.
            for (const std::string& root : roots ? roots() : std::vector<std::string>{}) {
                for (const std::string& name : VolumeScan::list(root)) paths.insert(root + "/" + name);
            }
            return paths;
        },
        VolumeScan::timeoutSec);
    return [guarded] { return guarded(); };
}

std::optional<std::set<std::string>> VolumeMonitor::diskServiceScan(const DiskService& disks,
                                                                     const std::vector<std::string>& roots) {
    auto known = disks.snapshot();
    if (!known) return std::nullopt;
    std::set<std::string> out;
    for (const DiskVolume& v : known->volumes) {
        for (const std::string& point : v.mountPoints) {
            const auto slash = point.rfind('/');
            // Skips a point with no name after its last slash, such as "/".
            if (slash == std::string::npos || slash + 1 >= point.size()) continue;
            const std::string parent = point.substr(0, slash);
            for (const std::string& root : roots) {
                // Only direct children of a root count: with root "/media", "/media/CARD" is
                // taken, but "/media/CARD/sub" has the parent "/media/CARD" and is not.
                if (PathText::withoutTrailingSlash(root) == parent) out.insert(point);
            }
        }
    }
    return out;
}

VolumeMonitor::VolumeMonitor(double pollSeconds, Scan scan) : poll(pollSeconds), scan_(std::move(scan)) {}

VolumeMonitor::VolumeMonitor(double pollSeconds, Scan scan, std::shared_ptr<const DiskService> disks, Roots roots)
    : poll(pollSeconds), scan_(std::move(scan)), disks_(std::move(disks)), roots_(std::move(roots)) {}

VolumeMonitor::~VolumeMonitor() { stop(); }

bool VolumeMonitor::followsDiskService() const { return signals_; }

std::optional<std::set<std::string>> VolumeMonitor::scanNow() {
    if (signals_ && disks_) {
        // When the service gives no snapshot, this one look falls through to the folder scan, and
        // signals stay in use for later rounds.
        if (auto seen = diskServiceScan(*disks_, roots_ ? roots_() : std::vector<std::string>{})) return seen;
    }
    return scan_ ? scan_() : std::optional<std::set<std::string>>{};
}

void VolumeMonitor::start() {
    thread_.start("volume-monitor", [this] { loop(); });
}

void VolumeMonitor::stop() {
    // The thread goes first, because loop uses the watch and the mounter that are released after
    // it.
    thread_.stop();
    watch_.reset();
    mounter_.reset();
    signals_ = false;
}

std::optional<std::set<std::string>> VolumeMonitor::known() const {
    std::lock_guard<std::mutex> g(knownLock_);
    return known_;
}

void VolumeMonitor::loop() {
    // The watch starts before the baseline, so a volume mounted between the
    // two is seen by the first tick.
    std::string why;
    if (disks_) {
        if (disks_->answers()) {
            // A signal only wakes the thread; the scan and the callbacks then run in loop, not in
            // the service's callback.
            auto watch = disks_->watch([this] { thread_.wake(); });
            if (watch) {
                watch_ = std::move(*watch);
                signals_ = true;
            } else {
                why = watch.error().message;
            }
        } else {
            why = "the disk service does not answer";
        }
    }
    if (onNote) {
        if (signals_) onNote("volume monitor: new volumes are reported by the disk service");
        else if (disks_) onNote("volume monitor: " + why + " \u2014 looking for new volumes every " +
                                std::to_string(static_cast<int>(poll)) + " s");
    }
    if (signals_) {
        mounter_ = std::make_unique<CardMounter>(disks_, mountUnmountedAfter);
        // Reads onNote when a line arrives, so the mounter's messages reach the same listener as
        // the monitor's own.
        mounter_->onLog = [this](const std::string& line) {
            if (onNote) onNote(line);
        };
    }
    // The mounter's first look, before the baseline: a card that appears
    // between the two is mounted and then reported.
    std::optional<double> mountDue = mountUnmounted();
    auto baseline = scanNow();
    if (!baseline && onScanTimeout) onScanTimeout();
    {
        std::lock_guard<std::mutex> g(knownLock_);
        known_ = baseline ? *baseline : std::set<std::string>{};
    }
    // With signals, a look every ten minutes stands in for a signal missed
    // while the service restarted; sooner when a card waits to be mounted.
    const auto wait = [&] { return signals_ ? std::min(600.0, mountDue.value_or(600.0)) : poll; };
    // The wait is worked out afresh each round. While signals are followed, a card due in 5 s
    // gives 5 s and no card due gives 600 s; otherwise it is poll.
    while (!thread_.waitFor(wait())) {
        // A card mounted now is reported by the same round.
        mountDue = mountUnmounted();
        tick();
    }
}

// None means there is no time to keep: signals are not followed, the service gave no snapshot, or
// the mounter wants no further look. The loop then uses its ordinary wait.
std::optional<double> VolumeMonitor::mountUnmounted() {
    if (!mounter_ || !disks_) return std::nullopt;
    auto known = disks_->snapshot();
    if (!known) return std::nullopt;
    return mounter_->look(*known, CardMounter::Clock::now());
}

std::optional<VolumeMonitor::Change> VolumeMonitor::tick() {
    auto now = scanNow();
    std::set<std::string> previous;
    {
        std::lock_guard<std::mutex> g(knownLock_);
        // A tick with no earlier set only records a baseline, so it reports no change and calls
        // neither onNew nor onRemoved.
        if (!known_) {
            known_ = now ? *now : std::set<std::string>{};
            return Change{};
        }
        // A timed-out scan leaves known_ as it was. Treating it as an empty set would report each
        // known volume as removed, and as new again after the next good scan.
        if (!now) {
            previous.clear();
        } else {
            previous = *known_;
            // The new set is stored before any callback runs, and the lock is released by then, so
            // a callback can call known() and gets the current names.
            known_ = *now;
        }
    }
    if (!now) {
        if (onScanTimeout) onScanTimeout();
        return std::nullopt;
    }

    // Sets iterate in byte order, which for UTF-8 names is code-point order.
    Change change;
    // From {A, B} to {B, C}, this loop adds C and the next one removes A.
    for (const auto& name : *now) {
        if (!previous.count(name)) change.added.push_back(name);
    }
    for (const auto& name : previous) {
        if (!now->count(name)) change.removed.push_back(name);
    }
    // Arrivals are reported before departures, so in a swap seen by one scan the new volume is
    // announced first.
    for (const auto& name : change.added) {
        if (onNew) onNew(name);
    }
    for (const auto& name : change.removed) {
        if (onRemoved) onRemoved(name);
    }
    return change;
}

}  // namespace ferrow
