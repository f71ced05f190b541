#pragma once
// Cards that nothing mounts. On a desktop without an automounter (a plain
// window manager, a kiosk) a card attached as a block device stays
// unmounted, so no volume appears to be offloaded. The mounter asks the disk
// service to mount such a card as the user would (the service's own mount,
// below /media/USER or /run/media/USER) once it has stayed unmounted for
// `graceSec` — time a desktop's automounter takes to do it first.
//
// Mounted, it is looked at: only a file system with a DCIM folder at its
// root or one level down is a card, and stays mounted; any other is
// unmounted again at once, so a disk that is not a card is left as it was
// found (and never reported as a new volume).
//
// What counts as a removable candidate is the disk service's own judgement
// of the device: a file system (usage "filesystem") mounted nowhere, on a
// device the service would have handled automatically (removable media, a
// USB or SD/MMC device: HintAuto), that is not the system's (HintSystem)
// and not to be ignored (HintIgnore). Only a card that appears while the
// mounter watches is mounted: not one present at its first look, nor one
// that was unmounted after it was mounted (a card ejected but still in the
// reader), until it goes and comes back.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/DiskService.hpp"

namespace ferrow {

class CardMounter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double defaultGraceSec = 5.0;

    // A removable card's file system that is mounted nowhere.
    static bool isUnmountedCard(const DiskVolume& volume);
    // A DCIM folder (not a link) at the root of a mounted file system or one
    // level down.
    static bool holdsDCIM(const std::string& mountPoint);

    explicit CardMounter(std::shared_ptr<const DiskService> disks, double graceSec = defaultGraceSec);

    // One look at what the service knows at `now`: the first records what is
    // there already; later ones note cards newly seen unmounted and mount
    // those whose grace ended. The seconds until the next waiting card's
    // grace ends; none when no card waits.
    std::optional<double> look(const DiskService::Snapshot& known, Clock::time_point now);

    // One line for the log per card mounted, per file system unmounted again
    // as no card, and per one that could not be mounted or unmounted.
    std::function<void(const std::string&)> onLog;

    const double graceSec;

private:
    void mount(const DiskVolume& volume);

    std::shared_ptr<const DiskService> disks_;
    bool looked_ = false;
    // A file system on a device, told apart from another one put on the
    // same device: the device's object, the type, UUID and size (not the
    // label, which a rename changes).
    static std::string mediumOf(const DiskVolume& volume);

    // File systems seen that are not to be mounted (again) while they stay.
    std::set<std::string> settled_;
    // Cards seen unmounted, with when they were first seen so.
    std::map<std::string, Clock::time_point> waiting_;
};

}  // namespace ferrow
