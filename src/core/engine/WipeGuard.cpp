/*
 * Works out which files keep a card folder from being deleted; it only reports and deletes
 * nothing. A recursive walk gathers the regular files, set lookups strike off those proven or
 * allowed, and one ledger query covers the rest. Whatever cannot be listed goes straight into the
 * result, so a read error holds the folder back instead of passing for an empty folder.
 */
#include "engine/WipeGuard.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace ferrow::WipeGuard {

namespace {

// `rel` is matched with the proven set and the ledger's answer, `absolute` with the allowed set;
// `clip` is what the ledger is asked about.
struct Found {
    std::string rel;
    std::string absolute;
    ClipRef clip;
};

// Every regular file below `folder` (symbolic links are not followed and
// count as nothing to keep); a folder that cannot be read is reported.
void walk(const std::string& folder, const std::string& rel, std::vector<Found>& files,
          std::vector<std::string>& unreadable) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        // The top folder has an empty `rel`, so it is reported as ".".
        unreadable.push_back((rel.empty() ? std::string(".") : rel) + " (cannot be listed)");
        return;
    }
    // Names are collected and the handle closed before descending, so deep trees do not keep one
    // open per level.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; sorting keeps the report the same from run to run.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            unreadable.push_back(childRel + " (cannot be listed)");
        } else if (S_ISDIR(st.st_mode)) {
            walk(path, childRel, files, unreadable);
        } else if (S_ISREG(st.st_mode)) {
            Found f;
            f.rel = childRel;
            f.absolute = path;
            f.clip.relativePath = childRel;
            f.clip.name = name;
            f.clip.size = static_cast<std::uint64_t>(st.st_size);
            f.clip.mtime = static_cast<std::int64_t>(st.st_mtime);
            files.push_back(std::move(f));
        }
    }
}

}  // namespace

std::vector<std::string> unproven(const std::filesystem::path& dcim, const std::set<std::string>& proven,
                                  const std::optional<FileLedger>& fileLedger, const std::set<std::string>& allowed) {
    std::vector<Found> files;
    std::vector<std::string> held;
    walk(dcim.string(), "", files, held);

    std::vector<Found> rest;
    for (auto& f : files) {
        // Both are exact string matches, so `allowed` paths must be spelled with the same prefix
        // as `dcim`.
        if (proven.count(f.rel) || allowed.count(f.absolute)) continue;
        rest.push_back(std::move(f));
    }
    std::set<std::string> inLedger;
    // Without a ledger, everything left in `rest` is held.
    if (fileLedger && !rest.empty()) {
        std::vector<ClipRef> clips;
        for (const auto& f : rest) clips.push_back(f.clip);
        for (const auto& d : fileLedger->duplicates(clips)) inLedger.insert(d.clip.relativePath);
    }
    for (const auto& f : rest)
        if (!inLedger.count(f.rel)) held.push_back(f.rel);
    return held;
}

std::string describe(const std::vector<std::string>& files, std::size_t shown) {
    std::string out;
    // With 12 files and `shown` at 10, ten names are followed by " and 2 more"; an empty list
    // gives an empty string.
    for (std::size_t i = 0; i < files.size() && i < shown; ++i) out += (i ? ", " : "") + files[i];
    if (files.size() > shown) out += " and " + std::to_string(files.size() - shown) + " more";
    return out;
}

}  // namespace ferrow::WipeGuard
