/*
 * Gathers what is known of the volume holding a path. The mount table gives the base facts, and a
 * path with no entry there gives none at all. The disk service may then refine type, version and
 * label, and statvfs adds the sizes; when either has no answer, the earlier facts stand.
 */
#include "platform/VolumeFacts.hpp"

#include "foundation/ASCII.hpp"
#include "foundation/BoundedCall.hpp"
#include "foundation/PathText.hpp"
#include "platform/StatVFS.hpp"

namespace ferrow {

namespace {

bool isFatType(const std::string& t) { return t == "vfat" || t == "msdos" || t == "fat"; }

}  // namespace

std::string VolumeFacts::fileSystemName(const std::string& type, const std::string& version) {
    const std::string t = ASCII::lowercased(type);
    if (t == "exfat") return "ExFAT";
    if (isFatType(t)) {
        // "FAT32" gives "MS-DOS FAT32"; a bare "FAT" adds nothing and falls through to the general
        // name.
        if (version.size() > 3 && version.compare(0, 3, "FAT") == 0) return "MS-DOS " + version;
        return "MS-DOS FAT";
    }
    if (t == "apfs") return "APFS";
    if (t == "hfsplus" || t == "hfs") return "HFS+";
    if (t == "ntfs" || t == "ntfs3") return "NTFS";
    return type;
}

std::optional<VolumeFacts> VolumeFacts::of(const std::string& path, const std::vector<MountEntry>& mounts,
                                           const DiskService* disks) {
    auto entry = MountTable::entryFor(mounts, path);
    if (!entry) return std::nullopt;
    VolumeFacts f;
    f.mountPoint = entry->mountPoint;
    f.device = entry->source;
    f.fsType = entry->fsType;
    f.volumeName = PathText::lastComponent(entry->mountPoint);
    f.readOnly = entry->readOnly();
    f.isLocal = entry->isLocal();

    if (disks && entry->source.rfind("/dev/", 0) == 0) {
        if (const auto known = disks->snapshot()) {
            const DiskVolume* v = known->mountedAt(entry->mountPoint);
            // The mount point is tried first, the device only when no volume is listed there.
            if (!v) v = known->byDevice(entry->source);
            if (v) {
                const bool fuse = entry->fsType == "fuseblk" || entry->fsType.rfind("fuse", 0) == 0;
                // A FUSE mount names the driver, such as "fuseblk", so the type the disk service
                // knows replaces it.
                if (fuse && !v->fsType.empty()) f.fsType = v->fsType;
                // The version is taken only when both sources agree on the type; FAT is exempt, as
                // it goes by several names.
                if (ASCII::lowercased(v->fsType) == ASCII::lowercased(f.fsType) || isFatType(f.fsType))
                    f.fsVersion = v->fsVersion;
                f.label = v->label;
            }
        }
    }

    if (const auto sv = StatVFS::bounded(entry->mountPoint)) {
        f.freeBytes = StatVFS::availableBytes(*sv);
        f.totalBytes = StatVFS::totalBytes(*sv);
        // This can only turn read-only on, never clear what the mount entry said.
        if (StatVFS::isReadOnly(*sv)) f.readOnly = true;
    }
    return f;
}

std::optional<VolumeFacts> VolumeFacts::of(const std::string& path) {
    return of(path, MountTable::current(), DiskService::shared().get());
}

std::optional<VolumeFacts> VolumeFacts::bounded(const std::string& path) {
    auto facts = BoundedCall::value<std::optional<VolumeFacts>>(6.0, "volume-facts", "volume facts " + path,
                                                                [path] { return of(path); });
    // No answer within six seconds and a path without a volume both end as nullopt.
    return facts ? *facts : std::nullopt;
}

}  // namespace ferrow
