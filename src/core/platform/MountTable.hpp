#pragma once
// The mounted file systems as Linux reports them in /proc/self/mountinfo.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct MountEntry {
    std::string mountPoint;    // where it is mounted, escapes decoded
    std::string fsType;        // "vfat", "exfat", "fuseblk", "nfs4", …
    std::string source;        // mount source: a device node, "server:/path", "remote:", …
    std::string options;       // per-mount options ("rw,nosuid,…")
    std::string superOptions;  // per-file-system options
    unsigned major = 0;        // the st_dev of files on this file system
    unsigned minor = 0;

    bool readOnly() const;  // "ro" among either option list
    bool isLocal() const;   // not a network file system
    bool operator==(const MountEntry&) const = default;
};

namespace MountTable {

// Where the mount list comes from; tests substitute their own.
using Source = std::function<std::vector<MountEntry>()>;

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse(std::string_view mountinfoText);

// The current mount table of this process (empty when it cannot be read).
std::vector<MountEntry> current();

// Decodes the octal escapes of mountinfo fields ("\040" is a space).
std::string unescape(std::string_view field);

// Drops entries hidden by a later mount on the same mount point.
std::vector<MountEntry> visible(const std::vector<MountEntry>& entries);

// True for file-system types that live on another machine.
bool isNetworkType(std::string_view fsType, std::string_view source);

// The entry of the file system holding `path`: the entry mounted exactly
// there if any, else the one whose device matches the path's st_dev (the
// deepest such mount point), else the deepest mount point that is a prefix
// of the path. None when nothing fits.
std::optional<MountEntry> entryFor(const std::vector<MountEntry>& entries, const std::string& path);

// The visible entry whose source is `device`, if it is mounted.
std::optional<MountEntry> entryForSource(const std::vector<MountEntry>& entries,
                                         const std::string& device);

}  // namespace MountTable

}  // namespace ferrow
