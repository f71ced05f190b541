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
#include "platform/VolumeFacts.hpp"

namespace ferrow {

namespace {

std::string firstLine(std::string_view text) {
    auto lines = UnicodeText::splitLines(ASCII::trimmed(text));
    return lines.empty() ? std::string() : ASCII::trimmed(lines.front());
}

std::string lastLine(std::string_view text) {
    auto lines = UnicodeText::splitLines(ASCII::trimmed(text));
    return lines.empty() ? std::string() : ASCII::trimmed(lines.back());
}

// stderr's first line when it has one, else stdout's.
std::string toolMessage(const ProcessResult& r) {
    std::string m = firstLine(r.stderrText);
    return m.empty() ? firstLine(r.stdoutText) : m;
}

bool fileExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

double secondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
}

}  // namespace

ProcessSystemServices::ProcessSystemServices()
    : ProcessSystemServices(SystemTools::shared(), MountTable::current, &SpeechQueue::shared()) {}

ProcessSystemServices::ProcessSystemServices(SystemTools t, MountTable::Source m, SpeechQueue* queue)
    : tools(std::move(t)), mounts(std::move(m)), queue_(queue) {}

std::map<SystemSound, std::string> ProcessSystemServices::defaultSounds() {
    const std::string dir = "/usr/share/sounds/freedesktop/stereo/";
    return {{SystemSound::start, dir + "message.oga"},
            {SystemSound::ok, dir + "complete.oga"},
            {SystemSound::fail, dir + "dialog-error.oga"}};
}

void ProcessSystemServices::report(const std::string& line) const {
    if (log) {
        log(line);
    } else {
        PlatformLog::line(line);
    }
}

std::string ProcessSystemServices::soundPlayer() const {
    if (!tools.pwPlay.empty()) return tools.pwPlay;
    if (!tools.paplay.empty()) return tools.paplay;
    return tools.aplay;
}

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
    if (tools.notifySend.empty()) {
        report("notify: notify-send is not installed — notification not shown: " + title);
        return;
    }
    // Title and body are plain arguments after "--": never options, never script.
    auto r = ProcessRunner::run(tools.notifySend, {"--app-name=Ferrow", "--", title, body}, notifyTimeout);
    if (!r.ok()) {
        std::string why = r.timedOut ? "timed out" : toolMessage(r);
        report("notify: notify-send failed" + (why.empty() ? "" : ": " + why));
    }
}

bool ProcessSystemServices::isMounted(const std::string& path) const {
    const std::string p = PathText::withoutTrailingSlash(path);
    for (const auto& e : mounts ? mounts() : std::vector<MountEntry>{}) {
        if (e.mountPoint == p) return true;
    }
    return false;
}

std::optional<std::string> ProcessSystemServices::deviceNode(const std::string& path) const {
    auto entry = MountTable::entryFor(mounts ? mounts() : std::vector<MountEntry>{}, path);
    if (entry && entry->source.rfind("/dev/", 0) == 0) return entry->source;
    return std::nullopt;
}

Result<void> ProcessSystemServices::eject(const std::string& rawMount) {
    const std::string mount = PathText::withoutTrailingSlash(rawMount);
    auto device = deviceNode(mount);
    if (tools.udisksctl.empty()) {
        if (!isMounted(mount)) return {};
        return Error{0, "udisksctl is not installed — cannot eject"};
    }
    if (!device) {
        if (!isMounted(mount)) return {};
        return Error{0, "could not find the card's device"};
    }

    auto r = ProcessRunner::run(tools.udisksctl, {"unmount", "--no-user-interaction", "-b", *device}, ejectTimeout);
    if (r.ok()) {
        // The card is safe to pull once unmounted; powering it off is a courtesy.
        auto off = ProcessRunner::run(tools.udisksctl, {"power-off", "--no-user-interaction", "-b", *device},
                                      ejectTimeout);
        if (!off.ok()) {
            std::string why = off.timedOut ? "timed out" : toolMessage(off);
            report("eject: " + mount + " unmounted; power-off failed" + (why.empty() ? "" : ": " + why));
        }
        return {};
    }
    if (!isMounted(mount)) return {};
    if (r.timedOut) return Error{0, "timed out"};
    std::string message = toolMessage(r);
    return Error{0, message.empty() ? "unknown error" : message};
}

std::string ProcessSystemServices::diskServiceObject(const std::string& device) {
    // The disk service names a block device's object after the device node,
    // every character but ASCII letters and digits written as "_" and two
    // hex digits ("dm-0" → "dm_2d0").
    static const char* hex = "0123456789abcdef";
    std::string name = PathText::lastComponent(device);
    std::string escaped;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '_';
            escaped += hex[c >> 4];
            escaped += hex[c & 0xF];
        }
    }
    return "/org/freedesktop/UDisks2/block_devices/" + escaped;
}

bool ProcessSystemServices::diskServiceAnswers() const {
    if (tools.busctl.empty()) return false;
    auto r = ProcessRunner::run(tools.busctl,
                                {"--system", "--", "get-property", "org.freedesktop.UDisks2",
                                 "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager", "Version"},
                                busProbeTimeout);
    return r.ok();
}

bool ProcessSystemServices::refusesLabel(std::string_view message) {
    const std::string lower = ASCII::lowercased(message);
    for (std::string_view words : {"not allowed", "no longer than", "too long", "failed to encode", "invalid label",
                                   "label is invalid", "invalid characters"}) {
        if (lower.find(words) != std::string::npos) return true;
    }
    return false;
}

RenameResult ProcessSystemServices::renameVolume(const std::string& rawMount, const std::string& newName) {
    const std::string mount = PathText::withoutTrailingSlash(rawMount);
    auto table = mounts ? mounts() : std::vector<MountEntry>{};
    auto entry = MountTable::entryFor(table, mount);
    if (!entry || entry->source.rfind("/dev/", 0) != 0) {
        return {false, std::nullopt, "could not find the card's device"};
    }
    const std::string device = entry->source;

    std::string fsType = ASCII::lowercased(entry->fsType);
    if (fsType == "fuseblk" || fsType.rfind("fuse", 0) == 0) {
        if (auto fs = Lsblk::fileSystem(tools.lsblk, device)) fsType = ASCII::lowercased(fs->first);
    }
    std::string labelTool, labelToolName;
    if (fsType == "vfat" || fsType == "msdos" || fsType == "fat") {
        labelTool = tools.fatlabel;
        labelToolName = "fatlabel";
    } else if (fsType == "exfat") {
        labelTool = tools.exfatlabel;
        labelToolName = "exfatlabel";
    } else {
        return {false, std::nullopt, "renaming is not supported for " + entry->fsType + " volumes"};
    }
    if (newName.empty()) return {false, std::nullopt, "the new name is empty"};
    // The disk service writes the label for an ordinary user; without it the
    // label tool needs write access to the raw device.
    const bool viaDiskService = diskServiceAnswers();
    if (!viaDiskService && labelTool.empty())
        return {false, std::nullopt, labelToolName + " is not installed — cannot rename the card"};
    if (tools.udisksctl.empty()) return {false, std::nullopt, "udisksctl is not installed — cannot rename the card"};

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(renameTimeout));

    auto unmount = ProcessRunner::run(tools.udisksctl, {"unmount", "--no-user-interaction", "-b", device},
                                      std::max(1.0, std::min(ejectTimeout, secondsLeft(deadline))));
    if (!unmount.ok()) {
        std::string why = unmount.timedOut ? "timed out" : toolMessage(unmount);
        return {false, std::nullopt, "could not unmount the card" + (why.empty() ? "" : ": " + why)};
    }

    const double labelTimeout = std::max(1.0, std::min(30.0, secondsLeft(deadline)));
    ProcessResult label;
    std::string message;
    if (viaDiskService) {
        // The name is one typed argument after "--": never an option.
        label = ProcessRunner::run(tools.busctl,
                                   {"--system", "--allow-interactive-authorization=no", "--", "call",
                                    "org.freedesktop.UDisks2", diskServiceObject(device),
                                    "org.freedesktop.UDisks2.Filesystem", "SetLabel", "sa{sv}", newName, "0"},
                                   labelTimeout);
        message = firstLine(label.stderrText);
        if (label.timedOut) message = "the disk service did not answer in time";
    } else {
        // POSIXLY_CORRECT stops option parsing at the device, so a name that
        // begins with "-" is taken as the label, never as an option.
        ProcessOptions labelOptions;
        auto env = ProcessRunner::toolEnvironment();
        env["POSIXLY_CORRECT"] = "1";
        labelOptions.environment = env;
        label = ProcessRunner::run(labelTool, {device, newName}, labelTimeout, labelOptions);
        message = firstLine(label.stderrText);
        if (message.empty()) message = lastLine(label.stdoutText);
        if (label.timedOut) message = labelToolName + " timed out";
    }
    if (!label.ok() && refusesLabel(message)) {
        message = "\u201C" + newName + "\u201D is not a valid volume name for this card: " + message;
    }

    // Mount again whatever the label step did: the card is never left
    // unmounted by a rename.
    auto remount = ProcessRunner::run(tools.udisksctl, {"mount", "--no-user-interaction", "-b", device},
                                      std::max(15.0, std::min(ejectTimeout, secondsLeft(deadline))));

    auto after = MountTable::entryForSource(mounts ? mounts() : std::vector<MountEntry>{}, device);
    if (label.ok() && after &&
        ASCII::uppercased(PathText::lastComponent(after->mountPoint)).rfind(ASCII::uppercased(newName), 0) == 0) {
        return {true, after->mountPoint, message};
    }
    if (!after && !remount.ok()) {
        std::string why = remount.timedOut ? "timed out" : toolMessage(remount);
        std::string text = "the card could not be mounted again" + (why.empty() ? "" : ": " + why);
        message = message.empty() ? text : message + " — " + text;
    }
    if (message.empty()) message = "exit " + std::to_string(label.status);
    return {false, std::nullopt, message};
}

}  // namespace ferrow
