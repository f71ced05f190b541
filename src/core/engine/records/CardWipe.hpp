#pragma once
// The one place a file leaves a card. A card file is deleted only when its
// own bytes are proven at the destination by what this run did:
//   (a) its stamp at the moment of deletion is the one noted just before its
//       content was compared with the staged copy: size and modification
//       time, and what a writer cannot put back — the change time, the
//       device and the inode (a cheap first filter);
//   (b) that comparison (PASS 2, or the check of a resumed copy) found no
//       difference;
//   (c) the staged copy's content was then checked at the destination
//       (PASS 3's check) — or, for a card whose folders are all already
//       uploaded, the card folder itself was checked against its destination
//       folder in this run, which proves (b) and (c) at once; and
//   (d) nothing on this computer changed the file since before its first
//       read: its folder is watched from the moment its stamps are noted
//       until the card is done with, and any write, attribute change, move
//       or deletion withdraws its proof, on every file system, FAT and
//       exFAT among them, whose stamps cannot tell a rewrite that put size
//       and time back. Where the watch could not be kept whole, the file's
//       bytes are read from the card again just before it is deleted and
//       must hash to the content the comparison proved.
// A clip known only by name, size and time from the clip ledger is never
// proof. Everything else stays on the card, each file with its reason.
//
// Every folder is keyed by its path relative to the card root ("DCIM",
// "PRIVATE/M4ROOT/DCIM"), never by its last name. Links are never followed:
// a link is kept like any other entry that is not a proven regular file.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrow {

class CardSession;
class TreeWatch;

class CardWipe {
public:
    // A card file's stamp: its size and modification time (nanoseconds since
    // 1970), which a writer can set back, and its change time, device and
    // inode, which it cannot: any write, and setting the modification time
    // back, moves the change time; a file put in another's place has
    // another inode. The inode is 0 on a file system that numbers its files
    // anew each time it reads them (FAT, exFAT, FUSE).
    struct Stamp {
        std::uint64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };

    // An entry left on the card: its path relative to the card root, and why.
    struct Kept {
        std::string path;
        std::string reason;
        bool operator==(const Kept&) const = default;
    };

    // What one wipe did.
    struct Tally {
        int deleted = 0;          // files deleted
        std::vector<Kept> kept;   // entries kept, in path order
        bool folderGone = false;  // the card folder itself was removed (or was gone)
    };

    // Asked before every single deletion; true stops the wipe.
    using StopRequested = std::function<bool()>;

    // Without `watchChanges` no folder is watched, as on a system that
    // cannot watch one: every file is read again just before it goes.
    explicit CardWipe(std::filesystem::path cardRoot, bool watchChanges = true);

    // The key of a card folder: its path relative to the card root, parts
    // joined by "/"; the folder's own path when it does not lie below the
    // root.
    static std::string key(const std::filesystem::path& cardRoot, const std::filesystem::path& folder);
    std::string key(const std::filesystem::path& folder) const { return key(root_, folder); }

    // (a) Notes the stamp of every regular file of the card folder now, just
    // before its content is compared. Replaces what
    // was noted for the folder before, and forgets its comparison and check.
    void noteCopied(const std::filesystem::path& folder);
    // (b) The comparison with the staged copy found no difference; the files
    // in `leftOut` (relative to the folder) were not part of the copy.
    void noteCompared(const std::filesystem::path& folder, const std::set<std::string>& leftOut);
    // (c) These files (relative to the folder) of the staged copy were
    // checked at the destination in this run.
    void noteAtDestination(const std::filesystem::path& folder, const std::set<std::string>& files);
    // (b) and (c) at once: these files of the card folder itself were
    // checked against the destination in this run.
    void noteCardChecked(const std::filesystem::path& folder, const std::set<std::string>& files);

    // (d) The SHA-256 of each card file's bytes (relative to the folder) as
    // the comparison proved its staged copy to hold them, before anything
    // was written into that copy. From now on a file of the folder goes only
    // when it is unchanged since its first read (or, unwatched, its bytes on
    // the card hash to this); a file without an entry stays. Forgotten with
    // the rest when its files are noted as copied.
    void noteContent(const std::filesystem::path& folder, std::map<std::string, std::string> sha256);

    // The pilot chose to delete this card file (a derivative clip, left out
    // of the upload): it goes once it is unchanged since it was copied,
    // without being at the destination.
    void noteChosen(const std::filesystem::path& folder, const std::filesystem::path& file);

    // The files of the card folder left out of the copy as clips already
    // uploaded: where each first went up from (`firstSeen`, "card/date" as
    // the clip ledger has it; `card` is this card's name), those proven at
    // the destination in this run by a proof ledger's record of their bytes
    // (of whatever card), with the SHA-256 of the card bytes recorded, and
    // those whose bytes are `recorded` as uploaded but were not proven held
    // at the destination now. A proven one goes like a copied file once its
    // bytes on the card, read again before it is deleted, still hash to
    // that; the others stay. Noted after the files were noted as copied.
    void noteDuplicates(const std::filesystem::path& folder, const std::string& card,
                        const std::map<std::string, std::string>& firstSeen,
                        const std::map<std::string, std::string>& proven,
                        const std::set<std::string>& recorded = {});

    // The files of the card folder left out of the copy as clips already
    // uploaded and not proven in this run, each with why (naming the card
    // it went up from when known), whether or not the card is wiped. In path
    // order.
    std::vector<Kept> leftOut(const std::filesystem::path& folder) const;

    // Whether the card folder's copy was compared with it, as noted since
    // its files were last noted as copied.
    bool wasCompared(const std::filesystem::path& folder) const;

    // The run is done with the card: its folders are no longer watched (a
    // deletion after this reads the file first).
    void stopWatching();

    // Why a card file (path relative to the folder) may not be deleted now,
    // or the empty text when it may.
    std::string reasonToKeep(const std::filesystem::path& folder, const std::string& relative) const;

    // Deletes every proven file of the card folder, then the folders left
    // empty, the card folder included. Nothing is deleted once `stop` says so.
    [[nodiscard]] Tally wipeFolder(const std::filesystem::path& folder, const StopRequested& stop) const;
    // Deletes one proven file of the card folder.
    [[nodiscard]] Tally wipeFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                                 const StopRequested& stop) const;

    // Wipes each card folder in order and logs what happened to it: "✓
    // Deleted X/ from card" (quietly, into the ".log" only, when `quiet`),
    // "X/ already gone", or the files kept and why. Returns every kept entry.
    std::vector<Kept> wipeFolders(CardSession& session, const std::vector<std::filesystem::path>& folders,
                                  const StopRequested& stop, bool quiet) const;
    // Wipes each chosen card file (a derivative clip) in order and logs what
    // happened to it: "✓ Deleted derivative clip: X", "X already gone", or
    // the file kept and why. A file in none of the card `folders` is kept.
    // Returns every kept entry.
    std::vector<Kept> wipeFiles(CardSession& session, const std::vector<std::filesystem::path>& folders,
                                const std::vector<std::filesystem::path>& files, const StopRequested& stop) const;

    // The card folder of a card file: the first of `folders` it lies in.
    static std::optional<std::filesystem::path> folderOf(const std::filesystem::path& file,
                                                         const std::vector<std::filesystem::path>& folders);

    // Logs the kept entries, one line each (the first 25, then how many
    // more), and records them all in the JSON-lines log as "wipe_kept".
    static void report(CardSession& session, const std::string& folderKey, const std::vector<Kept>& kept);
    // "3 changed since they were copied, 1 not checked at the destination".
    static std::string summary(const std::vector<Kept>& kept);
    // "a, b, c" for up to `shown` names, then " and N more".
    static std::string describe(const std::vector<std::string>& names, std::size_t shown = 10);

private:
    struct Folder {
        std::map<std::string, Stamp> copied;
        bool inodes = true;  // the folder's file system keeps its inode numbers
        bool compared = false;
        std::set<std::string> leftOut;
        std::set<std::string> atDestination;
        std::set<std::string> chosen;
        bool cardCheck = false;  // the card folder was checked against the destination
        std::set<std::string> cardChecked;
        std::optional<std::map<std::string, std::string>> content;  // (d), once noted
        std::shared_ptr<TreeWatch> watch;  // (d), from the stamps' noting on
        std::map<std::string, std::string> duplicateFrom;      // left out: why each stays, by where it went up from
        std::map<std::string, std::string> provenDuplicates;   // left out but proven: the card bytes' SHA-256
    };

    // Why a clip left out of the copy stays, or the empty text once proven.
    static std::string duplicateReason(const Folder& folder, const std::string& relative);

    std::string reasonLocked(const Folder* folder, const std::string& relative, const Stamp* now, bool regular,
                             bool link) const;
    // (d) for a file that passed (a) to (c): why its bytes on the card keep
    // it, or the empty text.
    static std::string contentReason(const Folder* folder, const std::filesystem::path& path,
                                     const std::string& relative);

    const std::filesystem::path root_;
    const bool watchChanges_;
    mutable std::mutex lock_;
    std::map<std::string, Folder> folders_;
};

}  // namespace ferrow
