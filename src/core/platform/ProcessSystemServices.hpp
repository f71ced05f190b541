#pragma once
// The system services on Linux: sounds through pw-play, paplay or aplay,
// speech through the shared speech queue (espeak-ng), notifications through
// the desktop's notification service on the session bus, and eject (unmount,
// then power-off) and rename of the unmounted volume followed by a remount
// through the disk service on the system bus, which an ordinary desktop user
// may call. A missing service or tool is a failure line or a failed result,
// never a crash.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/DelayedWork.hpp"
#include "platform/DesktopNotifier.hpp"
#include "platform/DiskService.hpp"
#include "platform/SystemServices.hpp"
#include "platform/MountTable.hpp"
#include "platform/SystemTools.hpp"

namespace ferrow {

class SpeechQueue;

class ProcessSystemServices : public SystemServices {
public:
    using Log = std::function<void(const std::string&)>;

    // The shared tools, the live mount table, the shared speech queue, the
    // system's disk service and the session's notification service.
    ProcessSystemServices();
    ProcessSystemServices(SystemTools tools, MountTable::Source mounts, SpeechQueue* queue,
                          std::shared_ptr<const DiskService> disks = nullptr,
                          std::shared_ptr<const DesktopNotifier> notifier = nullptr);

    SystemTools tools;
    MountTable::Source mounts;
    std::map<SystemSound, std::string> sounds = defaultSounds();
    Log log;  // failure lines; PlatformLog by default

    double notifyTimeout = 5;

    using SystemServices::speak;
    // Starts the player and returns at once.
    void sound(SystemSound sound) override;
    void speak(const std::string& text) override;
    void speak(const std::string& text, bool urgent, const std::optional<std::string>& key) override;
    // Waits for the notification service at most notifyTimeout seconds.
    void notify(const std::string& title, const std::string& body) override;
    void notify(const Notice& notice) override;
    Result<void> eject(const std::string& mount) override;
    Result<std::string> renameVolume(const std::string& mount, const std::string& newName) override;

    // The freedesktop sound theme's files for the three sounds.
    static std::map<SystemSound, std::string> defaultSounds();

    // True when a file system is mounted exactly at `path`.
    bool isMounted(const std::string& path) const;
    // The device node ("/dev/…") of the file system holding `path`.
    std::optional<std::string> deviceNode(const std::string& path) const;
    // The label step's failure says the file system refuses the name.
    static bool refusesLabel(std::string_view message);

    // The first sound player present: pw-play, paplay, then aplay.
    std::string soundPlayer() const;

private:
    void report(const std::string& line) const;
    SpeechQueue* queue_;
    std::shared_ptr<const DiskService> disks_;
    std::shared_ptr<const DesktopNotifier> notifier_;
    // The players started by sound(); copies share them, and the last copy
    // to go stops any still playing.
    std::shared_ptr<DelayedWork> players_ = std::make_shared<DelayedWork>("sound");
};

}  // namespace ferrow
