#pragma once
// Facts of the mounted volume that holds a path, gathered from the mount
// table and statvfs, with the disk service's word where the mount table is
// not enough (a FUSE exFAT mount reports "fuseblk"; the FAT variant is not
// in the table).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DiskService.hpp"
#include "platform/MountTable.hpp"

namespace ferrow {

struct VolumeFacts {
    std::string mountPoint;
    std::string device;      // the mount source ("/dev/sdb1", "server:/share", …)
    std::string fsType;      // resolved type name ("exfat", "vfat", "ext4", …)
    std::string fsVersion;   // "FAT32" and the like when known, else empty
    std::string volumeName;  // the mount point's last component
    std::string label;       // the file system's own label when the disk service knows it
    bool readOnly = false;
    bool isLocal = true;
    std::uint64_t freeBytes = 0;   // available blocks × fragment size
    std::uint64_t totalBytes = 0;  // blocks × fragment size

    // The file system's display name ("ExFAT", "MS-DOS FAT32", "APFS", …;
    // other types keep their Linux name).
    std::string fileSystemName() const { return fileSystemName(fsType, fsVersion); }
    static std::string fileSystemName(const std::string& type, const std::string& version);

    // Facts of the volume holding `path` from the given mount table; none
    // when no entry fits. Free space comes from statvfs (0 when it fails).
    // The disk service, when given and it answers, names a FUSE mount's
    // type and the FAT variant.
    static std::optional<VolumeFacts> of(const std::string& path, const std::vector<MountEntry>& mounts,
                                         const DiskService* disks);
    // The same from the current mount table and the shared disk service.
    static std::optional<VolumeFacts> of(const std::string& path);

    // `of(path)` on a worker waited for at most six seconds: finding the
    // volume stats the path, which hangs on a stalled mount. None when
    // nothing is known or it did not answer.
    static std::optional<VolumeFacts> bounded(const std::string& path);
};

}  // namespace ferrow
