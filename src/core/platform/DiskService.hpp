#pragma once
// The system's disk service (UDisks2 on the system bus): the file systems
// and drives it knows, with their facts as it reports them, and the calls
// that mount, unmount, relabel and power off a card on behalf of an
// ordinary desktop user. A `Watch` tells when a file system appears, goes
// or is mounted elsewhere. Every call is bounded by `callTimeoutSec`; an
// error from the service comes back as its own message, without the bus's
// error name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Result.hpp"

namespace ferrow {

// One drive: the device that holds a medium (a card reader, a drone on USB).
struct DiskDrive {
    std::string object;         // its object path on the bus
    std::string vendor;
    std::string model;
    std::string connectionBus;  // "usb", "sdio", "ieee1394", or empty
    std::string media;          // "flash_sd", "flash_cf", … or empty
    bool removable = false;     // the drive may be taken out or the medium changed
    bool mediaRemovable = false;
    bool canPowerOff = false;
    std::int32_t rotationRate = -1;  // 0 for solid state, -1 when unknown
    std::uint64_t size = 0;

    bool operator==(const DiskDrive&) const = default;
};

// One block device the service knows, with its file system when it has one.
struct DiskVolume {
    std::string object;                    // its object path on the bus
    std::string device;                    // "/dev/sdb1"
    std::string fsType;                    // the file system's type ("vfat", "exfat", …)
    std::string fsVersion;                 // "FAT32" and the like, or empty
    std::string label;
    std::string uuid;
    std::uint64_t size = 0;
    bool readOnly = false;
    bool hasFileSystem = false;            // the service offers mount, unmount and relabel
    std::vector<std::string> mountPoints;  // where it is mounted; empty when it is not
    std::string drive;                     // the drive's object path; empty when none
    std::string wholeDisk;                 // the partition table's block object; empty for a whole disk
    std::string usage;                     // what it holds: "filesystem", "crypto", "raid", … or empty
    // The service's own judgement of the device: to be mounted on its own
    // (removable media, a USB or SD/MMC device), part of the system (its
    // mounts need an administrator), or not to be shown at all.
    bool hintAuto = false;
    bool hintSystem = false;
    bool hintIgnore = false;

    bool operator==(const DiskVolume&) const = default;
};

class DiskService {
public:
    // Longest wait for one call on the bus (mounting a slow card takes a while).
    static constexpr double callTimeoutSec = 45.0;

    // The service on the system bus, or on the bus at `busAddress` (a
    // private bus in tests) when it is not empty.
    explicit DiskService(std::string busAddress = {});
    ~DiskService();
    DiskService(const DiskService&) = delete;
    DiskService& operator=(const DiskService&) = delete;

    // The one every caller on the system bus shares.
    static std::shared_ptr<const DiskService> shared();

    // True when the service answers (it is started on demand where the
    // system installs it); asked with a short limit.
    bool answers() const;

    // Everything the service knows now.
    struct Snapshot {
        std::vector<DiskVolume> volumes;
        std::vector<DiskDrive> drives;

        // The file system mounted at `mountPoint`; the block device named
        // `device` ("/dev/sdb"); the block with this object path; a drive.
        const DiskVolume* mountedAt(const std::string& mountPoint) const;
        const DiskVolume* byDevice(const std::string& device) const;
        const DiskVolume* byObject(const std::string& object) const;
        const DiskDrive* drive(const std::string& object) const;
    };
    [[nodiscard]] Result<Snapshot> snapshot() const;

    // The calls, on a volume's or drive's object. They never ask the user to
    // authenticate: a desktop user's removable media need no password.
    [[nodiscard]] Result<void> unmount(const std::string& volumeObject) const;
    [[nodiscard]] Result<std::string> mount(const std::string& volumeObject) const;  // the mount point
    [[nodiscard]] Result<void> setLabel(const std::string& volumeObject, const std::string& label) const;
    [[nodiscard]] Result<void> powerOff(const std::string& driveObject) const;

    // Tells `changed` (on a thread of its own) whenever a block device or a
    // file system appears, goes, or its mount points change. Stops when
    // destroyed.
    class Watch {
    public:
        virtual ~Watch() = default;
    };
    [[nodiscard]] Result<std::unique_ptr<Watch>> watch(std::function<void()> changed) const;

    // The bus address this service is reached on; empty for the system bus.
    const std::string& busAddress() const { return address_; }

private:
    struct Connection;
    std::string address_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace ferrow
