#pragma once
// The file system a chosen folder lies on, as it was when it was chosen:
// where it was mounted, the device it was mounted from and, where the
// system names one, its UUID. A folder whose drive was unmounted while its
// mount-point folder stayed, or that another drive now stands in for, is
// then told from the drive it was chosen on: only that file system, mounted
// at that mount point, is the same drive.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/JSONValue.hpp"
#include "platform/MountTable.hpp"

namespace ferrow {

// Where a drive's facts come from; tests give their own.
struct DriveSources {
    MountTable::Source mounts;                // the current mount table when empty
    std::string byUUID = "/dev/disk/by-uuid";  // the links udev keeps from each UUID to its device
};

struct DriveIdentity {
    std::string mountPoint;
    std::string device;  // the mount source ("/dev/sdb1", "server:/share")
    std::string uuid;    // empty when the system names none

    bool operator==(const DriveIdentity&) const = default;

    // Where the facts come from; tests give their own.
    using Sources = DriveSources;

    // The file system that holds `path` now (a path not made yet: the one
    // its nearest mount point holds); none when the mount table has none.
    static std::optional<DriveIdentity> holding(const std::string& path, const Sources& sources = {});
    // The file system mounted exactly at `mountPoint` now; none when the
    // folder is no mount point.
    static std::optional<DriveIdentity> at(const std::string& mountPoint, const Sources& sources = {});

    // The same drive: at the same mount point, with the same UUID when both
    // name one, else from the same device.
    [[nodiscard]] bool sameDrive(const DriveIdentity& other) const;
    // This drive is mounted at its mount point now.
    [[nodiscard]] bool present(const Sources& sources = {}) const;

    // The UUID whose link in `byUUID` leads to `device`; empty when none does.
    static std::string uuidOf(const std::string& device, const std::string& byUUID);

    // As kept in the preferences: {"mount_point", "device", "uuid"}.
    [[nodiscard]] JSONObject json() const;
    // None unless `value` is such an object with a mount point and a device.
    static std::optional<DriveIdentity> fromJSON(const JSONValue* value);
};

}  // namespace ferrow
