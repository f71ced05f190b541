#pragma once
// PASS 3 of one DCIM folder that passes 1 and 2 left verified in its staging
// folder: upload it to the run's destination and prove it there, then finish
// the folder on this machine — keep the verified copy when local copies are
// on, record the folder in both ledgers and remove the staged copy.
//
// One Pass3 serves one card run. The files checked at the destination are
// noted in the session's CardWipe, the only way anything leaves the card.
// Every ledger write is checked: when one fails, or the run's log could not
// be written, the staged copy is kept.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/FileLedger.hpp"
#include "engine/records/ProofLedger.hpp"
#include "engine/upload/CatalogFiling.hpp"
#include "engine/upload/ReadyFolder.hpp"

namespace ferrow {

class CardSession;
class EarlyUpload;
class StagedHashes;

class Pass3 {
public:
    // What the upload starts from besides the session.
    struct Context {
        std::string missionTitle;  // the pilot's mission: names the kept copy's folder
    };
    explicit Pass3(std::shared_ptr<CardSession> session, Context context = {});

    // src: the DCIM folder on the card (its name keys both ledgers); dest:
    // its destination path for the session's role (ends in "/"); staging:
    // its staging folder; localDCIM: the staged copy; fingerprint: the
    // folder's DCIM fingerprint. True when the folder was uploaded and the
    // upload verified.
    // `dateFolder` and `bytesToUpload`: what the survey of the destination
    // chose (the run's date and every staged byte by default). `found`: what
    // the copy stage learned of the folder (its card files, skipped
    // duplicates, lanes, identities and clips); without it the staged copy
    // goes up whole to the session's lane.
    bool transferPass3(const std::filesystem::path& src, const std::string& dest, const std::filesystem::path& staging,
                       const std::filesystem::path& localDCIM, const std::string& fingerprint,
                       const std::string& dateFolder = "", std::optional<std::uint64_t> bytesToUpload = std::nullopt,
                       const FolderFindings& found = {});
    bool transferPass3(const ReadyFolder& folder) {
        return transferPass3(folder.src, folder.dest, folder.staging, folder.localDCIM, folder.fp, folder.dateFolder,
                             folder.bytesToUpload, *folder.found);
    }

    // The local-copy repository as the preferences say now, so that
    // switching local copies off during a run is honoured.
    std::optional<std::filesystem::path> liveLocalRepo();
    // The cache drive as the pilot named it when `repo` is the storage area
    // and that is not on its drive now (unmounted, or another drive in its
    // place); none otherwise.
    std::optional<std::string> cacheDriveGone(const std::filesystem::path& repo) const;

    // True once a folder's kept copy could not be made: then nothing is
    // deleted from the card.
    bool localCopyFailed() const { return localCopyFailed_; }
    // The card files (paths below the card root) that went up but were not
    // proven to hold the card's footage at the destination, each with why;
    // they stay on the card.
    const std::vector<std::pair<std::string, std::string>>& footageNotProven() const { return footageNotProven_; }
    // What the folders that went up in the catalog layout filed.
    const CatalogFiling& filed() const { return filed_; }

    // When set, transferPass3 neither records the folders it uploaded nor
    // removes their staged copies: the card run calls finish() once the
    // whole run went up without failures, or keepStaged() when it did not.
    bool deferCleanup = false;
    // The lanes sent while the card was read a second time: a lane sent
    // there with the same files is only checked.
    EarlyUpload* early = nullptr;
    // Records every folder whose pass 3 finished in both ledgers and notes
    // its staged copy for removeStaging(), unless `keepStagedCopies` (a
    // marker could not be written) or a log write failed; then the copies
    // stay and a "fail" line says so. Nothing is recorded or noted when a
    // local destination is no longer on the file system it was on at the
    // preflight: false then.
    [[nodiscard]] bool finish(bool keepStagedCopies);
    // Removes the staged copies of the folders finish() recorded: the card
    // run tells its verdict first, then cleans up. A log write that failed
    // meanwhile keeps them, and a "fail" line says so.
    void removeStaging();
    // Writes the ledgers of every folder whose pass 3 finished without
    // telling anything: finish() then tells what became of them, as if it
    // had written them itself. A card run calls it on a thread of its own
    // while its done markers go up (it touches nothing the markers do);
    // nothing is written when a local destination has left its drive.
    void recordAhead();
    // The run failed: nothing is recorded, every staged copy stays.
    void keepStaged();

    // The first `count` user-perceived characters of a text.
    static std::string firstCharacters(std::string_view text, std::size_t count);

private:
    // The kept copy; false when keeping it failed. `found` tells the card's
    // files among the copy's.
    [[nodiscard]] bool keepCopy(const std::filesystem::path& localDCIM, const FolderFindings& found);
    // Removes the staged copy, its marker and its staging folder when empty.
    void cleanStaging(const std::filesystem::path& staging, const std::filesystem::path& localDCIM,
                      const std::string& dcimName);

    struct Finished {
        std::filesystem::path staging;
        std::filesystem::path localDCIM;
        std::string dcimName;
        std::string key;          // the folder's path below the card root
        std::string fingerprint;  // the folder's DCIM fingerprint
        std::vector<ClipRef> clips;  // its clips uploaded and checked in this run
        // What its card files became at the destination, by content.
        std::map<std::string, ProofLedger::Proof> proofs{};
    };
    // What the proven card files of a staged folder became at the
    // destination (`placed`: where each went), by content; empty without a
    // proof ledger. `hashes`: the staged files hashed beside the upload.
    std::map<std::string, ProofLedger::Proof> proofsOf(const std::filesystem::path& localDCIM,
                                                       const FolderFindings& found, const std::set<std::string>& proven,
                                                       const std::map<std::string, std::string>& placed,
                                                       StagedHashes* hashes = nullptr);
    // The proven card files of a staged folder whose upload does not carry
    // the card's footage to the destination, each with why: a file no stamp
    // rewrote must be there with the MD5 its proof took of the card's bytes
    // (`checkedMD5`: what the check compared; else the destination is asked
    // at `placed`); a file a stamp rewrote must be there with the MD5 the
    // stamped copy was read with right after the stamp, while the staged
    // file is still the one the stamp left and its media is the media
    // proven of the card.
    std::vector<std::pair<std::string, std::string>> footageBreaks(const std::filesystem::path& localDCIM,
                                                                   const FolderFindings& found,
                                                                   const std::set<std::string>& proven,
                                                                   const std::map<std::string, std::string>& placed,
                                                                   const std::map<std::string, std::string>& checkedMD5);
    // Starts hashing the staged files of the folder that were written since
    // their proof and whose upload no other read tells (a stamped file is
    // told by the read its stamp was taken with), for what went up of them;
    // none without such a file.
    std::unique_ptr<StagedHashes> hashBesideUpload(const std::filesystem::path& localDCIM,
                                                   const FolderFindings& found);
    // The ledgers for one folder; false (with a "fail" line) when one was
    // not written.
    [[nodiscard]] bool record(const Finished& finished);

    // How each ledger's rewrite went, and its news (a file set aside or
    // refused), not yet told.
    struct LedgerWrite {
        bool ok = true;
        std::vector<std::string> notes;
    };
    struct Recording {
        std::optional<std::string> moved;  // the local destination left its drive: nothing written
        LedgerWrite folders, clips, proofs;
    };
    // The ledgers for several folders, each ledger written once.
    [[nodiscard]] Recording writeLedgers(const std::vector<const Finished*>& folders);
    // Tells a recording as recording the folders one by one would; whether
    // each folder was recorded, in list order.
    [[nodiscard]] std::vector<bool> tell(const std::vector<const Finished*>& folders, Recording& recording);

    std::shared_ptr<CardSession> session_;
    const Context context_;
    std::vector<Finished> finished_;
    // The staged copies of the folders finish() recorded, left for
    // removeStaging().
    struct RecordedCopy {
        std::filesystem::path staging;
        std::filesystem::path localDCIM;
        std::string dcimName;
    };
    std::vector<RecordedCopy> recordedCopies_;
    // The ledgers of finished_ written by recordAhead(), told by finish().
    std::optional<Recording> ahead_;
    // The run's kept-copy folder in each area it kept a copy in.
    std::map<std::filesystem::path, std::filesystem::path> keptFolders_;
    // The card's files kept so far in each of them.
    std::map<std::filesystem::path, int> keptFiles_;
    bool localCopyFailed_ = false;
    std::vector<std::pair<std::string, std::string>> footageNotProven_;
    CatalogFiling filed_;
};

}  // namespace ferrow
