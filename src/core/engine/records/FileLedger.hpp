#pragma once
// The per-clip ledger, "transfer-files.json": single clips already uploaded,
// keyed by name, size and modification time, so that a clip found again on
// another card (or under another folder) is recognised as a duplicate. Each
// value names the card and run date where the clip was first uploaded. Same
// layout, reader and file rules as the transfer ledger.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/LedgerStorage.hpp"
#include "foundation/FileWalk.hpp"

namespace ferrow {

// One clip below a DCIM folder.
struct ClipRef {
    std::string relativePath;  // below the DCIM folder, parts joined by "/"
    std::string name;          // the last part
    std::uint64_t size = 0;
    std::int64_t mtime = 0;    // whole seconds since 1970

    // name|size|mtime
    std::string key() const;

    friend bool operator==(const ClipRef&, const ClipRef&) = default;
    friend auto operator<=>(const ClipRef&, const ClipRef&) = default;
};

struct FileLedger {
    std::filesystem::path path;
    std::optional<std::string> destination;  // none: unscoped

    // An empty destination means unscoped.
    explicit FileLedger(std::filesystem::path path, std::optional<std::string> destination = std::nullopt);

    static std::string key(std::string_view name, std::uint64_t size, std::int64_t mtime);

    // The tracked clips below the folder, in path order. Files whose status
    // cannot be read are left out, and so are files whose path holds a line
    // break: an exclude file is read line by line, so such a path could not
    // be excluded exactly and must always be copied.
    std::vector<ClipRef> scan(const std::filesystem::path& dcim) const;
    // The same of a walk already made of the folder.
    std::vector<ClipRef> scan(const std::vector<WalkedFile>& walked) const;

    struct Duplicate {
        ClipRef clip;
        std::string firstSeen;  // card + "/" + date of the first upload

        friend bool operator==(const Duplicate&, const Duplicate&) = default;
    };
    // The clips of the list this ledger already holds, in list order.
    std::vector<Duplicate> duplicates(const std::vector<ClipRef>& clips) const;

    // Adds the clips not yet in the ledger with card + "/" + date; known
    // clips keep their first card and date. An empty list does nothing;
    // otherwise the file is rewritten even when nothing was added. False when
    // the file was not written (see Ledger::record).
    [[nodiscard]] bool record(const std::vector<ClipRef>& clips, std::string_view card, std::string_view date,
                              const LedgerStorage::Note& note = {}) const;

    // Removes the clips of the list first recorded from this card (an upload
    // the destination no longer bears out); clips first seen on another card
    // stay. False when the file was not written.
    [[nodiscard]] bool forget(const std::vector<ClipRef>& clips, std::string_view card) const;

    int adoptLegacy(std::string_view into) const;

    // "--exclude=/" + dcimName + "/" + the path with "*", "?", "[" and "\"
    // escaped by a backslash, so that rsync matches it literally.
    static std::string rsyncExclude(std::string_view dcimName, std::string_view relativePath);
    // The same without "--exclude=": one line of an rsync exclude file.
    static std::string rsyncExcludePattern(std::string_view dcimName, std::string_view relativePath);

    // Lower-case suffixes, dot included.
    static const std::set<std::string>& videoExtensions();
    static const std::set<std::string>& stillExtensions();
    static const std::set<std::string>& trackedExtensions();

    friend bool operator==(const FileLedger&, const FileLedger&) = default;

private:
    std::string ledgerKey(const ClipRef& clip) const;
};

}  // namespace ferrow
