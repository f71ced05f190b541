/*
 * Collects, folder by folder, the evidence that card files were uploaded, and deletes files whose
 * evidence still holds at the moment of deletion. The note methods fill one Folder record per card
 * folder, kept in folders_ under lock_, and the wipe methods read it back. A file first goes
 * through reasonLocked, which weighs stamps and notes, then through contentReason, which weighs
 * the watch or the bytes, and is looked at once more before it is unlinked. An empty reason means
 * "may go"; other texts end up in a Kept entry for the log. noteCopied has to come first, because
 * it replaces the record and the other notes are dropped without one; noteDuplicates has to follow
 * noteCompared.
 */
#include "engine/records/CardWipe.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/records/CardReread.hpp"
#include "engine/records/CardSession.hpp"
#include "platform/TreeWatch.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ListText.hpp"
#include "foundation/PathText.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

// Limits the text log only: the JSON record written by report still holds every entry.
constexpr std::size_t kListedKept = 25;

// These texts are both what the log shows and what the code works with: summary groups entries by
// identical text, and the wipe methods compare a reason with kUnreadable, so two causes that must
// stay apart need different wording.
const char* const kNotCopied = "not copied in this run";
// The fallback for a left-out clip for which noteDuplicates recorded no source.
const char* const kDuplicate =
    "left out of the copy as a clip already uploaded from another card — a match by name, size and time is not proof";
const char* const kDuplicateFrom = "left out of the copy as a clip already uploaded from ";
const char* const kChanged = "changed on the card since it was copied";
const char* const kNotCompared = "not compared with its staged copy in this run";
const char* const kNotChecked = "not checked at the destination in this run";
const char* const kLink = "a symbolic link — links on a card are never followed";
const char* const kSpecial = "not a regular file";
const char* const kUnreadable = "cannot be read";
const char* const kStopped = "the run was asked to stop";
const char* const kOutside = "not in a DCIM folder of the card";
const char* const kNoContent = "its content was not taken from its proven copy in this run";
const char* const kUnwatched =
    "could not be watched for changes since it was checked at the destination — its bytes cannot be vouched for";

std::int64_t nanoseconds(const struct timespec& t) {
    // Widened before multiplying so that the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Both stamps of a comparison must be made with the same `inodes` value; one with an inode and one
// with 0 would never be equal, and an unchanged file would look replaced.
CardWipe::Stamp stampOf(const struct stat& st, bool inodes) {
    return {static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
            static_cast<std::uint64_t>(st.st_dev), inodes ? static_cast<std::uint64_t>(st.st_ino) : 0};
}

// FAT and exFAT give a file a new inode number each time its entry is read
// again (once the kernel let go of it), and FUSE file systems may: there the
// number is no mark of the file, and comparing it would keep proven files.
bool keepsInodes(int fd) {
    struct statfs info {};
    // When the file system cannot be told, inode numbers count. That is the stricter choice: a
    // differing number then calls for proof by content instead of passing unnoticed.
    if (::fstatfs(fd, &info) != 0) return true;
    // The type of f_type differs between architectures, so it is brought to one unsigned type
    // before it meets the constants.
    switch (static_cast<unsigned long>(info.f_type)) {
        case MSDOS_SUPER_MAGIC:
        case EXFAT_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
            return false;
        default:
            return true;
    }
}

// At the root of a walk `rel` is empty and no slash is put in front: "" and "A" give "A", then "A"
// and "x.MP4" give "A/x.MP4". The maps of a Folder are keyed by exactly this form, so a leading
// slash would make every lookup miss.
std::string joined(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// Reads the whole listing before anything is done with it, so a visitor that deletes entries does
// not disturb a directory stream still being read. The result is empty when the folder cannot be
// listed.
std::vector<std::string> namesOf(int fd) {
    std::vector<std::string> names;
    // closedir closes the descriptor that fdopendir was given. A duplicate is handed over so that
    // the caller's `fd` stays open for the fstatat, openat and unlinkat calls that follow.
    const int dup = ::dup(fd);
    if (dup < 0) return names;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return names;
    }
    while (dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) names.emplace_back(n);
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting makes the order of visits, and so of deletions,
    // the same on each run.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return UnicodeText::lessThan(a, b); });
    return names;
}

// Visits every entry below the folder open at `fd` without following a
// link: folders after their contents (so a visitor may remove them once
// empty). `visit` gets the folder's descriptor, the entry's name, its path
// relative to the walk's root and its own status; `unreadable` a path that
// could not be examined.
struct Walker {
    std::function<void(int dfd, const std::string& name, const std::string& rel, const struct stat& st)> visit;
    std::function<void(const std::string& rel)> unreadable;

    // Depth first, with one descriptor held open per level. The caller keeps ownership of `fd`;
    // the descriptors of subfolders are opened and closed here. Working from descriptors and
    // single names keeps a renamed or replaced parent from leading the walk elsewhere.
    void walk(int fd, const std::string& rel) {
        for (const std::string& name : namesOf(fd)) {
            const std::string childRel = joined(rel, name);
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                unreadable(childRel);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // The entry may have been swapped since fstatat: O_NOFOLLOW and O_DIRECTORY make
                // the open fail if a link or a file now stands there, and the path is then
                // reported as unreadable.
                const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    unreadable(childRel);
                    // A folder that cannot be opened is not passed to `visit` either, so no
                    // attempt is made to remove it.
                    continue;
                }
                walk(sub, childRel);
                ::close(sub);
            }
            // For a folder, `st` was taken before its contents were visited; it serves to tell the
            // kind of entry, not its present state.
            visit(fd, name, childRel, st);
        }
    }
};

int openFolder(const fs::path& folder) {
    // The folder itself was found without following a link; its own name is
    // not followed either.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

CardWipe::CardWipe(fs::path cardRoot, bool watchChanges) : root_(std::move(cardRoot)), watchChanges_(watchChanges) {}

std::string CardWipe::key(const fs::path& cardRoot, const fs::path& folder) {
    const std::string root = PathText::withoutTrailingSlash(cardRoot.string());
    const std::string path = PathText::withoutTrailingSlash(folder.string());
    // The character after the root must be a slash, or a sibling with a longer name would match.
    // With root "/m/card", "/m/card/DCIM" has '/' at index 7 and gives "DCIM", while
    // "/m/card2/DCIM" has '2' there and is returned whole. The root itself is also returned whole,
    // as it is not longer than itself.
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    return path;
}

// The walk runs without lock_, on a local record that is moved in at the end, so other threads see
// either the old record or the complete new one. If the folder cannot be opened the record has no
// stamps, and each of its files is later kept as not copied.
void CardWipe::noteCopied(const fs::path& folder) {
    Folder noted;
    // Watched before the stamps are taken: a change after the first look
    // at a file is never missed.
    if (watchChanges_) noted.watch = std::make_shared<TreeWatch>(folder);
    const int fd = openFolder(folder);
    if (fd >= 0) {
        // Must be settled before the walk, since the visitor below uses it for each stamp.
        noted.inodes = keepsInodes(fd);
        // Entries that cannot be examined are passed over: without a stamp they fall under "not
        // copied" when a wipe asks about them.
        Walker walker{[&](int, const std::string&, const std::string& rel, const struct stat& st) {
                          if (S_ISREG(st.st_mode)) noted.copied[rel] = stampOf(st, noted.inodes);
                      },
                      [](const std::string&) {}};
        walker.walk(fd, "");
        ::close(fd);
    }
    std::lock_guard<std::mutex> guard(lock_);
    folders_[key(folder)] = std::move(noted);
}

void CardWipe::noteCompared(const fs::path& folder, const std::set<std::string>& leftOut) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    if (it == folders_.end()) return;  // nothing noted as copied: nothing compared
    it->second.compared = true;
    // Replaces the earlier set, whereas the destination and card-check notes add to theirs and may
    // be given in several parts.
    it->second.leftOut = leftOut;
}

void CardWipe::noteAtDestination(const fs::path& folder, const std::set<std::string>& files) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    if (it == folders_.end()) return;
    it->second.atDestination.insert(files.begin(), files.end());
}

void CardWipe::noteCardChecked(const fs::path& folder, const std::set<std::string>& files) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    if (it == folders_.end()) return;
    // Set even when `files` is empty: from then on reasonLocked keeps a file absent from
    // cardChecked as not checked, without turning to the staged-copy notes, unless it was chosen
    // or left out.
    it->second.cardCheck = true;
    it->second.cardChecked.insert(files.begin(), files.end());
}

void CardWipe::noteContent(const fs::path& folder, std::map<std::string, std::string> sha256) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    if (it == folders_.end()) return;
    // Replaces the map as a whole. An empty map still counts as noted, and then holds back every
    // file that needs an entry in it.
    it->second.content = std::move(sha256);
}

void CardWipe::noteChosen(const fs::path& folder, const fs::path& file) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    if (it == folders_.end()) return;
    // The two-argument key with the folder as root gives the path relative to the folder, the form
    // in which the walks name files: "/m/DCIM/A/x.MP4" in "/m/DCIM" becomes "A/x.MP4".
    it->second.chosen.insert(key(folder, file));
}

void CardWipe::noteDuplicates(const fs::path& folder, const std::string& card,
                              const std::map<std::string, std::string>& firstSeen,
                              const std::map<std::string, std::string>& proven,
                              const std::set<std::string>& recorded) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    if (it == folders_.end()) return;
    Folder& noted = it->second;
    for (const auto& [rel, seen] : firstSeen) {
        // "card/date": the card's name is all but the date.
        const std::string::size_type slash = seen.rfind('/');
        // Cut at the last slash, so a card name that holds a slash itself stays whole: "a/b/day"
        // gives "a/b". Text without a slash is taken as the name.
        const std::string from = slash == std::string::npos ? seen : seen.substr(0, slash);
        // Bytes of another card's clip not known to have gone up at all are
        // a match by name only; bytes that went up but are not held there
        // now are told as such, whichever card they went up from.
        noted.duplicateFrom[rel] =
            from == card || recorded.count(rel)
                ? std::string(kDuplicateFrom) + (from == card ? "this card (" : "another card (") + from +
                      ") — not proven at the destination now"
                : std::string(kDuplicateFrom) + "another card (" + from +
                      ") — a match by name, size and time is not proof";
    }
    // Proof is accepted only for files that noteCompared listed as left out, so calling this
    // before noteCompared would lose the proofs. A file that was part of the copy has to be proven
    // through that copy.
    for (const auto& [rel, sha256] : proven)
        if (noted.leftOut.count(rel)) noted.provenDuplicates[rel] = sha256;
}

std::string CardWipe::duplicateReason(const Folder& folder, const std::string& relative) {
    // Proof wins over duplicateFrom, which may hold a reason for the same file because the two
    // maps are filled independently.
    if (folder.provenDuplicates.count(relative)) return "";
    const auto from = folder.duplicateFrom.find(relative);
    return from == folder.duplicateFrom.end() ? std::string(kDuplicate) : from->second;
}

// Works from the notes alone and does not look at the card. The set is in byte order, hence the
// sort into the path order used elsewhere.
std::vector<CardWipe::Kept> CardWipe::leftOut(const fs::path& folder) const {
    std::vector<Kept> out;
    const std::string folderKey = key(folder);
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = folders_.find(folderKey);
    if (it == folders_.end()) return out;
    for (const std::string& rel : it->second.leftOut) {
        std::string reason = duplicateReason(it->second, rel);
        if (!reason.empty()) out.push_back({joined(folderKey, rel), std::move(reason)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Kept& a, const Kept& b) { return UnicodeText::lessThan(a.path, b.path); });
    return out;
}

bool CardWipe::wasCompared(const fs::path& folder) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    return it != folders_.end() && it->second.compared;
}

// The caller holds lock_, which also keeps `folder` valid. The order of tests matters: what the
// entry is comes first, then whether it is unchanged, and last which proof applies, so no proof
// can excuse a file that changed.
std::string CardWipe::reasonLocked(const Folder* folder, const std::string& relative, const Stamp* now, bool regular,
                                   bool link) const {
    if (link) return kLink;
    if (!regular) return kSpecial;
    if (!now) return kUnreadable;
    if (!folder) return kNotCopied;
    const auto copied = folder->copied.find(relative);
    if (copied == folder->copied.end()) return kNotCopied;
    const Stamp& was = copied->second;
    // A difference in size or either time is final, even if a hash is on record. Device and inode
    // are weighed separately below because they can differ for an untouched file.
    if (was.size != now->size || was.mtimeNs != now->mtimeNs || was.ctimeNs != now->ctimeNs) return kChanged;
    // The same size and times on another device or inode: the card's file
    // system was mounted again (a mount gives its files another device
    // number, FAT, exFAT and FUSE new inode numbers) or the file put in
    // another's place. Its bytes decide: they are read again from the card
    // and compared with what was proven (contentReason); a file with
    // nothing to compare them with is taken as changed.
    if (!(was == *now) && !(folder->content && folder->content->count(relative)) &&
        !folder->provenDuplicates.count(relative))
        return kChanged;
    if (folder->watch && folder->watch->changed(relative)) return kChanged;
    // Asked before leftOut: a chosen file was not part of the upload, and would otherwise be kept
    // for lacking a proof that it does not need.
    if (folder->chosen.count(relative)) return "";
    // A left-out file was not in the staged copy, so the comparison below says nothing about it;
    // its duplicate proof alone decides.
    if (folder->leftOut.count(relative)) return duplicateReason(*folder, relative);
    // Stands for both the comparison and the destination check, which is why neither is asked for
    // here.
    if (folder->cardChecked.count(relative)) return "";
    if (folder->cardCheck) return kNotChecked;
    if (!folder->compared) return kNotCompared;
    if (!folder->atDestination.count(relative)) return kNotChecked;
    return "";
}

// Expects a file that reasonLocked has already passed, and lock_ held by the caller. A continuous
// watch is accepted in place of reading; without one, the bytes are hashed and compared with the
// recorded SHA-256. A file with neither a watch nor a hash depends on the branch below.
std::string CardWipe::contentReason(const Folder* folder, const fs::path& path, const std::string& relative) {
    if (!folder) return "";
    // Watched since before it was first read, and nothing on this computer
    // changed it since: its bytes are still those the run read twice (or
    // checked against the destination, or proved as a duplicate).
    // Found on another device or inode than when it was noted: the watch
    // says nothing of it, whatever it saw.
    bool moved = false;
    if (const auto copied = folder->copied.find(relative); copied != folder->copied.end()) {
        struct stat st {};
        // A failed lstat counts as moved, so the watch is not relied on for a file that cannot be
        // looked at.
        moved = ::lstat((path / relative).c_str(), &st) != 0 || !(stampOf(st, folder->inodes) == copied->second);
    }
    // intact() speaks for the watch as a whole and changed() for this one file. Both are needed: a
    // watch that lost track may have missed the very change being asked about.
    const bool watched =
        !moved && folder->watch && folder->watch->intact() && !folder->watch->changed(relative);
    const std::string* expected = nullptr;
    if (const auto duplicate = folder->provenDuplicates.find(relative); duplicate != folder->provenDuplicates.end()) {
        // A clip left out of the copy: its bytes as recorded when it went up.
        expected = &duplicate->second;
    } else {
        // The card check leaves no hash behind, so there is nothing a new read could be compared
        // with. Without the watch such a file stays on the card.
        if (folder->cardChecked.count(relative)) return watched ? "" : kUnwatched;
        if (!folder->content) return "";
        const auto proven = folder->content->find(relative);
        // Tested before `watched` is used: a file without a proven hash stays even if nothing
        // touched it.
        if (proven == folder->content->end()) return kNoContent;
        expected = &proven->second;
    }
    if (watched) return "";
    // Not watched: its bytes are read again now, just before it goes.
    const std::optional<std::string> now = CardReread::readNow(path, relative);
    if (!now) return kUnreadable;
    if (*now != *expected) return kChanged;
    return "";
}

void CardWipe::stopWatching() {
    std::lock_guard<std::mutex> guard(lock_);
    // The records stay. Later deletions of files with a recorded hash cost a full read each, and
    // files proven by the card check alone are kept as unwatched.
    for (auto& [key, folder] : folders_) folder.watch.reset();
}

// Covers stamps and notes but not content: wipeFile calls contentReason itself. It takes lock_, so
// it must not be called with the lock held.
std::string CardWipe::reasonToKeep(const fs::path& folder, const std::string& relative) const {
    struct stat st {};
    const bool read = ::lstat((folder / relative).c_str(), &st) == 0;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(key(folder));
    const Stamp now = read ? stampOf(st, it == folders_.end() || it->second.inodes) : Stamp{};
    // An entry that could not be examined is passed as regular with no stamp, so that reasonLocked
    // answers "cannot be read" and not "not a regular file".
    return reasonLocked(it == folders_.end() ? nullptr : &it->second, relative, read ? &now : nullptr,
                        !read || S_ISREG(st.st_mode), read && S_ISLNK(st.st_mode));
}

CardWipe::Tally CardWipe::wipeFolder(const fs::path& folder, const StopRequested& stop) const {
    Tally result;
    const std::string folderKey = key(folder);
    struct stat own {};
    if (::lstat(folder.c_str(), &own) != 0) {
        // A folder that is already gone is a finished wipe with nothing kept; any other failure is
        // reported as a kept entry.
        if (errno == ENOENT) {
            result.folderGone = true;
        } else {
            result.kept.push_back({folderKey, kUnreadable});
        }
        return result;
    }
    if (S_ISLNK(own.st_mode)) {
        result.kept.push_back({folderKey, kLink});
        return result;
    }
    const int fd = openFolder(folder);
    if (fd < 0) {
        result.kept.push_back({folderKey, kUnreadable});
        return result;
    }
    // Held for the whole walk, including long reads and the calls to `stop`. The mutex is not
    // recursive, so `stop` must not call a method of this object that locks it, or the wipe
    // deadlocks.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = folders_.find(folderKey);
    const Folder* noted = it == folders_.end() ? nullptr : &it->second;
    const bool inodes = !noted || noted->inodes;
    bool stopped = false;
    Walker walker{[&](int dfd, const std::string& name, const std::string& rel, const struct stat& st) {
                      // The result is deliberately not needed: a folder that still holds a kept
                      // file fails to go, and that file's own entry already explains why.
                      if (S_ISDIR(st.st_mode)) {
                          // Removed only once empty: what is kept keeps its folder.
                          ::unlinkat(dfd, name.c_str(), AT_REMOVEDIR);
                          return;
                      }
                      const Stamp now = stampOf(st, inodes);
                      std::string reason =
                          reasonLocked(noted, rel, &now, S_ISREG(st.st_mode), S_ISLNK(st.st_mode));
                      // Asked only for a file that would otherwise go, so the others keep their
                      // more telling reason. Once `stopped` is set, `stop` is not asked again and
                      // the walk goes on just to list what stays.
                      if (reason.empty() && (stopped || (stop && stop()))) {
                          stopped = true;
                          reason = kStopped;
                      }
                      // Files with no content to weigh, such as a chosen one when no hashes were
                      // noted, go straight to the final look.
                      if (reason.empty() && noted &&
                          (noted->content || noted->cardChecked.count(rel) || noted->provenDuplicates.count(rel))) {
                          reason = contentReason(noted, folder, rel);
                          // The read may have been long, or cut short by a
                          // stop: a stop asked meanwhile keeps the file, and
                          // says so.
                          if ((reason.empty() || reason == kUnreadable) && stop && stop()) {
                              stopped = true;
                              reason = kStopped;
                          }
                      }
                      if (reason.empty()) {
                          // The file as it is this moment, not as it was listed.
                          struct stat again {};
                          // Compares with the stamp that was judged above, by name within the open
                          // folder. This catches a change made while the content was being read;
                          // the unlink follows directly to keep the gap short.
                          if (::fstatat(dfd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                              !S_ISREG(again.st_mode) || !(stampOf(again, inodes) == now)) {
                              reason = kChanged;
                          } else if (::unlinkat(dfd, name.c_str(), 0) != 0) {
                              reason = std::string("could not be deleted: ") + std::strerror(errno);
                          } else {
                              ++result.deleted;
                              return;
                          }
                      }
                      result.kept.push_back({joined(folderKey, rel), reason});
                  },
                  [&](const std::string& rel) { result.kept.push_back({joined(folderKey, rel), kUnreadable}); }};
    walker.walk(fd, "");
    ::close(fd);
    // Tried only when nothing was kept. rmdir refuses a folder that is not empty, so an entry that
    // arrived during the walk is not lost, and folderGone then stays false.
    if (result.kept.empty() && ::rmdir(folder.c_str()) == 0) result.folderGone = true;
    // The walk sorts names within each folder and reports a folder after its contents, which is
    // not the order of whole paths.
    std::stable_sort(result.kept.begin(), result.kept.end(),
                     [](const Kept& a, const Kept& b) { return UnicodeText::lessThan(a.path, b.path); });
    return result;
}

// Unlike wipeFolder, it takes the lock in short stretches, because reasonToKeep locks for itself,
// and it leaves the folders around the file in place.
CardWipe::Tally CardWipe::wipeFile(const fs::path& folder, const fs::path& file, const StopRequested& stop) const {
    Tally result;
    const std::string rel = key(folder, file);
    const std::string shown = joined(key(folder), rel);
    std::string reason = reasonToKeep(folder, rel);
    if (reason.empty() && stop && stop()) reason = kStopped;
    if (reason.empty()) {
        // Remembers that contentReason ran. Reading may take long, so only then are the stop and
        // the stamps asked about a second time.
        bool read = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto it = folders_.find(key(folder));
            if (it != folders_.end() && (it->second.content || it->second.cardChecked.count(rel) ||
                                         it->second.provenDuplicates.count(rel))) {
                read = true;
                reason = contentReason(&it->second, folder, rel);
            }
        }
        // A stop can cut the read short, which shows up as unreadable; the stop is then the truer
        // reason. A file found changed keeps that reason.
        if (read && (reason.empty() || reason == kUnreadable) && stop && stop()) reason = kStopped;
        // The file as it is this moment, not as it was read.
        if (read && reason.empty()) reason = reasonToKeep(folder, rel);
    }
    if (reason.empty() && ::unlink(file.c_str()) != 0) reason = std::string("could not be deleted: ") + std::strerror(errno);
    if (reason.empty()) {
        result.deleted = 1;
    } else {
        result.kept.push_back({shown, reason});
    }
    return result;
}

std::vector<CardWipe::Kept> CardWipe::wipeFolders(CardSession& session, const std::vector<fs::path>& folders,
                                                  const StopRequested& stop, bool quiet) const {
    std::vector<Kept> all;
    const std::string card = session.card();
    for (const fs::path& folder : folders) {
        const std::string folderKey = key(folder);
        struct stat st {};
        // Asked here because wipeFolder returns no kept entries for a missing folder, which would
        // be logged as a deletion. Other errors go on to wipeFolder, which reports them.
        if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
            session.log("  " + folderKey + "/ already gone — nothing to delete.", "info");
            continue;
        }
        // A stop does not end the loop: later folders are still walked, so that each remaining
        // file is listed with its reason.
        Tally result = wipeFolder(folder, stop);
        if (result.kept.empty()) {
            const std::string line = "✓ Deleted " + folderKey + "/ from " + card;
            if (quiet) {
                session.logQuiet(line);
            } else {
                session.log(line, "ok");
            }
            continue;
        }
        session.log("Not deleting all of " + folderKey + "/ from " + card + " — " + std::to_string(result.kept.size()) +
                        " kept, " + std::to_string(result.deleted) + " deleted (proven on the destination):",
                    "fail");
        report(session, folderKey, result.kept);
        all.insert(all.end(), result.kept.begin(), result.kept.end());
    }
    return all;
}

std::vector<CardWipe::Kept> CardWipe::wipeFiles(CardSession& session, const std::vector<fs::path>& folders,
                                                const std::vector<fs::path>& files, const StopRequested& stop) const {
    std::vector<Kept> all;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        if (!FileWalk::entryExists(file)) {
            session.log("  " + name + " already gone — nothing to delete.", "info");
            continue;
        }
        const auto folder = folderOf(file, folders);
        // A file outside the given folders has no record to be judged by, so nothing is attempted
        // and it is reported under its full path.
        const Tally result = folder ? wipeFile(*folder, file, stop) : Tally{0, {{file.string(), kOutside}}, false};
        if (result.deleted > 0) {
            session.log("✓ Deleted derivative clip: " + name, "ok");
            continue;
        }
        report(session, folder ? key(*folder) : std::string(), result.kept);
        all.insert(all.end(), result.kept.begin(), result.kept.end());
    }
    return all;
}

// A comparison of text, so file and folders must be written the same way and the folders without a
// trailing slash. The slash added to the prefix keeps "/m/DCIM" from claiming "/m/DCIM2/x.MP4".
// With nested folders, the order of the list decides.
std::optional<fs::path> CardWipe::folderOf(const fs::path& file, const std::vector<fs::path>& folders) {
    const std::string path = file.string();
    for (const fs::path& folder : folders) {
        const std::string prefix = folder.string() + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) return folder;
    }
    return std::nullopt;
}

std::string CardWipe::describe(const std::vector<std::string>& names, std::size_t shown) {
    std::string out = ListText::firstItems(names, shown);
    // With 12 names and `shown` 10, this adds " and 2 more".
    if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
    return out;
}

std::string CardWipe::summary(const std::vector<Kept>& kept) {
    std::vector<std::pair<std::string, int>> counts;
    for (const Kept& k : kept) {
        // Reasons are grouped by exact text in the order they first appear: reasons X, Y, X give
        // "2 X; 1 Y". Deletion failures with different system errors are therefore counted apart.
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == k.reason; });
        if (it == counts.end()) {
            counts.emplace_back(k.reason, 1);
        } else {
            ++it->second;
        }
    }
    std::string text;
    for (const auto& [reason, count] : counts) text += (text.empty() ? "" : "; ") + std::to_string(count) + " " + reason;
    return text;
}

// With 27 entries the text log gets 25 lines and then "and 2 more kept". With none, neither log
// gets anything, so a "wipe_kept" record means that something stayed.
void CardWipe::report(CardSession& session, const std::string& folderKey, const std::vector<Kept>& kept) {
    if (kept.empty()) return;
    for (std::size_t i = 0; i < kept.size() && i < kListedKept; ++i)
        session.log("  kept on the card: " + kept[i].path + " — " + kept[i].reason, "fail");
    if (kept.size() > kListedKept) {
        session.log("  … and " + std::to_string(kept.size() - kListedKept) +
                        " more kept (all listed in the session JSON log)",
                    "fail");
    }
    JSONArray files;
    for (const Kept& k : kept) files.push_back(JSONObject{{"path", k.path}, {"reason", k.reason}});
    session.jlog("wipe_kept",
                 {{"dcim", folderKey}, {"count", static_cast<long long>(kept.size())}, {"files", std::move(files)}});
}

}  // namespace ferrow
