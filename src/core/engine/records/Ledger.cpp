/*
 * Answers which folders of a card were uploaded, by turning card and folder names into keys of one
 * string map kept on disk. No map is held between calls: a query loads the file afresh, while an
 * edit is a callback that LedgerStorage::update runs between its locked read and its rewrite.
 * Lookups and edits share key(), so the destination fixed at construction decides which entries
 * they reach; cardNames() reads across destinations.
 */
#include "engine/records/Ledger.hpp"

#include <unordered_set>

namespace ferrow {

Ledger::Ledger(std::filesystem::path path, std::optional<std::string> destination)
    : path(std::move(path)), destination(std::move(destination)) {
    // The parameters share the members' names and have been moved from by now, so `this->` is
    // needed to test the stored value.
    if (this->destination && this->destination->empty()) this->destination.reset();
}

// Card "A001", folder "DCIM" and destination "nas" give "A001/DCIM@d:nas"; without a destination
// the key stops at "A001/DCIM".
std::string Ledger::key(std::string_view card, std::string_view dcim) const {
    std::string k;
    k.reserve(card.size() + dcim.size() + 20);
    k += card;
    k += '/';
    k += dcim;
    if (destination) {
        k += tag;
        k += *destination;
    }
    return k;
}

bool Ledger::isUploaded(std::string_view card, std::string_view dcim, std::string_view fingerprint) const {
    const OrderedStringMap map = LedgerStorage::load(path);
    const std::string* stored = map.find(key(card, dcim));
    return stored && *stored == fingerprint;
}

bool Ledger::record(std::string_view card, std::string_view dcim, std::string_view fingerprint,
                    const LedgerStorage::Note& note) const {
    return record(card, {Folder{std::string(dcim), std::string(fingerprint)}}, note);
}

bool Ledger::record(std::string_view card, const std::vector<Folder>& folders, const LedgerStorage::Note& note) const {
    // Leaves before update(), which would otherwise rewrite the file though nothing changed.
    if (folders.empty()) return true;
    return LedgerStorage::update(
        path,
        [&](OrderedStringMap& map) {
            for (const Folder& f : folders) map.set(key(card, f.dcim), f.fingerprint);
            return true;
        },
        note);
}

bool Ledger::forget(std::string_view card, std::string_view dcim) const {
    const std::string k = key(card, dcim);
    // The callback reports a change even when the key was absent, so the file is rewritten either
    // way.
    return LedgerStorage::update(path, [&](OrderedStringMap& map) {
        map.remove(k);
        return true;
    });
}

std::vector<std::string> Ledger::cardNames() const {
    const OrderedStringMap map = LedgerStorage::load(path);
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& k : map.keys()) {
        // card/DCIM, or card/PRIVATE/M4ROOT/DCIM for a folder deeper on the
        // card: a key with more than one "/" names either card, and both
        // names count as taken.
        const std::string_view unscoped = std::string_view(k).substr(0, k.find(tag));
        // The scope is already cut off, so a "/" inside a destination is not taken for a path
        // separator.
        const auto last = unscoped.rfind('/');
        if (last == std::string_view::npos) continue;
        // "A/PRIVATE/M4ROOT/DCIM" yields "A/PRIVATE/M4ROOT", then "A"; for "A/DCIM" both slashes
        // are the same one and `seen` drops the repeat.
        for (const auto slash : {last, unscoped.find('/')}) {
            std::string name(unscoped.substr(0, slash));
            if (seen.insert(name).second) names.push_back(std::move(name));
        }
    }
    return names;
}

int Ledger::adoptLegacy(std::string_view into) const { return LedgerStorage::adoptLegacy(path, into); }

}  // namespace ferrow
