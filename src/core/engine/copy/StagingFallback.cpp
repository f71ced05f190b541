/*
 * Finds the volumes that could take a staging copy and picks among them by free space and
 * file-system type. systemMounts() filters and measures the mount table, volumes() turns the
 * mounts into candidates, and choose() splits those with enough room into one place to take
 * without asking and others to offer. Nothing is kept between calls, so a free-space figure is
 * only as fresh as the measuring that gave it.
 */
#include "engine/copy/StagingFallback.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>

#include "foundation/ASCII.hpp"
#include "foundation/PathText.hpp"
#include "platform/StatVFS.hpp"
#include "platform/VolumesRoot.hpp"

namespace ferrow::StagingFallback {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string parentOf(const std::string& p) {
    auto slash = p.rfind('/');
    // A name without a slash also gives "/", so the climb in volumes() ends for relative paths
    // too.
    if (slash == std::string::npos || slash == 0) return "/";
    return p.substr(0, slash);
}

}  // namespace

bool isRobustType(const std::string& fsType) {
    static constexpr std::array<const char*, 9> robust = {"apfs", "hfs",  "hfsplus", "ext4", "ext3",
                                                          "xfs",  "btrfs", "zfs",    "f2fs"};
    // The whole type is compared, in lower case: "APFS" matches, "ext" does not. A type that is
    // not listed counts as not robust.
    const std::string t = ASCII::lowercased(fsType);
    return std::any_of(robust.begin(), robust.end(), [&](const char* r) { return t == r; });
}

std::vector<MountInfo> systemMounts(const std::vector<MountEntry>& table) {
    std::vector<MountInfo> out;
    for (const auto& e : MountTable::visible(table)) {
        if (!VolumesRoot::contains(e.mountPoint)) continue;
        const auto sv = StatVFS::bounded(e.mountPoint);
        if (!sv) continue;  // failed, or hung past the limit
        MountInfo m;
        m.path = e.mountPoint;
        m.fsType = e.fsType;
        m.from = e.source;
        m.isLocal = e.isLocal();
        // Either sign is enough: the mount table's flag or the one statvfs gives.
        m.readOnly = e.readOnly() || StatVFS::isReadOnly(*sv);
        m.freeBytes = StatVFS::availableBytes(*sv);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<MountInfo> mountsUnderVolumes() {
    auto mounts = systemMounts(MountTable::current());
    std::stable_sort(mounts.begin(), mounts.end(), [](const MountInfo& a, const MountInfo& b) { return a.path < b.path; });
    return mounts;
}

std::vector<StagingCandidate> volumes(const std::vector<MountInfo>& mounts, const std::vector<std::string>& excluding,
                                      const std::optional<std::string>& internalRoot,
                                      const std::vector<std::string>& excludeSourcePrefixes) {
    std::vector<StagingCandidate> out;
    for (const auto& m : mounts) {
        // The prefixes are compared with the mount's source, not its path. An empty prefix would
        // match every mount.
        if (std::any_of(excludeSourcePrefixes.begin(), excludeSourcePrefixes.end(),
                        [&](const std::string& p) { return startsWith(m.from, p); })) {
            continue;
        }
        // Tested here as well, because a caller may pass mounts that did not come from
        // systemMounts().
        if (!VolumesRoot::contains(m.path)) continue;
        if (m.readOnly) continue;
        if (std::any_of(excluding.begin(), excluding.end(), [&](const std::string& x) {
                // "/Volumes/A/" is cut to "/Volumes/A", which leaves out "/Volumes/A" and
                // "/Volumes/A/B" but keeps "/Volumes/AB"; the slash added for the prefix test
                // makes that difference.
                std::string p = x;
                while (p.size() > 1 && p.back() == '/') p.pop_back();
                return m.path == p || startsWith(m.path, p + "/");
            })) {
            continue;
        }
        StagingCandidate c;
        c.path = m.path + "/" + stagingFolderName;
        c.label = PathText::lastComponent(m.path);
        c.freeBytes = m.freeBytes;
        c.robust = m.isLocal && isRobustType(m.fsType);
        c.fsType = m.fsType;
        out.push_back(std::move(c));
    }

    if (internalRoot && !internalRoot->empty()) {
        // The internal folder may not exist yet, and statvfs needs an existing path, so the
        // nearest ancestor that exists is measured instead.
        std::string probe = *internalRoot;
        while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
        while (probe != "/" && !exists(probe)) probe = parentOf(probe);
        if (const auto sv = StatVFS::bounded(probe)) {
            StagingCandidate c;
            c.path = *internalRoot;
            c.label = internalLabel;
            c.freeBytes = StatVFS::availableBytes(*sv);
            // Counted as robust whatever its file system, so choose() may take it without asking.
            c.robust = true;
            auto entry = MountTable::entryFor(MountTable::current(), probe);
            c.fsType = entry ? entry->fsType : "unknown";
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::vector<StagingCandidate> volumes(const std::vector<std::string>& excluding,
                                      const std::optional<std::string>& internalRoot,
                                      const std::vector<std::string>& excludeSourcePrefixes) {
    return volumes(systemMounts(MountTable::current()), excluding, internalRoot, excludeSourcePrefixes);
}

std::uint64_t required(std::uint64_t needed) {
    const std::uint64_t headroom = needed / 20;
    // Tested before adding, since an unsigned sum would wrap round to a small number.
    // required(100) is 105; required(19) is 19, because the division rounds down.
    if (needed > std::numeric_limits<std::uint64_t>::max() - headroom) return std::numeric_limits<std::uint64_t>::max();
    return needed + headroom;
}

Choice choose(const std::vector<StagingCandidate>& candidates, std::uint64_t neededBytes) {
    const std::uint64_t need = required(neededBytes);
    std::vector<StagingCandidate> roomy;
    for (const auto& c : candidates) {
        if (c.freeBytes >= need) roomy.push_back(c);
    }
    // With the largest first, the first robust place met is the automatic choice; equal sizes keep
    // the candidates' order. Of robust places with 500 and 300 GB and another with 400 GB, 500
    // becomes automatic, 400 goes to manual and 300 into neither.
    std::stable_sort(roomy.begin(), roomy.end(),
                     [](const StagingCandidate& a, const StagingCandidate& b) { return a.freeBytes > b.freeBytes; });
    Choice choice;
    for (const auto& c : roomy) {
        if (c.robust) {
            if (!choice.automatic) choice.automatic = c;
        } else {
            choice.manual.push_back(c);
        }
    }
    return choice;
}

}  // namespace ferrow::StagingFallback
