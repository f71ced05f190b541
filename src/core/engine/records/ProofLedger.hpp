#pragma once
// The proof ledger, "transfer-proofs.json": what each card file became at
// the destination. A card file is recorded once its bytes were proven into
// the staged copy and the staged copy (stamped, so no longer the card's
// bytes) was proven at the destination: the card bytes' SHA-256, the MD5 of
// the file that went up and where it went, relative to the destination's
// root. A later run counts the card file as uploaded only when its bytes
// still hash to the first and the destination still holds the second there.
//
// The ledger also notes a wipe that has begun on a card folder, until it
// ends: a run that dies while deleting leaves the note, and the next run
// finishes that wipe, proven file by file as before.
//
// Same layout, reader and file rules as the transfer ledgers (a flat object
// of strings, see LedgerStorage). Keys: card + "/" + the file's path below
// the card root, or card + "/" + the folder's path below the root + "/" for
// a wipe under way; each followed by "@d:" and the destination identifier
// when the ledger is scoped. Values: "sha256:<hex> md5:<hex> <path>" for a
// file, "wiping since <date>" for a wipe.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/records/LedgerStorage.hpp"

namespace ferrow {

struct ProofLedger {
    // What one card file became at the destination.
    struct Proof {
        std::string cardSHA256;   // the card's bytes
        std::string uploadedMD5;  // the file that went up
        std::string at;           // its path below the destination's root

        // "sha256:<hex> md5:<hex> <path>"; decode() gives none for any
        // other text.
        std::string encoded() const;
        static std::optional<Proof> decode(std::string_view text);

        // Whether the place ends in `path` ("DCIM/100MEDIA/DJI_0001.JPG"),
        // whole parts only: where the layout keeps the card's names, a
        // record naming another place is not the record of that file.
        bool placeEndsIn(std::string_view path) const;

        friend bool operator==(const Proof&, const Proof&) = default;
    };

    std::filesystem::path path;
    std::optional<std::string> destination;  // none: unscoped

    // An empty destination means unscoped.
    explicit ProofLedger(std::filesystem::path path, std::optional<std::string> destination = std::nullopt);

    // The recorded proofs of the files (relative to the card folder `dcim`,
    // itself relative to the card root) that have one.
    std::map<std::string, Proof> proofs(std::string_view card, std::string_view dcim,
                                        const std::vector<std::string>& files) const;

    // Every recorded proof of a file, of any card, for this destination
    // only, in file order: the same footage found again on another card, or
    // in another folder, is known by its bytes whatever card first went up
    // with it.
    std::vector<Proof> everyProof() const;

    // Records the proofs of files of one card folder, each replacing what
    // was recorded for its file. False when the file was not written (see
    // Ledger::record); an empty map does nothing.
    [[nodiscard]] bool record(std::string_view card, std::string_view dcim, const std::map<std::string, Proof>& proofs,
                              const LedgerStorage::Note& note = {}) const;
    // The proofs of several card folders of one card (`dcim` first) in one
    // rewrite of the file, as record() for each in turn would leave it. The
    // proofs are the caller's, not copied (a card of many files has many).
    using FolderProofs = std::pair<std::string, std::reference_wrapper<const std::map<std::string, Proof>>>;
    [[nodiscard]] bool record(std::string_view card, const std::vector<FolderProofs>& folders,
                              const LedgerStorage::Note& note = {}) const;

    // A wipe of the card folder begins (`date`: the run's), or has ended
    // however it went. False when the file was not written.
    [[nodiscard]] bool wipeBegins(std::string_view card, std::string_view dcim, std::string_view date) const;
    [[nodiscard]] bool wipeEnded(std::string_view card, std::string_view dcim) const;
    // A wipe of the card folder began and never ended.
    bool wipeUnderWay(std::string_view card, std::string_view dcim) const;
    // The card folders of the card with a wipe that began and never ended,
    // in file order.
    std::vector<std::string> wipesUnderWay(std::string_view card) const;

    friend bool operator==(const ProofLedger&, const ProofLedger&) = default;

private:
    std::string fileKey(std::string_view card, std::string_view dcim, std::string_view file) const;
    std::string wipeKey(std::string_view card, std::string_view dcim) const;
};

}  // namespace ferrow
