#include "platform/CardMounter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ferrow {

namespace {

// "5", or "0.5" for a part of a second.
std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, s == std::floor(s) ? "%.0f" : "%.1f", s);
    return text;
}

}  // namespace

bool CardMounter::isUnmountedCard(const DiskVolume& volume) {
    return volume.hasFileSystem && volume.usage == "filesystem" && !volume.fsType.empty() &&
           volume.mountPoints.empty() && volume.hintAuto && !volume.hintSystem && !volume.hintIgnore;
}

CardMounter::CardMounter(std::shared_ptr<const DiskService> disks, double grace)
    : graceSec(grace), disks_(std::move(disks)) {}

std::optional<double> CardMounter::look(const DiskService::Snapshot& known, Clock::time_point now) {
    // What went, or is no file system any more (the card taken out of a
    // reader that stays), comes back as new.
    std::set<std::string> present;
    for (const DiskVolume& v : known.volumes) {
        if (v.hasFileSystem) present.insert(v.object);
    }
    std::erase_if(settled_, [&](const std::string& o) { return !present.count(o); });
    std::erase_if(waiting_, [&](const auto& w) { return !present.count(w.first); });

    const bool first = !looked_;
    looked_ = true;
    std::optional<double> next;
    for (const DiskVolume& v : known.volumes) {
        if (!v.hasFileSystem || settled_.count(v.object)) continue;
        if (first || !v.mountPoints.empty()) {
            // There before the mounter was, or mounted by someone else.
            settled_.insert(v.object);
            waiting_.erase(v.object);
            continue;
        }
        if (!isUnmountedCard(v)) {
            waiting_.erase(v.object);
            continue;
        }
        const auto since = waiting_.try_emplace(v.object, now).first->second;
        const double left = graceSec - std::chrono::duration<double>(now - since).count();
        if (left > 0) {
            next = next ? std::min(*next, left) : left;
            continue;
        }
        waiting_.erase(v.object);
        settled_.insert(v.object);
        mount(v);
    }
    return next;
}

void CardMounter::mount(const DiskVolume& v) {
    const std::string name = v.device + (v.label.empty() ? std::string() : " (\u201C" + v.label + "\u201D)");
    const Result<std::string> where = disks_->mount(v.object);
    if (!onLog) return;
    if (where) {
        onLog("disk service: mounted the card " + name + " at " + *where + " \u2014 nothing else had mounted it in " +
              secondsText(graceSec) + " s");
    } else {
        onLog("disk service: the card " + name + " could not be mounted: " + where.error().message);
    }
}

}  // namespace ferrow
