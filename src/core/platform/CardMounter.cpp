#include "platform/CardMounter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/FileWalk.hpp"

namespace ferrow {

namespace {

// "5", or "0.5" for a part of a second.
std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, s == std::floor(s) ? "%.0f" : "%.1f", s);
    return text;
}

}  // namespace

bool CardMounter::holdsDCIM(const std::string& mountPoint) {
    const auto isDCIM = [](const FileWalk::FolderEntry& e) { return e.isDir && e.name == "DCIM"; };
    const std::vector<FileWalk::FolderEntry> top = FileWalk::children(mountPoint);
    if (std::any_of(top.begin(), top.end(), isDCIM)) return true;
    for (const FileWalk::FolderEntry& e : top) {
        if (!e.isDir) continue;
        const std::vector<FileWalk::FolderEntry> inner = FileWalk::children(mountPoint + "/" + e.name);
        if (std::any_of(inner.begin(), inner.end(), isDCIM)) return true;
    }
    return false;
}

bool CardMounter::isUnmountedCard(const DiskVolume& volume) {
    return volume.hasFileSystem && volume.usage == "filesystem" && !volume.fsType.empty() &&
           volume.mountPoints.empty() && volume.hintAuto && !volume.hintSystem && !volume.hintIgnore;
}

std::string CardMounter::mediumOf(const DiskVolume& v) {
    return v.object + '\n' + v.fsType + '\n' + v.uuid + '\n' + std::to_string(v.size);
}

CardMounter::CardMounter(std::shared_ptr<const DiskService> disks, double grace)
    : graceSec(grace), disks_(std::move(disks)) {}

std::optional<double> CardMounter::look(const DiskService::Snapshot& known, Clock::time_point now) {
    // What went, or is no file system any more (the card taken out of a
    // reader that stays), comes back as new; so does another file system on
    // the same device (a card swapped, a loop device set up again) even when
    // no look fell between the two.
    std::set<std::string> present;
    for (const DiskVolume& v : known.volumes) {
        if (v.hasFileSystem) present.insert(mediumOf(v));
    }
    std::erase_if(settled_, [&](const std::string& o) { return !present.count(o); });
    std::erase_if(waiting_, [&](const auto& w) { return !present.count(w.first); });

    const bool first = !looked_;
    looked_ = true;
    std::optional<double> next;
    for (const DiskVolume& v : known.volumes) {
        if (!v.hasFileSystem) continue;
        const std::string medium = mediumOf(v);
        if (settled_.count(medium)) continue;
        if (first || !v.mountPoints.empty()) {
            // There before the mounter was, or mounted by someone else.
            settled_.insert(medium);
            waiting_.erase(medium);
            continue;
        }
        if (!isUnmountedCard(v)) {
            waiting_.erase(medium);
            continue;
        }
        const auto since = waiting_.try_emplace(medium, now).first->second;
        const double left = graceSec - std::chrono::duration<double>(now - since).count();
        if (left > 0) {
            next = next ? std::min(*next, left) : left;
            continue;
        }
        waiting_.erase(medium);
        settled_.insert(medium);
        mount(v);
    }
    return next;
}

void CardMounter::mount(const DiskVolume& v) {
    const std::string name = v.device + (v.label.empty() ? std::string() : " (\u201C" + v.label + "\u201D)");
    const auto log = [&](const std::string& line) {
        if (onLog) onLog(line);
    };
    const Result<std::string> where = disks_->mount(v.object);
    if (!where) {
        log("disk service: " + name + " could not be mounted: " + where.error().message);
        return;
    }
    if (holdsDCIM(*where)) {
        log("disk service: mounted the card " + name + " at " + *where + " \u2014 nothing else had mounted it in " +
            secondsText(graceSec) + " s");
        return;
    }
    // A removable disk of some other kind (a backup stick, a camera's
    // firmware drive): it goes back to how it was found.
    const Result<void> unmounted = disks_->unmount(v.object);
    if (unmounted) {
        log("disk service: " + name + " holds no DCIM folder \u2014 unmounted it again after a look (nothing else "
            "had mounted it in " + secondsText(graceSec) + " s)");
    } else {
        log("disk service: " + name + " holds no DCIM folder, but could not be unmounted again from " + *where + ": " +
            unmounted.error().message);
    }
}

}  // namespace ferrow
