/*
 * Recognises uploaded clips by their key, without comparing contents. A folder walk is filtered
 * into ClipRefs, and duplicates, record and forget look these up through the same ledgerKey, so
 * changing the key format would leave existing entries unmatched. The object holds just the path
 * and the destination scope; the entries are read and changed through LedgerStorage. The two rsync
 * helpers turn a clip's path into a pattern that keeps rsync from copying it.
 */
#include "engine/records/FileLedger.hpp"

#include <sys/stat.h>

#include "engine/records/LedgerStorage.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"

namespace ferrow {

std::string ClipRef::key() const { return FileLedger::key(name, size, mtime); }

FileLedger::FileLedger(std::filesystem::path path, std::optional<std::string> destination)
    : path(std::move(path)), destination(std::move(destination)) {
    // Tested through this-> because the plain name means the parameter, which has just been moved
    // from.
    if (this->destination && this->destination->empty()) this->destination.reset();
}

std::string FileLedger::key(std::string_view name, std::uint64_t size, std::int64_t mtime) {
    std::string k(name);
    k += '|';
    k += std::to_string(size);
    k += '|';
    k += std::to_string(mtime);
    return k;
}

std::string FileLedger::ledgerKey(const ClipRef& clip) const {
    std::string k = clip.key();
    // With a destination set, the same clip has a separate entry for each destination, so an
    // upload to one does not make it a duplicate at another.
    if (destination) {
        k += LedgerStorage::kScopeTag;
        k += *destination;
    }
    return k;
}

const std::set<std::string>& FileLedger::videoExtensions() {
    static const std::set<std::string> exts{".mp4", ".mov", ".mxf", ".insv", ".osv", ".m4v", ".avi"};
    return exts;
}

const std::set<std::string>& FileLedger::stillExtensions() {
    static const std::set<std::string> exts{".raf", ".hif", ".heif", ".heic", ".jpg", ".jpeg",
                                            ".dng", ".tif", ".tiff", ".png", ".arw", ".nef",
                                            ".cr2", ".cr3", ".orf", ".rw2"};
    return exts;
}

const std::set<std::string>& FileLedger::trackedExtensions() {
    // Built once, on first use, from the two sets above, so an extension added to either is
    // tracked as well.
    static const std::set<std::string> exts = [] {
        std::set<std::string> all = videoExtensions();
        all.insert(stillExtensions().begin(), stillExtensions().end());
        return all;
    }();
    return exts;
}

std::vector<ClipRef> FileLedger::scan(const std::filesystem::path& dcim) const {
    // The walk lists in path order already.
    return scan(FileWalk::regularFiles(dcim.string()));
}

std::vector<ClipRef> FileLedger::scan(const std::vector<WalkedFile>& walked) const {
    std::vector<ClipRef> clips;
    for (const WalkedFile& f : walked) {
        // Suffixes are ASCII in every tracked extension, so lower-casing
        // ASCII letters is enough to compare them.
        if (!trackedExtensions().contains(ASCII::lowercased(f.suffix()))) continue;
        const std::string rel = f.relativePath();
        if (rel.find_first_of("\r\n") != std::string::npos) continue;
        clips.push_back(ClipRef{rel, f.name(), f.size, f.modified});
    }
    return clips;
}

std::vector<FileLedger::Duplicate> FileLedger::duplicates(const std::vector<ClipRef>& clips) const {
    std::vector<Duplicate> found;
    if (clips.empty()) return found;
    // Loaded once for the whole list, so all clips are checked against the same state of the
    // ledger.
    const OrderedStringMap map = LedgerStorage::load(path);
    for (const ClipRef& clip : clips) {
        if (const std::string* first = map.find(ledgerKey(clip))) found.push_back({clip, *first});
    }
    return found;
}

bool FileLedger::record(const std::vector<ClipRef>& clips, std::string_view card, std::string_view date,
                        const LedgerStorage::Note& note) const {
    if (clips.empty()) return true;
    std::string where(card);
    where += '/';
    where += date;
    return LedgerStorage::update(
        path,
        [&](OrderedStringMap& map) {
            for (const ClipRef& clip : clips) {
                const std::string k = ledgerKey(clip);
                if (!map.contains(k)) map.set(k, where);
            }
            return true;
        },
        note);
}

bool FileLedger::forget(const std::vector<ClipRef>& clips, std::string_view card) const {
    if (clips.empty()) return true;
    // The slash ends the card name: for card "A1" the prefix "A1/" does not match a value that
    // starts with "A10/".
    const std::string prefix = std::string(card) + "/";
    return LedgerStorage::update(path, [&](OrderedStringMap& map) {
        for (const ClipRef& clip : clips) {
            const std::string k = ledgerKey(clip);
            const std::string* where = map.find(k);
            if (where && where->compare(0, prefix.size(), prefix) == 0) map.remove(k);
        }
        return true;
    });
}

int FileLedger::adoptLegacy(std::string_view into) const { return LedgerStorage::adoptLegacy(path, into); }

std::string FileLedger::rsyncExcludePattern(std::string_view dcimName, std::string_view relativePath) {
    // The leading slash anchors the pattern at the root of the transfer, so a path of the same
    // name deeper down is not excluded.
    std::string out = "/";
    out += dcimName;
    out += '/';
    for (const char c : relativePath) {
        // For "DCIM" and "a[1].mp4" the result is "/DCIM/a\[1].mp4"; the closing bracket needs no
        // escape, since it is special only after an open one.
        if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string FileLedger::rsyncExclude(std::string_view dcimName, std::string_view relativePath) {
    return "--exclude=" + rsyncExcludePattern(dcimName, relativePath);
}

}  // namespace ferrow
