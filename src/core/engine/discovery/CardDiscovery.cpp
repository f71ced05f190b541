/*
 * Decides whether a volume counts as a card, lists its DCIM folders and finds the first folder
 * this process is refused. The card test looks at most one folder down and stops at its first hit,
 * while findDCIM descends as far as maxDCIMDepth. unreadablePart hands each folder findDCIM lists
 * to blockedFolder, which goes through the tree below it.
 */
#include "engine/discovery/CardDiscovery.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathText.hpp"
#include "foundation/UnicodeText.hpp"
#include "platform/VolumeFacts.hpp"

namespace ferrow::CardDiscovery {

namespace {

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The relative path of a DCIM folder at the root or one level down.
std::optional<std::string> shallowDCIM(const std::string& root, const std::string& folder, int depth) {
    const auto entries = FileWalk::children(folder);
    for (const auto& e : entries) {
        if (e.name == "DCIM" && e.isDir) {
            if (depth == 0) return std::string("DCIM");
            // Cuts off the root and its slash: root "/media/A" and folder "/media/A/X" leave "X",
            // so "X/DCIM". For "/" the slash is the root itself.
            std::string rel = folder.substr(root == "/" ? 1 : root.size() + 1);
            return rel + "/DCIM";
        }
    }
    if (depth == 0) {
        for (const auto& e : entries) {
            if (!e.isDir || e.name == "DCIM") continue;
            if (auto found = shallowDCIM(root, join(folder, e.name), 1)) return found;
        }
    }
    return std::nullopt;
}

void walkDCIM(const std::string& folder, int depth, std::vector<std::string>& out, std::vector<std::string>* linked) {
    // The root is depth 0, so a DCIM is found at most maxDCIMDepth names below it, its own name
    // counted.
    if (depth > maxDCIMDepth - 1) return;
    const auto entries = FileWalk::children(folder);
    if (entries.empty()) return;
    for (const auto& e : entries) {
        if (e.name == "DCIM" && e.isDir) {
            out.push_back(join(folder, "DCIM"));
            break;
        }
        if (e.name == "DCIM" && e.isLink && linked) linked->push_back(join(folder, "DCIM"));
    }
    for (const auto& e : entries) {
        // A DCIM is not entered, so one nested in another is not listed apart; its sibling folders
        // are still walked.
        if (e.isDir && e.name != "DCIM") walkDCIM(join(folder, e.name), depth + 1, out, linked);
    }
}

}  // namespace

CardTest isCardVolume(const std::string& volumePath, const VolumeFactsReader& reader) {
    const std::string root = PathText::withoutTrailingSlash(volumePath);
    if (PathText::lastComponent(root) == excludedLocalVolume) {
        return {false, "excluded local volume (Tessoral) — skipped"};
    }

    std::string name = "unknown";
    bool read = false;
    if (reader) {
        if (const auto facts = reader(root); facts && !facts->fsType.empty()) {
            name = facts->fileSystemName();
            read = true;
        }
    }
    if (read) {
        const std::string up = ASCII::uppercased(name);
        // A match is enough without a DCIM, so a blank card counts; other or unknown filesystems
        // must show a DCIM folder.
        for (const char* marker : {"EXFAT", "FAT", "MSDOS"}) {
            if (up.find(marker) != std::string::npos) return {true, "filesystem: " + name};
        }
    }

    if (auto rel = shallowDCIM(root, root, 0)) {
        return {true, "DCIM found at " + *rel + "/ (filesystem: " + name + ")"};
    }
    return {false, "filesystem: " + name + " — no DCIM within 2 levels; not a card"};
}

std::vector<std::string> findDCIM(const std::string& rawRoot, std::vector<std::string>* linkedDCIM) {
    const std::string root = PathText::withoutTrailingSlash(rawRoot);
    DIR* dir = ::opendir(root.c_str());
    if (!dir) {
        // Only a refusal throws; a root that is missing gives an empty list, just as one without a
        // DCIM does.
        if (errno == EACCES || errno == EPERM) throw PermissionDenied{};
        return {};
    }
    ::closedir(dir);
    std::vector<std::string> out;
    walkDCIM(root, 0, out, linkedDCIM);
    return out;
}

std::optional<std::string> blockedFolder(const std::string& folder) {
    // Reads errno, so it must be called straight after the failing call. Other failures, such as a
    // folder gone meanwhile, do not count as blocked.
    const auto refused = [] { return errno == EACCES || errno == EPERM; };
    if (::access(folder.c_str(), R_OK | X_OK) != 0) return refused() ? std::optional<std::string>(folder) : std::nullopt;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return refused() ? std::optional<std::string>(folder) : std::nullopt;
    std::vector<std::string> subfolders;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        bool isDir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            // Some filesystems leave d_type unknown. lstat does not follow links, so a linked
            // folder is not entered and cannot lead the recursion in a circle.
            struct stat st {};
            isDir = ::lstat(join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir) subfolders.push_back(join(folder, name));
    }
    ::closedir(dir);
    // Runs after closedir, so a deep tree does not pile up open directories.
    for (const std::string& sub : subfolders)
        if (std::optional<std::string> blocked = blockedFolder(sub)) return blocked;
    return std::nullopt;
}

std::optional<std::string> unreadablePart(const std::string& rawRoot) {
    const std::string root = PathText::withoutTrailingSlash(rawRoot);
    // A card that is not there (or not a folder) cannot be read either.
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return root;
    ::closedir(dir);
    try {
        for (const std::string& dcim : findDCIM(root)) {
            if (std::optional<std::string> blocked = blockedFolder(dcim)) return blocked;
        }
    } catch (const PermissionDenied&) {
        // findDCIM opens the root anew and may be refused then.
        return root;
    }
    return std::nullopt;
}

}  // namespace ferrow::CardDiscovery
