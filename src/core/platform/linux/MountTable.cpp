/*
 * Turns the kernel's mountinfo text into entries and finds the mount that a path or a device
 * belongs to. The table is read fresh on each request for the current one, while the lookups work
 * on the list they are given. They rely on its order, because a later entry hides an earlier one
 * at the same mount point. A line with too few fields or an unreadable device number is skipped
 * without affecting the rest.
 */
#include "platform/MountTable.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "foundation/PathText.hpp"

namespace ferrow {

namespace {

// The views point into the caller's text and must not outlive it. Repeated spaces do not produce
// empty fields.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Compares whole options, so "ro" is not found in "rw,errors=remount-ro". The `<=` in the loop
// lets an empty list or a trailing comma count as one empty option.
bool hasOption(std::string_view list, std::string_view option) {
    std::size_t i = 0;
    while (i <= list.size()) {
        std::size_t j = list.find(',', i);
        if (j == std::string_view::npos) j = list.size();
        if (list.substr(i, j - i) == option) return true;
        i = j + 1;
    }
    return false;
}

// "/mnt/a" covers "/mnt/a" and "/mnt/a/b" but not "/mnt/ab". The root needs its own case because
// it already ends in the slash that is looked for after other prefixes.
bool isPathPrefix(const std::string& prefix, const std::string& path) {
    if (prefix == "/") return !path.empty() && path[0] == '/';
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

}  // namespace

bool MountEntry::readOnly() const {
    // Either side is enough: a read-only bind mount can show a file system that is writable
    // elsewhere.
    return hasOption(options, "ro") || hasOption(superOptions, "ro");
}

bool MountEntry::isLocal() const {
    return !MountTable::isNetworkType(fsType, source);
}

namespace MountTable {

std::string unescape(std::string_view field) {
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The kernel writes a space as `\040`, and 0 * 64 + 4 * 8 + 0 = 32 restores it. A
        // backslash without three octal digits after it is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size() && oct(field[i + 1]) && oct(field[i + 2]) &&
            oct(field[i + 3])) {
            int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            out.push_back(static_cast<char>(v));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountEntry> parse(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;

        auto f = splitFields(line);
        // id parent major:minor root mountpoint options [optional…] - type source superoptions
        if (f.size() < 10) continue;
        // The number of optional fields varies, so the dash has to be searched for. Starting at
        // the seventh field keeps a dash in the fixed part from being taken for it.
        auto sep = std::find(f.begin() + 6, f.end(), std::string_view("-"));
        if (sep == f.end() || f.end() - sep < 3) continue;

        MountEntry e;
        std::string_view devno = f[2];
        auto colon = devno.find(':');
        if (colon == std::string_view::npos) continue;
        // stoul throws on text that is not a number or is too large, and such a line is then left
        // out.
        try {
            e.major = static_cast<unsigned>(std::stoul(std::string(devno.substr(0, colon))));
            e.minor = static_cast<unsigned>(std::stoul(std::string(devno.substr(colon + 1))));
        } catch (...) {
            continue;
        }
        // Decoded only after the split, since a restored space would otherwise cut the mount point
        // in two.
        e.mountPoint = unescape(f[4]);
        e.options = std::string(f[5]);
        e.fsType = unescape(sep[1]);
        e.source = unescape(sep[2]);
        e.superOptions = std::string(sep[3]);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<MountEntry> current() {
    std::ifstream in("/proc/self/mountinfo");
    // A table that cannot be read looks the same to the caller as one without mounts.
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return parse(ss.str());
}

std::vector<MountEntry> visible(const std::vector<MountEntry>& entries) {
    std::vector<MountEntry> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        bool hidden = false;
        // Only later entries can hide this one, so of several mounts at one point the last is
        // kept.
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[j].mountPoint == entries[i].mountPoint) {
                hidden = true;
                break;
            }
        }
        if (!hidden) out.push_back(entries[i]);
    }
    return out;
}

bool isNetworkType(std::string_view fsType, std::string_view source) {
    static constexpr std::array<std::string_view, 14> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
        "davfs", "9p", "lustre", "gfs2", "ocfs2"};
    if (std::find(network.begin(), network.end(), fsType) != network.end()) return true;
    // FUSE file systems other than block-device ones (fuseblk: exFAT, NTFS)
    // whose source is not a local path: sshfs "user@host:", rclone "remote:".
    if (fsType.substr(0, 5) == "fuse." && (source.empty() || source[0] != '/')) return true;
    return false;
}

// Tries three ways in turn: the path is itself a mount point, then the longest mount point above
// it on the same device, then the longest one above it on any device.
std::optional<MountEntry> entryFor(const std::vector<MountEntry>& all, const std::string& rawPath) {
    const std::string path = PathText::withoutTrailingSlash(rawPath);
    const auto entries = visible(all);
    for (const auto& e : entries) {
        if (e.mountPoint == path) return e;
    }
    std::optional<MountEntry> best;
    struct stat st {};
    // For "/mnt/a/b" with mounts at "/" and "/mnt/a" on the same device, the longer "/mnt/a" wins.
    if (::stat(path.c_str(), &st) == 0) {
        const unsigned maj = major(st.st_dev), min = minor(st.st_dev);
        for (const auto& e : entries) {
            if (e.major == maj && e.minor == min && isPathPrefix(e.mountPoint, path) &&
                (!best || e.mountPoint.size() > best->mountPoint.size())) {
                best = e;
            }
        }
        if (best) return best;
    }
    // Reached when the path does not exist, or when no entry carries its device number, as happens
    // with btrfs subvolumes.
    for (const auto& e : entries) {
        if (isPathPrefix(e.mountPoint, path) && (!best || e.mountPoint.size() > best->mountPoint.size())) {
            best = e;
        }
    }
    return best;
}

std::optional<MountEntry> entryForSource(const std::vector<MountEntry>& all, const std::string& device) {
    std::optional<MountEntry> found;
    for (const auto& e : visible(all)) {
        // Later matches overwrite earlier ones, so a device mounted in two places gives the later
        // mount.
        if (e.source == device) found = e;
    }
    return found;
}

}  // namespace MountTable

}  // namespace ferrow
