#pragma once
// Facts of the mounted volume that holds a path, gathered from the mount
// table and statvfs, with lsblk where the mount table is not enough (a FUSE
// exFAT mount reports "fuseblk"; the FAT variant is not in the table). The
// facts can be rendered as the "key: value" lines of `diskutil info`, so
// that logic written against that report reads Linux volumes unchanged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MountTable.hpp"
#include "platform/SystemTools.hpp"

namespace ferrow {

struct VolumeFacts {
    std::string mountPoint;
    std::string device;      // the mount source ("/dev/sdb1", "server:/share", …)
    std::string fsType;      // resolved type name ("exfat", "vfat", "ext4", …)
    std::string fsVersion;   // "FAT32" and the like when known, else empty
    std::string volumeName;  // the mount point's last component
    bool readOnly = false;
    bool isLocal = true;
    std::uint64_t freeBytes = 0;   // available blocks × fragment size
    std::uint64_t totalBytes = 0;  // blocks × fragment size

    // The file-system name as diskutil would print it ("ExFAT",
    // "MS-DOS FAT32", "APFS", …; other types keep their Linux name).
    std::string personality() const;

    // The lines of a `diskutil info` report that these facts can fill.
    std::string diskutilInfoText() const;

    // Facts of the volume holding `path` from the given mount table; none
    // when no entry fits. Free space comes from statvfs (0 when it fails).
    static std::optional<VolumeFacts> of(const std::string& path,
                                         const std::vector<MountEntry>& mounts,
                                         const SystemTools& tools);
    // The same from the current mount table and the shared tools.
    static std::optional<VolumeFacts> of(const std::string& path);

    // The `diskutil info` text for a path: diskutil itself on macOS, the
    // rendered facts on Linux. None when nothing is known.
    static std::optional<std::string> infoText(const std::string& path);
};

namespace Lsblk {

// Parses one line of `lsblk -P` output (KEY="value" pairs, \xNN escapes).
std::map<std::string, std::string> parsePairs(std::string_view line);

// FSTYPE and FSVER of a block device through `lsblk -P -o FSTYPE,FSVER`;
// none when the tool is missing, fails or reports no type.
std::optional<std::pair<std::string, std::string>> fileSystem(const std::string& lsblkPath,
                                                               const std::string& device);

}  // namespace Lsblk

}  // namespace ferrow
