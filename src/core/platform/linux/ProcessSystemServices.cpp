/*
 * Plays sounds, speaks, shows notifications, and ejects or renames cards on Linux by handing the
 * work to other parts: a player process, the speech queue, the notifier and the disk service.
 * Sound and notification problems are reported as log lines, while eject and rename return a
 * Result. Both card operations take one snapshot of the disk service, look the volume up by mount
 * point and then by device node, and unmount it before going further. The mount table serves as a
 * second opinion on what is still mounted.
 */
#include "platform/ProcessSystemServices.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/ASCII.hpp"
#include "foundation/PathText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "platform/SpeechQueue.hpp"
#include "foundation/PlatformLog.hpp"
#include "foundation/ThreadName.hpp"

namespace ferrow {

namespace {

bool fileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ProcessSystemServices::ProcessSystemServices()
    : ProcessSystemServices(SystemTools::shared(), MountTable::current, &SpeechQueue::shared()) {}

// Falls back to the shared disk service and a new notifier when those arguments are null. The
// queue is kept as a plain pointer and not owned, so it must outlive this object; a null queue
// makes both forms of speak() do nothing.
ProcessSystemServices::ProcessSystemServices(SystemTools t, MountTable::Source m, SpeechQueue* queue,
                                             std::shared_ptr<const DiskService> disks,
                                             std::shared_ptr<const DesktopNotifier> notifier)
    : tools(std::move(t)),
      mounts(std::move(m)),
      queue_(queue),
      disks_(disks ? std::move(disks) : DiskService::shared()),
      notifier_(notifier ? std::move(notifier) : std::make_shared<const DesktopNotifier>()) {}

std::map<SystemSound, std::string> ProcessSystemServices::defaultSounds() {
    const std::string dir = "/usr/share/sounds/freedesktop/stereo/";
    return {{SystemSound::start, dir + "message.oga"},
            {SystemSound::ok, dir + "complete.oga"},
            {SystemSound::fail, dir + "dialog-error.oga"}};
}

// An unset `log` sends the line to the platform log, so a report is not lost when no callback was
// given.
void ProcessSystemServices::report(const std::string& line) const {
    if (log) {
        log(line);
    } else {
        PlatformLog::line(line);
    }
}

// The order is the preference: pw-play, then paplay, then aplay. An empty result means that none
// was found, which sound() checks before it starts anything.
std::string ProcessSystemServices::soundPlayer() const {
    if (!tools.pwPlay.empty()) return tools.pwPlay;
    if (!tools.paplay.empty()) return tools.paplay;
    return tools.aplay;
}

// A sound without an entry in `sounds` is silent by choice and leaves no report. A missing player
// or file is reported, and the method returns without starting a process.
void ProcessSystemServices::sound(SystemSound s) {
    auto it = sounds.find(s);
    if (it == sounds.end()) return;
    const std::string file = it->second;
    const std::string player = soundPlayer();
    if (player.empty()) {
        report("sound: no audio player is installed (pw-play, paplay or aplay) — sound not played");
        return;
    }
    if (!fileExists(file)) {
        report("sound: " + file + " not found — sound not played");
        return;
    }
    // The player runs in a background task, so the caller does not wait for the sound to end. The
    // lambda captures the player and file by value because it can run after this method has
    // returned. The stop token lets the task's owner cut playback short, and 30 seconds is the
    // limit otherwise. The player's own result is dropped; a failure to start the task is what
    // gets reported.
    const bool started = players_->after(0, [player, file](std::stop_token stop) {
        ProcessOptions options;
        options.stop = stop;
        (void)ProcessRunner::run(player, {file}, 30.0, options);
    });
    if (!started) report("sound: could not start " + player);
}

void ProcessSystemServices::speak(const std::string& text) {
    if (queue_) queue_->enqueue(text, false, std::nullopt);
}

void ProcessSystemServices::speak(const std::string& text, bool urgent, const std::optional<std::string>& key) {
    if (queue_) queue_->enqueue(text, urgent, key);
}

void ProcessSystemServices::notify(const std::string& title, const std::string& body) {
    notify(Notice{title, body});
}

void ProcessSystemServices::notify(const Notice& notice) {
    auto shown = notifier_->notify(notice, notifyTimeout);
    if (!shown) report("notify: notification not shown (" + shown.error().message + "): " + notice.title);
}

// Compares whole mount points, so the trailing slash has to go first: "/media/card/" matches the
// entry "/media/card", but "/media/card/DCIM" does not. The source is asked again on each call,
// which lets eject() use this after a failed unmount to see the state at that moment.
bool ProcessSystemServices::isMounted(const std::string& path) const {
    const std::string p = PathText::withoutTrailingSlash(path);
    for (const auto& e : mounts ? mounts() : std::vector<MountEntry>{}) {
        if (e.mountPoint == p) return true;
    }
    return false;
}

// Sources that do not begin with "/dev/", such as "tmpfs" or a network share, give none, because
// they name no device the disk service could be asked about.
std::optional<std::string> ProcessSystemServices::deviceNode(const std::string& path) const {
    auto entry = MountTable::entryFor(mounts ? mounts() : std::vector<MountEntry>{}, path);
    if (entry && entry->source.rfind("/dev/", 0) == 0) return entry->source;
    return std::nullopt;
}

// The goal is that nothing is mounted at the path. When the service fails, does not know the
// volume or refuses to unmount it, a mount point that is already gone still counts as success, so
// ejecting twice is no error.
Result<void> ProcessSystemServices::eject(const std::string& rawMount) {
    const std::string mount = PathText::withoutTrailingSlash(rawMount);
    auto known = disks_->snapshot();
    if (!known) {
        if (!isMounted(mount)) return {};
        return Error{0, "cannot eject: " + known.error().message};
    }
    // The pointer leads into the snapshot held by `known`, which must stay alive as long as
    // `volume` and `drive` are used.
    const DiskVolume* volume = known->mountedAt(mount);
    if (!volume) {
        if (auto device = deviceNode(mount)) volume = known->byDevice(*device);
    }
    if (!volume || !volume->hasFileSystem) {
        if (!isMounted(mount)) return {};
        return Error{0, "the disk service does not know the card's device"};
    }

    if (auto unmounted = disks_->unmount(volume->object); !unmounted) {
        if (!isMounted(mount)) return {};
        return unmounted.error();
    }
    // The card is safe to pull once unmounted; powering it off is a courtesy.
    const DiskDrive* drive = known->drive(volume->drive);
    // A failed power-off is reported but does not change the result, since the unmount has already
    // succeeded.
    if (drive && drive->canPowerOff) {
        if (auto off = disks_->powerOff(drive->object); !off)
            report("eject: " + mount + " unmounted; power-off failed: " + off.error().message);
    }
    return {};
}

// Tells a refused name from other failures by the wording of the error, as the message is all
// there is to go on here. The phrases must stay in lower case because they are compared with the
// lowercased message: "Label is too long" matches "too long".
bool ProcessSystemServices::refusesLabel(std::string_view message) {
    const std::string lower = ASCII::lowercased(message);
    for (std::string_view words : {"not allowed", "no longer than", "too long", "failed to encode", "invalid label",
                                   "label is invalid", "invalid characters"}) {
        if (lower.find(words) != std::string::npos) return true;
    }
    return false;
}

// Unmounts, sets the label and mounts again, in that order. On success it returns the new mount
// point, which may differ from the path passed in, so callers should go on with the returned one.
Result<std::string> ProcessSystemServices::renameVolume(const std::string& rawMount, const std::string& newName) {
    const std::string mount = PathText::withoutTrailingSlash(rawMount);
    auto known = disks_->snapshot();
    if (!known) return Error{0, "cannot rename the card: " + known.error().message};
    const DiskVolume* found = known->mountedAt(mount);
    if (!found) {
        if (auto device = deviceNode(mount)) found = known->byDevice(*device);
    }
    if (!found || !found->hasFileSystem) return Error{0, "could not find the card's device"};
    const DiskVolume volume = *found;

    const std::string fsType = ASCII::lowercased(volume.fsType);
    if (fsType != "vfat" && fsType != "exfat") {
        return Error{0, "renaming is not supported for " +
                            (volume.fsType.empty() ? std::string("unknown") : volume.fsType) + " volumes"};
    }
    // This check and those above come before the unmount, so a rename refused here leaves the card
    // mounted as it was.
    if (newName.empty()) return Error{0, "the new name is empty"};

    if (auto unmounted = disks_->unmount(volume.object); !unmounted)
        return Error{0, "could not unmount the card: " + unmounted.error().message};

    std::string message;
    const Result<void> label = disks_->setLabel(volume.object, newName);
    if (!label) {
        message = label.error().message;
        if (refusesLabel(message))
            message = "\u201C" + newName + "\u201D is not a valid volume name for this card: " + message;
    }

    // Mount again whatever the label step did: the card is never left
    // unmounted by a rename.
    const Result<std::string> remounted = disks_->mount(volume.object);
    // Success needs three things: the label was set, the mount worked and it gave a path. If both
    // steps failed, the two messages are joined, the label's first, so the reader learns why the
    // rename failed and that the card is now unmounted.
    if (label && remounted && !remounted->empty()) return *remounted;
    if (!remounted) {
        const std::string text = "the card could not be mounted again: " + remounted.error().message;
        message = message.empty() ? text : message + " \u2014 " + text;
    }
    if (message.empty()) message = "the card was mounted again under no name";
    return Error{0, message};
}

}  // namespace ferrow
