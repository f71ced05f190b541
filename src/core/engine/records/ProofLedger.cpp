/*
 * Stores, for each file of a card's folder, the two checksums and the place that prove its upload,
 * and marks folders whose wipe has begun. Both kinds of entry share one file and one key scheme: a
 * proof sits under the file's key, a wipe mark under the same key with an empty file name. The
 * value's prefix tells them apart when read back. As with the folder ledger, queries load the file
 * anew, and edits go through LedgerStorage::update under its lock.
 */
#include "engine/records/ProofLedger.hpp"

#include <algorithm>

namespace ferrow {

namespace {

constexpr std::string_view kSHA = "sha256:";
constexpr std::string_view kMD5 = "md5:";
// Written by wipeBegins() and tested as a prefix by both wipe queries, so a changed text would
// hide marks already on disk.
constexpr std::string_view kWiping = "wiping since ";

// Accepts lower-case digits only: "ab" passes for length 2, "AB" does not.
bool isHex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// The place goes last because it is the one part that may contain spaces; decode() splits at the
// first two spaces and relies on this order.
std::string ProofLedger::Proof::encoded() const {
    std::string out(kSHA);
    out += cardSHA256;
    out += ' ';
    out += kMD5;
    out += uploadedMD5;
    out += ' ';
    out += at;
    return out;
}

std::optional<ProofLedger::Proof> ProofLedger::Proof::decode(std::string_view text) {
    // The path comes last and may hold spaces of its own.
    const auto first = text.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view sha = text.substr(0, first);
    // For "sha256:X md5:Y /vol/my card/a.mov" this is "md5:Y", and everything after the second
    // space, "/vol/my card/a.mov", becomes the place.
    const std::string_view md5 = text.substr(first + 1, second - first - 1);
    const std::string_view at = text.substr(second + 1);
    if (sha.substr(0, kSHA.size()) != kSHA || md5.substr(0, kMD5.size()) != kMD5 || at.empty()) return std::nullopt;
    Proof proof{std::string(sha.substr(kSHA.size())), std::string(md5.substr(kMD5.size())), std::string(at)};
    // Checksums of the wrong length or alphabet void the whole entry, so a damaged proof reads as
    // no proof.
    if (!isHex(proof.cardSHA256, 64) || !isHex(proof.uploadedMD5, 32)) return std::nullopt;
    return proof;
}

// Compares whole path components. With the place "/x/DCIM/a.mov", "DCIM/a.mov" matches, but
// "CIM/a.mov" does not, as the character before it is "D" and not "/". An empty path matches
// nothing.
bool ProofLedger::Proof::placeEndsIn(std::string_view path) const {
    if (path.empty() || at.size() < path.size()) return false;
    if (std::string_view(at).substr(at.size() - path.size()) != path) return false;
    return at.size() == path.size() || at[at.size() - path.size() - 1] == '/';
}

ProofLedger::ProofLedger(std::filesystem::path path, std::optional<std::string> destination)
    : path(std::move(path)), destination(std::move(destination)) {
    // An empty destination becomes none, so that keys carry no bare "@d:" and the scope tests
    // below treat the ledger as unscoped.
    if (this->destination && this->destination->empty()) this->destination.reset();
}

// Card "A", folder "DCIM", file "a.mov" and destination "nas" give "A/DCIM/a.mov@d:nas".
std::string ProofLedger::fileKey(std::string_view card, std::string_view dcim, std::string_view file) const {
    std::string k(card);
    k += '/';
    k += dcim;
    k += '/';
    k += file;
    if (destination) {
        k += LedgerStorage::kScopeTag;
        k += *destination;
    }
    return k;
}

std::string ProofLedger::wipeKey(std::string_view card, std::string_view dcim) const {
    // A file's path never ends in "/".
    return fileKey(card, dcim, "");
}

// The result holds just the files with a readable proof; a caller finds the unproven ones by their
// absence.
std::map<std::string, ProofLedger::Proof> ProofLedger::proofs(std::string_view card, std::string_view dcim,
                                                              const std::vector<std::string>& files) const {
    std::map<std::string, Proof> found;
    if (files.empty()) return found;
    const OrderedStringMap map = LedgerStorage::load(path);
    for (const std::string& file : files) {
        // An empty name would build the folder's wipe key instead of a file's key.
        if (file.empty()) continue;
        if (const std::string* value = map.find(fileKey(card, dcim, file)))
            if (auto proof = Proof::decode(*value)) found.emplace(file, std::move(*proof));
    }
    return found;
}

std::vector<ProofLedger::Proof> ProofLedger::everyProof() const {
    std::vector<Proof> found;
    const OrderedStringMap map = LedgerStorage::load(path);
    const std::string suffix = destination ? std::string(LedgerStorage::kScopeTag) + *destination : std::string();
    for (const std::string& key : map.keys()) {
        // Only this destination's records: scoped ones end in its tag, and
        // an unscoped ledger reads no scoped record.
        if (destination) {
            // The size test comes first, as key.size() - suffix.size() would wrap for a shorter
            // key.
            if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
        } else if (key.find(LedgerStorage::kScopeTag) != std::string::npos) {
            continue;
        }
        // A wipe under way is no proof: its note does not decode as one.
        if (const std::string* value = map.find(key))
            if (std::optional<Proof> proof = Proof::decode(*value)) found.push_back(std::move(*proof));
    }
    return found;
}

bool ProofLedger::record(std::string_view card, std::string_view dcim, const std::map<std::string, Proof>& proofs,
                         const LedgerStorage::Note& note) const {
    // std::cref passes the caller's map without copying it; the reference is used only during this
    // call.
    return record(card, {FolderProofs{std::string(dcim), std::cref(proofs)}}, note);
}

bool ProofLedger::record(std::string_view card, const std::vector<FolderProofs>& folders,
                         const LedgerStorage::Note& note) const {
    // A list whose folders are all empty counts as nothing to record, and the file is not touched.
    const bool any =
        std::any_of(folders.begin(), folders.end(), [](const FolderProofs& f) { return !f.second.get().empty(); });
    if (!any) return true;
    return LedgerStorage::update(
        path,
        [&](OrderedStringMap& map) {
            // All folders go into one rewrite, so a failure records none of them instead of some.
            for (const auto& [dcim, proofs] : folders)
                for (const auto& [file, proof] : proofs.get()) map.set(fileKey(card, dcim, file), proof.encoded());
            return true;
        },
        note);
}

bool ProofLedger::wipeBegins(std::string_view card, std::string_view dcim, std::string_view date) const {
    const std::string k = wipeKey(card, dcim);
    return LedgerStorage::update(path, [&](OrderedStringMap& map) {
        // Beginning again on a marked folder replaces the date and leaves a single mark.
        map.set(k, std::string(kWiping) + std::string(date));
        return true;
    });
}

bool ProofLedger::wipeEnded(std::string_view card, std::string_view dcim) const {
    const std::string k = wipeKey(card, dcim);
    return LedgerStorage::update(path, [&](OrderedStringMap& map) {
        // Declining the change makes update() return true without a rewrite, so ending a wipe that
        // was never marked succeeds.
        if (!map.contains(k)) return false;
        map.remove(k);
        return true;
    });
}

bool ProofLedger::wipeUnderWay(std::string_view card, std::string_view dcim) const {
    const OrderedStringMap map = LedgerStorage::load(path);
    const std::string* value = map.find(wipeKey(card, dcim));
    // rfind with position 0 tests the start of the value only and does not scan the rest.
    return value && value->rfind(kWiping, 0) == 0;
}

std::vector<std::string> ProofLedger::wipesUnderWay(std::string_view card) const {
    std::vector<std::string> folders;
    const OrderedStringMap map = LedgerStorage::load(path);
    const std::string prefix = std::string(card) + "/";
    const std::string suffix = destination ? std::string(LedgerStorage::kScopeTag) + *destination : std::string();
    for (const std::string& key : map.keys()) {
        // The 2 stand for the shortest folder part, one character and its "/". This also keeps
        // prefix and suffix from overlapping and makes folder.back() below valid.
        if (key.size() < prefix.size() + suffix.size() + 2 || key.compare(0, prefix.size(), prefix) != 0 ||
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // For card "A" and destination "nas", "A/DCIM/@d:nas" has 13 characters; less 2 for "A/"
        // and 6 for "@d:nas", the 5 of "DCIM/" remain.
        const std::string folder = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
        // A wipe key's folder part ends in "/", a file's does not. Unscoped, the suffix is empty
        // and matches every key, so scoped keys must be dropped by their tag; one whose
        // destination ends in "/" would otherwise pass.
        if (folder.back() != '/' || (!destination && folder.find(LedgerStorage::kScopeTag) != std::string::npos))
            continue;
        const std::string* value = map.find(key);
        if (value && value->rfind(kWiping, 0) == 0) folders.push_back(folder.substr(0, folder.size() - 1));
    }
    return folders;
}

}  // namespace ferrow
