#include "cards/FolderCards.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/FileWalk.hpp"

namespace fs = std::filesystem;

namespace ferrow::FolderCards {

namespace {

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isPlaceholder(const std::string& name) {
    return startsWith(name, ".") && endsWith(name, ".icloud") && name.size() >= 9;
}

// The entries of one folder, sorted by name in code-point order (byte order
// of UTF-8), as the walk sees them: the link itself, not its target.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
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
        if (isPlaceholder(name)) continue;
        if (startsWith(name, ".")) {
            std::error_code ec;
            fs::remove_all(entry.path(), ec);  // a link is removed, never followed
            if (!ec) removed.push_back(rel);
            continue;
        }
        std::error_code ec;
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) walk(entry.path(), rel, removed);
    }
}

}  // namespace

const std::set<std::string>& disposable() {
    static const std::set<std::string> names{"MISC",           ".DS_Store", ".Spotlight-V100",
                                             ".fseventsd",     ".Trashes",  ".TemporaryItems",
                                             "System Volume Information", ".localized", "Thumbs.db"};
    return names;
}

bool isMountPoint(const std::string& folder) {
    struct stat own {};
    if (::stat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return false;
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
    if (isMountPoint(folder)) {
        return {name + " is a whole drive — its DCIM was deleted; the drive itself was left as is.", false};
    }
    std::vector<std::string> foreign;
    for (const FileWalk::FolderEntry& entry : FileWalk::children(folder)) {
        if (startsWith(entry.name, "._") || disposable().count(entry.name)) continue;
        foreign.push_back(entry.name);
    }
    if (!foreign.empty()) {
        std::string list;
        for (std::size_t i = 0; i < foreign.size() && i < 4; ++i) list += (i ? ", " : "") + foreign[i];
        if (foreign.size() > 4) list += ", …";
        return {"The folder " + name + "/ was kept because it still holds items that were not part of the offload: " +
                    list + ".",
                false};
    }
    fs::remove_all(folder, ec);
    if (ec) return {"Warning: could not delete the folder " + name + "/: " + ec.message(), false};
    return {"✓ Deleted the folder " + name + "/.", true};
}

}  // namespace ferrow::FolderCards
