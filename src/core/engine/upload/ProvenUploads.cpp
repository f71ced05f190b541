/*
 * Works in two halves: the card's side is settled first by hashing local bytes against ledger
 * records, and the places that survive go to md5sAt in one listing of the destination.
 * provenContent starts from the records of this card and folder, while proveByContent indexes the
 * records of every card by hash, so a clip can match one that went up from elsewhere. Both give an
 * empty result, not a partial one, when they see a stop. proveDuplicates passes the second route's
 * outcome to the session's wipe and the logs, and WipeUnderWay brackets a deletion with notes in
 * the ledger.
 */
#include "engine/upload/ProvenUploads.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "destinations/RcloneNames.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/CardReread.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/CardWipe.hpp"
#include "engine/records/ProofLedger.hpp"
#include "destinations/UploadDestination.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/PathText.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow::ProvenUploads {

namespace {

namespace fs = std::filesystem;

constexpr double kListTimeout = 86400;

// Accepts exactly 32 lower-case hex digits. Upper-case digits are refused, so text in that form is
// not taken for a digest.
bool isMD5(std::string_view text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// Runs the full proof and drops the hashes, so a file is in this set exactly when provenContent
// has an entry for it.
std::set<std::string> check(CardSession& session, const fs::path& dcim, const std::vector<std::string>& files,
                            bool* reached, const std::function<bool()>& stop) {
    std::set<std::string> proven;
    for (auto& [file, sha256] : provenContent(session, dcim, files, reached, stop)) proven.insert(file);
    return proven;
}

// The tests run from cheap to costly: the ledger lookup, then a read of each recorded file on the
// card, then one question to the destination. Each early return spares the steps after it, and
// leaves `reached` true because the destination was not asked and so did not fail to answer.
std::map<std::string, std::string> provenContent(CardSession& session, const fs::path& dcim,
                                                 const std::vector<std::string>& files, bool* reached,
                                                 const std::function<bool()>& stop) {
    std::map<std::string, std::string> proven;
    if (reached) *reached = true;
    const auto& ledger = session.settings().proofLedger;
    const auto& target = session.settings().rclone;
    if (!ledger || !target) return proven;
    // Keyed by file name relative to the folder. The map must outlive `byPlace`, which holds
    // pointers to its entries.
    const std::map<std::string, ProofLedger::Proof> proofs =
        ledger->proofs(session.card(), session.wipe().key(dcim), files);
    if (proofs.empty()) return proven;

    // The receiving layout keeps the card's names below the DCIM folder's:
    // a record whose place is not the file's own is not trusted for it.
    const bool namesKept = session.settings().layout == DestinationLayout::receiving;
    const std::string dcimName = PathText::lastComponent(dcim.native());

    // The card's half: its bytes as they are now, read from the card itself
    // (what the system still holds of an earlier read proves nothing).
    std::multimap<std::string, const std::pair<const std::string, ProofLedger::Proof>*> byPlace;
    for (const auto& entry : proofs) {
        if (stop && stop()) return {};
        // For a folder /card/DCIM and the file 100/A.MP4, the recorded place has to end in
        // DCIM/100/A.MP4. Testing this before the read saves hashing a file whose record would be
        // refused anyway.
        if (namesKept && !entry.second.placeEndsIn(dcimName + "/" + entry.first)) continue;
        const std::optional<std::string> now = CardReread::readNow(dcim, entry.first, stop);
        // A file that cannot be read, or whose bytes have changed since the record, drops out here
        // and is not asked about. Two files may share one place, hence the multimap.
        if (now && *now == entry.second.cardSHA256) byPlace.emplace(entry.second.at, &entry);
    }
    if (byPlace.empty()) return proven;

    // The destination's half: what it holds at each place now.
    std::set<std::string> places;
    // The set asks once for a place that several files share.
    for (const auto& [place, entry] : byPlace) places.insert(place);
    const std::map<std::string, std::string> held = md5sAt(session, places, reached);
    // The stop may have come during the listing, so it is asked again before anything is called
    // proven.
    if (stop && stop()) return {};
    // The record ties two different digests together: the SHA-256 matched above is of the card's
    // bytes, and the MD5 compared here is of what was uploaded. A place missing from `held` proves
    // nothing.
    for (const auto& [place, entry] : byPlace)
        if (const auto md5 = held.find(place); md5 != held.end() && entry->second.uploadedMD5 == md5->second)
            proven.emplace(entry->first, entry->second.cardSHA256);
    return proven;
}

// Runs rclone's md5sum once over a written list of places and keeps the lines that answer it. An
// empty map with `reached` true means no MD5 was found for the places; the same map with `reached`
// false means the question itself failed, and callers report the two differently.
std::map<std::string, std::string> md5sAt(CardSession& session, const std::set<std::string>& places, bool* reached) {
    std::map<std::string, std::string> held;
    if (reached) *reached = true;
    const auto& target = session.settings().rclone;
    if (!target || places.empty()) return held;
    const RcloneNames::Destination names = UploadDestination::of(*target)->names();
    std::string list;
    // A place that has no listed form is left off the list, so it is missing from the result like
    // a file that is not there.
    for (const std::string& place : places)
        if (const auto entry = RcloneNames::listed(place, names)) list += *entry + "\n";
    // The scratch file is held in this scope until rclone has finished reading it.
    auto listFile = ScratchFile::create(list, ".files-from");
    if (!listFile) {
        if (reached) *reached = false;
        return held;
    }
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.handle = session.child();
    // The names as rclone prints them, byte for byte (a folder's names need
    // not be UTF-8).
    std::string printed;
    options.onStdout = [&printed](std::string_view chunk) { printed.append(chunk); };
    const ProcessResult result = ProcessRunner::run(
        target->binary, RcloneRunner::md5sumArgs(*target, target->path(""), listFile->path()), kListTimeout, options);
    // rclone says 3 for a root that does not exist: nothing is there.
    if (result.timedOut || (result.status != 0 && result.status != 3)) {
        if (reached) *reached = false;
        return held;
    }
    for (const auto& line : UnicodeText::splitLines(printed)) {
        const std::string_view text = line;
        // A usable line is 32 digits, two spaces and a name of at least one byte, which makes 35
        // the least length. The name therefore starts at offset 34; lines of another shape are
        // skipped.
        if (text.size() < 35 || text.substr(32, 2) != "  " || !isMD5(text.substr(0, 32))) continue;
        const std::string place = RcloneNames::unlisted(text.substr(34));
        // The printed name is turned back into a place before the lookup, so that it compares
        // equal to what the caller asked for. Names nobody asked for are ignored.
        if (places.count(place)) held.insert_or_assign(place, std::string(text.substr(0, 32)));
    }
    return held;
}

// Sorts files into `proven` and `recorded`; a file in neither was skipped by name, could not be
// read, or matched no usable record. `reached` keeps its default of true on each return before the
// listing.
DuplicateProof proveByContent(CardSession& session, const fs::path& dcim, const std::vector<std::string>& files,
                              const std::function<bool()>& stop) {
    DuplicateProof result;
    const auto& ledger = session.settings().proofLedger;
    if (!ledger || !session.settings().rclone || files.empty()) return result;

    // What went up, of every card, by the card bytes' SHA-256. The receiving
    // layout keeps the card's names, and a clip is found again by its name:
    // a record whose place ends in another name is not this clip's, and a
    // clip no record names is not read at all.
    const bool namesKept = session.settings().layout == DestinationLayout::receiving;
    // Must stay alive and unchanged to the end of the method, since `byContent` and `candidates`
    // point into it.
    const std::vector<ProofLedger::Proof> everyProof = ledger->everyProof();
    std::multimap<std::string, const ProofLedger::Proof*> byContent;
    std::set<std::string> placeNames;
    for (const ProofLedger::Proof& proof : everyProof) {
        // The same card bytes may be recorded more than once, at several places, and each record
        // is a chance to prove the clip.
        byContent.emplace(proof.cardSHA256, &proof);
        placeNames.insert(PathText::lastComponent(proof.at));
    }
    if (byContent.empty()) return result;

    // The card's half: each file's bytes, read from the card itself.
    std::map<std::string, std::vector<const ProofLedger::Proof*>> candidates;
    std::map<std::string, std::string> cardSHA256;
    std::set<std::string> places;
    for (const std::string& file : files) {
        if (stop && stop()) return {};
        const std::string name = PathText::lastComponent(file);
        // This cheap test asks whether any record at all has the clip's name, before the whole
        // file is read from the card.
        if (namesKept && !placeNames.count(name)) continue;
        const std::optional<std::string> sha256 = CardReread::readNow(dcim, file, stop);
        if (!sha256) continue;
        const auto [first, last] = byContent.equal_range(*sha256);
        for (auto it = first; it != last; ++it) {
            // The name test above was for any record; this one is for the record at hand. If the
            // same bytes are recorded at x/A.MP4 and x/B.MP4, the card file 100/A.MP4 keeps the
            // first as a candidate and drops the second.
            if (namesKept && !it->second->placeEndsIn(name)) continue;
            candidates[file].push_back(it->second);
            places.insert(it->second->at);
        }
        // Stored for each file that was read, so the `at` lookup below finds a hash for every
        // candidate.
        cardSHA256.emplace(file, *sha256);
    }
    if (stop && stop()) return {};
    if (candidates.empty()) return result;

    // The destination's half: what it holds at each place now.
    const std::map<std::string, std::string> held = md5sAt(session, places, &result.reached);
    if (stop && stop()) return {};
    for (const auto& [file, proofs] : candidates) {
        // One place that still holds its recorded upload is enough. With three records, two of
        // them gone from the destination, the clip is still proven by the third.
        const bool holds = std::any_of(proofs.begin(), proofs.end(), [&held](const ProofLedger::Proof* proof) {
            const auto md5 = held.find(proof->at);
            return md5 != held.end() && md5->second == proof->uploadedMD5;
        });
        if (holds) {
            result.proven.emplace(file, cardSHA256.at(file));
        } else {
            result.recorded.insert(file);
        }
    }
    return result;
}

// Acts on the clips the copy skipped: proves them, notes the result for the wipe, then writes the
// human log and the JSON record.
void proveDuplicates(CardSession& session, const fs::path& dcim, const FolderFindings& found,
                     const std::function<bool()>& stop) {
    if (found.skippedDuplicates.empty()) return;
    const std::vector<std::string> files(found.skippedDuplicates.begin(), found.skippedDuplicates.end());
    DuplicateProof proof = proveByContent(session, dcim, files, stop);
    // A stop that arrives after the proof returned voids it too. The code below still runs, noting
    // and logging zero proven clips.
    if (stop && stop()) proof = {};
    const std::map<std::string, std::string>& proven = proof.proven;
    const bool reached = proof.reached;
    // Called even when nothing was proven, so the wipe learns the outcome for this folder in every
    // case that gets here.
    session.wipe().noteDuplicates(dcim, session.card(), found.duplicateOrigins, proven, proof.recorded);
    const std::string label = DestinationCheck::label(session.settings());
    const std::string counted = std::to_string(proven.size()) + " of the " + std::to_string(files.size()) +
                                " clip(s) left out of the copy are proven on " + label;
    // With 12 clips and 12 proven the line is marked ok; with 9 proven it is informational and
    // says the other 3 stay. The list is not empty here, so zero of zero cannot count as success.
    if (proven.size() == files.size()) {
        session.log("DUPLICATE CLIPS \u2713 " + counted + " \u2014 their bytes on the card are those that went up.",
                    "ok");
    } else {
        session.log("DUPLICATE CLIPS \u26a0 " + counted + (reached ? "" : " (it could not be asked now)") +
                        " \u2014 the other " + std::to_string(files.size() - proven.size()) +
                        " stay on the card.",
                    "info");
    }
    JSONArray names;
    for (const auto& [file, sha256] : proven) names.push_back(file);
    session.jlog("duplicate_clips_proven", {{"dcim", session.wipe().key(dcim)},
                                            {"count", static_cast<long long>(proven.size())},
                                            {"of", static_cast<long long>(files.size())},
                                            {"reached", reached},
                                            {"files", std::move(names)}});
}

// Writes one note per folder before the caller starts deleting. The session is held by reference
// and must outlive this object, because the destructor uses it again.
WipeUnderWay::WipeUnderWay(CardSession& session, std::vector<fs::path> folders)
    : session_(session), folders_(std::move(folders)) {
    const auto& ledger = session_.settings().proofLedger;
    if (!ledger) return;
    for (const fs::path& folder : folders_) {
        if (!ledger->wipeBegins(session_.card(), session_.wipe().key(folder), session_.date())) {
            session_.log("Warning: could not note in " + ledger->path.string() + " that " + session_.wipe().key(folder) +
                             "/ is being deleted — if the app stops before the deletion ends, the next run "
                             "cannot finish it by itself.",
                         "info");
        }
    }
}

// Runs on a normal exit and when an exception unwinds the scope, so a note outlives this object
// when the process dies first or the ledger cannot clear it. The results are discarded, and
// folders whose opening note failed are cleared as well.
WipeUnderWay::~WipeUnderWay() {
    const auto& ledger = session_.settings().proofLedger;
    if (!ledger) return;
    for (const fs::path& folder : folders_) (void)ledger->wipeEnded(session_.card(), session_.wipe().key(folder));
}

}  // namespace ferrow::ProvenUploads
