#pragma once
// The transfer ledger, "transfer-ledger.json": which DCIM folders of which
// cards have been uploaded to which destination, by the fingerprint of the
// folder's contents. Keys are card + "/" + the DCIM folder's path below the
// card root ("DCIM", "PRIVATE/M4ROOT/DCIM"), followed by
// "@d:" and the destination identifier when the ledger is scoped; values are
// the folder fingerprints.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/LedgerStorage.hpp"

namespace ferrow {

struct Ledger {
    static constexpr std::string_view tag = LedgerStorage::kScopeTag;

    std::filesystem::path path;
    std::optional<std::string> destination;  // none: unscoped

    // An empty destination means unscoped.
    explicit Ledger(std::filesystem::path path, std::optional<std::string> destination = std::nullopt);

    // The key of one DCIM folder of a card in this ledger.
    std::string key(std::string_view card, std::string_view dcim) const;

    // True when the folder is recorded with exactly this fingerprint.
    bool isUploaded(std::string_view card, std::string_view dcim, std::string_view fingerprint) const;

    // Records (or re-records with a new fingerprint, keeping the key's place)
    // the folder under the file's lock. False when the file was not written:
    // a rewrite failed, or the file could not be read or set aside and is
    // left as it is.
    // `note` hears what happened to the file besides (see LedgerStorage::update).
    [[nodiscard]] bool record(std::string_view card, std::string_view dcim, std::string_view fingerprint,
                              const LedgerStorage::Note& note = {}) const;

    // One DCIM folder of a card and its fingerprint.
    struct Folder {
        std::string dcim;
        std::string fingerprint;
    };
    // Records every folder of the list in one rewrite of the file, as
    // record() for each in turn would leave it. An empty list does nothing.
    [[nodiscard]] bool record(std::string_view card, const std::vector<Folder>& folders,
                              const LedgerStorage::Note& note = {}) const;

    // Removes the folder's entry under the file's lock (an entry the
    // destination no longer bears out). True when the file holds no entry
    // for it afterwards.
    [[nodiscard]] bool forget(std::string_view card, std::string_view dcim) const;

    // The card names in the ledger's keys, each once, in file order.
    std::vector<std::string> cardNames() const;

    // Gives every unscoped key a copy scoped to the destination; returns the
    // number of copies made.
    int adoptLegacy(std::string_view into) const;

    friend bool operator==(const Ledger&, const Ledger&) = default;
};

}  // namespace ferrow
