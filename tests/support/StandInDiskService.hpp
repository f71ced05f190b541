#pragma once
// Stand-ins for the desktop's services on a private bus (see PrivateBus):
// the disk service (UDisks2: its object manager, block devices with their
// file systems, drives; Mount, Unmount, SetLabel and PowerOff) and the
// notification service. Each runs a main loop on a thread of its own,
// records every call it receives and can be told to refuse one with a
// given error. The real services cannot run in a test container.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferrow::test {

class StandInBusService {
public:
    struct Call {
        std::string object;
        std::string method;
        std::vector<std::string> args;  // the call's plain arguments, as text
        std::map<std::string, std::string> options;  // its a{sv} entries, printed
        bool operator==(const Call&) const = default;
    };
    struct Refusal {
        std::string errorName;  // "org.freedesktop.UDisks2.Error.DeviceBusy"
        std::string message;
    };

    virtual ~StandInBusService();

    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    std::vector<Call> calls() const;
    // The next call of `method` fails with this error.
    void refuseNext(const std::string& method, Refusal refusal);

protected:
    // Starts the loop thread, connects to the bus, lets `setUp` register
    // objects (on that thread) and takes the name.
    void start(const std::string& address, const std::string& name);
    // Ends the loop; every subclass calls it first in its destructor, while
    // what the handlers read still exists.
    void stop();
    virtual void setUp() = 0;
    std::optional<Refusal> takeRefusal(const std::string& method);
    void record(Call call);

    void* connection_ = nullptr;  // GDBusConnection*
    mutable std::mutex lock_;

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
    bool started_ = false;
    std::string error_;
    std::vector<Call> calls_;
    std::map<std::string, std::vector<Refusal>> refusals_;
};

class StandInDiskService : public StandInBusService {
public:
    struct Drive {
        std::string vendor = "Generic";
        std::string model = "SD Reader";
        std::string connectionBus = "usb";
        bool removable = true;
        bool canPowerOff = true;
        std::int32_t rotationRate = 0;
        std::uint64_t size = 64'000'000'000;
    };
    struct Volume {
        std::string name{};      // the object's name ("sdb1")
        std::string fsType = "vfat";
        std::string fsVersion = "FAT32";
        std::string label{};
        std::string uuid = "1234-ABCD";
        std::uint64_t size = 63'000'000'000;
        std::string mountPoint{};  // empty: not mounted
        std::string mountRoot{};   // where Mount puts it (mountRoot/label)
        std::string drive{};       // the drive's name, or empty
        std::string table{};       // the whole disk's name for a partition, or empty
        bool fileSystem = true;
        // The service's hints for removable media (mount it on its own, not
        // the system's); a fixed disk's otherwise.
        bool removableMedia = false;
    };

    explicit StandInDiskService(const std::string& busAddress);
    ~StandInDiskService() override;

    void addDrive(const std::string& name, Drive drive);
    // Adds the block device and tells the bus (InterfacesAdded).
    void addVolume(Volume volume);
    // Changes where a volume is mounted and tells the bus (PropertiesChanged).
    void setMountPoint(const std::string& name, const std::string& mountPoint);
    // Removes it and tells the bus (InterfacesRemoved).
    void removeVolume(const std::string& name);

    std::optional<Volume> volume(const std::string& name) const;
    // Runs after an Unmount or Mount changed a mount point (a test moves its
    // mount table with it).
    std::function<void(const Volume&)> onMountChange;

    static std::string blockObject(const std::string& name);
    static std::string driveObject(const std::string& name);

private:
    void setUp() override;
    void announceMount(const Volume& v);
    struct Handlers;
    friend struct Handlers;
    std::map<std::string, Volume> volumes_;
    std::map<std::string, Drive> drives_;
};

class StandInNotifications : public StandInBusService {
public:
    explicit StandInNotifications(const std::string& busAddress, std::vector<std::string> capabilities = {"body"});
    ~StandInNotifications() override;

    // What a Notify call's actions were ("default", "Show", …), by the id it
    // was given.
    std::vector<std::string> actionsOf(std::uint32_t id) const;
    // The id the last Notify call was given; 0 before any.
    std::uint32_t lastId() const;
    // The pilot clicks (ActionInvoked) or the desktop closes
    // (NotificationClosed, reason 2) a notification.
    void invoke(std::uint32_t id, const std::string& action);
    void close(std::uint32_t id);

private:
    void setUp() override;
    struct Handlers;
    friend struct Handlers;
    std::vector<std::string> capabilities_;
    std::uint32_t nextId_ = 1;
    std::map<std::uint32_t, std::vector<std::string>> actions_;
};

}  // namespace ferrow::test
