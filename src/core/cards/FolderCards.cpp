/*
 * Takes a plain folder through its life as a card: problem() vets it, prepare() moves its items
 * under a new DCIM, and suggestName() numbers it. Tidying and final removal work differently:
 * removeDotItems() deletes clutter with all it holds, while removeShell() unlinks clutter file by
 * file and lets rmdir() take only emptied folders, so an unknown item keeps its folder. No results
 * are kept between calls; each answer reflects the disk or the given names at that moment.
 */
#include "cards/FolderCards.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ListText.hpp"
#include "platform/MountTable.hpp"
#include "platform/StatVFS.hpp"

namespace fs = std::filesystem;

namespace ferrow::FolderCards {

namespace {

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The leading dot and the dot of the suffix must be different characters with something between
// them, hence nine: ".a.icloud" passes, while ".icloud" alone satisfies both tests but is refused
// by its length.
bool isPlaceholder(const std::string& name) {
    return startsWith(name, ".") && endsWith(name, ".icloud") && name.size() >= 9;
}

// The entries of one folder, sorted by name in code-point order (byte order
// of UTF-8), as the walk sees them: the link itself, not its target.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    // A folder that cannot be opened gives no entries, and an error part way ends the list with
    // what was read. Collecting before sorting also means walk() deletes nothing under a live
    // iterator.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
    std::sort(out.begin(), out.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    return out;
}

void walk(const fs::path& folder, const std::string& prefix, std::vector<std::string>& removed) {
    for (const fs::directory_entry& entry : entriesOf(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        // Must come before the clutter test: "._A.icloud" starts with "._" and would otherwise be
        // deleted.
        if (isPlaceholder(name)) continue;
        if (isClutter(name)) {
            std::error_code ec;
            fs::remove_all(entry.path(), ec);  // a link is removed, never followed
            if (!ec) removed.push_back(rel);
            continue;
        }
        // Hidden items that are not clutter stay, and are not walked into.
        if (startsWith(name, ".")) continue;
        std::error_code ec;
        // is_directory() follows links, so a link to a folder counts as one; the second test keeps
        // the walk from leaving the tree or going round in a loop.
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) walk(entry.path(), rel, removed);
    }
}

// A path with its links resolved, as far as it exists.
std::string resolved(const fs::path& path) {
    std::error_code ec;
    // weakly_canonical() resolves links in the part of the path that exists and tidies the rest as
    // text; if it fails, only the text is normalised.
    fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) out = fs::absolute(path, ec).lexically_normal();
    // Trailing slashes go so that equal folders compare equal as strings and inside() can add its
    // own; "/" stays as it is.
    std::string text = out.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A folder is not inside itself. The added slash stops "/a/bc" from counting as inside "/a/b", and
// "/" needs its own case because adding a slash would give "//".
bool inside(const std::string& path, const std::string& folder) {
    return folder == "/" ? path != "/" : startsWith(path, folder + "/");
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    // An unset HOME becomes an empty string, which makes problem() skip its home-folder test.
    return home ? home : "";
}

// Clutter a system leaves, as a plain file: deleted when a folder card's
// shell goes.
bool isClutterFile(const std::string& name) {
    return isClutter(name) || name == "Thumbs.db" || name == ".localized";
}

// Deletes the clutter files below `folder` one by one and the folders they
// leave empty (a link is never followed); `left` receives every other entry,
// relative to the shell.
void removeClutter(const fs::path& folder, const std::string& prefix, std::vector<std::string>& left) {
    for (const FileWalk::FolderEntry& entry : FileWalk::children(folder.string())) {
        const std::string rel = prefix.empty() ? entry.name : prefix + "/" + entry.name;
        const fs::path path = folder / entry.name;
        if (entry.isDir) {
            // Each subfolder gets its own list, so an empty one means nothing below it was kept. A
            // MISC with only ".DS_Store" is removed; with "a.txt" as well it stays and
            // "MISC/a.txt" is passed up.
            std::vector<std::string> inside;
            removeClutter(path, rel, inside);
            if (inside.empty() && ::rmdir(path.c_str()) == 0) continue;
            // Nothing was reported below, yet rmdir() refused: the folder itself goes on the list,
            // so the caller does not take the shell for empty.
            if (inside.empty()) inside.push_back(rel);
            left.insert(left.end(), inside.begin(), inside.end());
            continue;
        }
        // unlink() removes a link and not its target. A clutter file that cannot be deleted falls
        // through and is listed as left over.
        if ((entry.isFile || entry.isLink) && isClutterFile(entry.name) && ::unlink(path.c_str()) == 0) continue;
        left.push_back(rel);
    }
}

}  // namespace

const std::set<std::string>& networkFS() {
    // Entries must be lower case, because problem() lowers the type name before looking it up.
    static const std::set<std::string> names{"nfs",     "smbfs",    "afpfs", "webdav",     "ftp",
                                             "cifs",    "autofs",   "macfuse", "osxfuse", "nfs4",
                                             "smb3",    "davfs",    "fuse.sshfs", "fuse.rclone", "9p"};
    return names;
}

bool isClutter(const std::string& name) {
    // A folder whose name is added here is deleted by removeDotItems() with everything in it. The
    // names match in exact case.
    static const std::set<std::string> names{".DS_Store", ".Spotlight-V100", ".fseventsd", ".Trashes",
                                             ".TemporaryItems"};
    return names.count(name) > 0 || startsWith(name, "._") || startsWith(name, ".Trash-");
}

std::optional<FSInfo> fsInfo(const std::string& path) {
    struct statvfs sv {};
    // Both sources must answer: the read-only flag comes from statvfs, while the type, mount point
    // and locality come from the mount table.
    if (StatVFS::query(path, sv) != 0) return std::nullopt;
    const auto entry = MountTable::entryFor(MountTable::current(), path);
    if (!entry) return std::nullopt;
    return FSInfo{entry->fsType, entry->mountPoint, entry->isLocal(), StatVFS::isReadOnly(sv)};
}

std::optional<std::string> problem(const fs::path& folder, const std::vector<fs::path>& protectedFolders,
                                   const std::optional<fs::path>& home) {
    struct stat st {};
    // stat() follows links, so a link to a folder is accepted here; the comparisons further down
    // use the resolved path.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "Choose a folder.";
    const auto info = fsInfo(folder.string());
    if (!info) return "That folder cannot be read.";
    // Either sign is enough: a type listed in networkFS() is refused even when the mount table
    // calls it local.
    if (!info->isLocal || networkFS().count(ASCII::lowercased(info->fsType)))
        return "That folder is on a network drive (" + info->fsType +
               "). Only folders on drives attached to this computer are allowed.";
    if (info->readOnly) return "That drive is read-only, so the folder could not be cleared after the upload.";

    const std::string path = resolved(folder);
    if (path == "/") return "That folder is the top of the system drive — choose the folder that holds the footage.";
    const std::string homePath = home ? home->string() : homeFolder();
    // Only the home folder itself is refused, not what lies below it: with home "/home/a",
    // "/home/a/clips" passes.
    if (!homePath.empty() && path == resolved(homePath))
        return "That folder is your home folder — choose the folder that holds the footage.";
    std::vector<std::string> guarded;
    for (const fs::path& p : protectedFolders)
        if (!p.empty()) guarded.push_back(resolved(p));
    for (const std::string& p : guarded)
        if (path == p || inside(path, p)) return "That folder is part of Ferrow's own storage area.";
    // With "/data/store" protected, the loop above refuses it and "/data/store/x", and this one
    // refuses "/data", whose items prepare() would move, the storage area among them.
    for (const std::string& p : guarded)
        if (inside(p, path))
            return "That folder holds Ferrow's own storage area — choose a folder that holds only the footage.";
    if (::access(folder.c_str(), W_OK) != 0)
        return "Ferrow cannot write to that folder, so it could not be cleared after the upload.";
    return std::nullopt;
}

Result<bool> prepare(const fs::path& folder, const std::vector<std::string>& dcimFolders) {
    if (!dcimFolders.empty()) return false;
    std::vector<std::string> items;
    // Listed before DCIM is created, so the new folder is not among the items to move. A folder
    // with only hidden items counts as empty.
    for (const FileWalk::FolderEntry& entry : FileWalk::children(folder.string()))
        if (!startsWith(entry.name, ".")) items.push_back(entry.name);
    if (items.empty()) return Error{0, "The folder is empty."};
    const fs::path dcim = folder / "DCIM";
    std::error_code ec;
    // An existing DCIM folder makes create_directory() return false without an error code, hence
    // the two messages. Stopping there also means the rollback below only ever removes a DCIM made
    // by this call.
    if (!fs::create_directory(dcim, ec)) return Error{ec.value(), ec ? ec.message() : "DCIM already exists"};
    std::vector<std::string> moved;
    for (const std::string& item : items) {
        if (item == "DCIM") continue;
        fs::rename(folder / item, dcim / item, ec);
        if (ec) {
            const Error failure{ec.value(), "could not move " + item + " into DCIM: " + ec.message()};
            std::error_code ignored;
            // Undoes the moves with a separate error code. If "c" fails after "a" and "b", those
            // two go back and DCIM is removed. Should one not go back, DCIM is not empty, so
            // fs::remove() leaves it and its contents in place.
            for (const std::string& back : moved) fs::rename(dcim / back, folder / back, ignored);
            fs::remove(dcim, ignored);
            return failure;
        }
        moved.push_back(item);
    }
    return true;
}

std::optional<long long> folderCardNumber(const std::string& name) {
    // The names given now, and those of earlier versions, number alike.
    const std::string lower = ASCII::lowercased(name);
    std::size_t prefix = 0;
    for (const std::string_view p : {std::string_view("fld_pc"), std::string_view("fld_mac")}) {
        if (lower.starts_with(p)) prefix = p.size();
    }
    // Demands a separator and at least one character after it. For "FLD_PC.12" the prefix is 6
    // long, the separator sits at index 6 and the digits start at 7, giving 12.
    if (prefix == 0 || name.size() < prefix + 2) return std::nullopt;
    const char sep = name[prefix];
    if (sep != '.' && sep != '-') return std::nullopt;
    long long n = 0;
    for (std::size_t i = prefix + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. With n at
        // 922337203685477580 a next digit of 7 just reaches the maximum and passes; for 8 the
        // limit drops to 922337203685477579 and the name gets no number.
        if (n > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::vector<CardNaming::Problem> nameProblems(const std::string& name, const std::vector<std::string>& mountedNames) {
    return CardNaming::validate(name, std::nullopt, mountedNames);
}

std::string suggestName(const std::vector<std::string>& knownNames, const std::vector<std::string>& mountedNames) {
    std::optional<long long> highest;
    for (const auto* list : {&knownNames, &mountedNames}) {
        for (const std::string& name : *list) {
            const auto n = folderCardNumber(name);
            // The largest possible number is passed over because adding one to it would overflow.
            // Known "FLD_PC.2" and mounted "FLD_MAC-7" give "FLD_PC.8"; gaps are not filled.
            if (n && *n < std::numeric_limits<long long>::max() && (!highest || *n > *highest)) highest = n;
        }
    }
    return std::string(folderCardPrefix) + "." + std::to_string(highest ? *highest + 1 : 1);
}

const std::set<std::string>& disposable() {
    // Being listed only gets an item past the first check of removeShell(); what a listed folder
    // such as MISC holds is still examined by removeClutter().
    static const std::set<std::string> names{"MISC",           ".DS_Store", ".Spotlight-V100",
                                             ".fseventsd",     ".Trashes",  ".TemporaryItems",
                                             "System Volume Information", ".localized", "Thumbs.db"};
    return names;
}

bool isMountPoint(const std::string& folder) {
    struct stat own {};
    if (::stat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return false;
    // The ".." is resolved by the system, so for a link this is the parent of the target, in
    // keeping with the stat() above.
    const std::string parent = (fs::path(folder) / "..").string();
    struct stat up {};
    if (::stat(parent.c_str(), &up) != 0) return false;
    // Another device above, or the root folder (its own parent).
    return own.st_dev != up.st_dev || own.st_ino == up.st_ino;
}

std::vector<std::string> removeDotItems(const std::string& folder) {
    std::vector<std::string> removed;
    walk(fs::path(folder), "", removed);
    return removed;
}

std::pair<std::string, bool> removeShell(const std::string& folder) {
    const std::string name = fs::path(folder).filename().string();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return {name + "/ is already gone.", true};
    // Comes before any deletion, so clutter on a whole drive is left alone too.
    if (isMountPoint(folder)) {
        return {name + " is a whole drive — its DCIM was deleted; the drive itself was left as is.", false};
    }
    std::vector<std::string> foreign;
    // This first pass deletes nothing, so a foreign item at the top level keeps the folder
    // untouched. A DCIM that is still there counts as foreign.
    for (const FileWalk::FolderEntry& entry : FileWalk::children(folder)) {
        if (startsWith(entry.name, "._") || disposable().count(entry.name)) continue;
        foreign.push_back(entry.name);
    }
    if (!foreign.empty()) {
        std::string list = ListText::firstItems(foreign, 4);
        if (foreign.size() > 4) list += ", …";
        return {"The folder " + name + "/ was kept because it still holds items that were not part of the offload: " +
                    list + ".",
                false};
    }
    // Nothing goes with its folder: clutter files one by one, then each
    // folder once it is empty. Whatever else a disposable folder holds was
    // never part of the offload and keeps the folder.
    std::vector<std::string> left;
    // From here on files are deleted. If something is left deeper down, the folder is kept but the
    // clutter already unlinked is gone.
    removeClutter(fs::path(folder), "", left);
    if (!left.empty()) {
        std::string list = ListText::firstItems(left, 4);
        if (left.size() > 4) list += ", …";
        return {"The folder " + name + "/ was kept because it still holds items that were not part of the offload: " +
                    list + ".",
                false};
    }
    // rmdir() takes only an empty folder, so an item that arrived since the listing is not lost.
    if (::rmdir(folder.c_str()) != 0)
        return {"Warning: could not delete the folder " + name + "/: " + std::strerror(errno), false};
    return {"✓ Deleted the folder " + name + "/.", true};
}

}  // namespace ferrow::FolderCards
