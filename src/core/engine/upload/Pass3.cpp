#include "engine/upload/Pass3.hpp"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include "destinations/LocalCopy.hpp"
#include "destinations/LocalDestination.hpp"
#include "destinations/RetainedCopy.hpp"
#include "destinations/StorageArea.hpp"
#include "destinations/StorageAreaDevice.hpp"
#include "engine/shared/CardFiles.hpp"
#include "engine/discovery/FolderCardTidy.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "engine/upload/ProvenUploads.hpp"
#include "engine/upload/StagedHashes.hpp"
#include "engine/copy/Pass2Marker.hpp"
#include "engine/copy/StampedProof.hpp"
#include "engine/copy/VerifiedCopy.hpp"
#include "engine/records/CardWipe.hpp"
#include "foundation/ContentHash.hpp"
#include "foundation/FileIdentity.hpp"
#include "foundation/FileWalk.hpp"
#include "platform/VolumesRoot.hpp"
#include "engine/copy/FolderFindings.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/records/FileLedger.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

std::string expandTilde(const std::string& path) {
    if (path != "~" && path.rfind("~/", 0) != 0) return path;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
}

std::int64_t stagedBytes(const fs::path& folder) {
    unsigned long long total = 0;
    for (const auto& f : FileWalk::regularFiles(folder.string())) {
        total += f.size;
        if (total > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(total);
}

// Remembers how the last kept copy went, for the status row.
void noteLocalCopyOutcome(CardSession& s, const char* outcome) {
    if (!s.settings().prefs) return;
    if (auto noted = s.settings().prefs->update([outcome](JSONObject& p) { p.set("local_repo_last", outcome); }); !noted) {
        s.log("Warning: could not note the kept copy's outcome: " + noted.error().message, "info");
    }
}

// Whether a staged file is the one a stamp left, unwritten since: the same
// file (device, inode) of the same size and modification time. Its change
// time is not compared: linking the file elsewhere (the catalog layout
// arranges the copy so) moves it. What a write that puts the time back
// leaves is caught by the media and the destination's MD5.
bool asStamped(const FileIdentity& now, const FileIdentity& stamped) {
    return now.device == stamped.device && now.inode == stamped.inode && now.size == stamped.size &&
           now.mtimeNs == stamped.mtimeNs;
}

}  // namespace

Pass3::Pass3(std::shared_ptr<CardSession> session, Context context)
    : session_(std::move(session)), context_(std::move(context)) {}


std::string Pass3::firstCharacters(std::string_view text, std::size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
    std::vector<UChar> utf16(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), length + 1, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                         nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "en_US_POSIX", utf16.data(), length, &status);
    if (U_FAILURE(status)) return std::string(text);
    int32_t end = length;
    std::size_t seen = 0;
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) {
        if (seen == count) {
            end = b;
            break;
        }
        ++seen;
    }
    ubrk_close(it);
    std::string out(static_cast<std::size_t>(end) * 3 + 1, '\0');
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, utf16.data(), end, 0xFFFD, nullptr,
                       &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<fs::path> Pass3::liveLocalRepo() {
    CardSession& s = *session_;
    if (!s.settings().prefs) return s.settings().localRepo;
    const JSONObject prefs = s.settings().prefs->load();
    const auto enabled = prefs.getBool("local_repo_enabled");
    if (!enabled) return s.settings().localRepo;
    if (!*enabled) {
        if (s.settings().localRepo) s.log("Accelerated Caching was switched off during this run — honouring that.", "info");
        return std::nullopt;
    }
    if (auto path = prefs.getString("local_repo_path")) return fs::path(expandTilde(*path));
    return s.settings().localRepo;
}

std::optional<std::string> Pass3::cacheDriveGone(const fs::path& repo) const {
    const CardSession& s = *session_;
    if (!s.settings().prefs) return std::nullopt;
    const JSONObject prefs = s.settings().prefs->load();
    const std::string area = prefs.getString(StorageArea::prefKey).value_or("");
    if (area.empty() || fs::path(expandTilde(area)).lexically_normal() != repo.lexically_normal()) return std::nullopt;
    const std::optional<DriveIdentity> chosen = DriveIdentity::fromJSON(prefs.get(StorageArea::driveKey));
    if (StorageArea::onItsDrive(repo, chosen, VolumesRoot::roots())) return std::nullopt;
    return area;
}

bool Pass3::keepCopy(const fs::path& localDCIM, const FolderFindings& found) {
    CardSession& s = *session_;
    const std::string name = localDCIM.filename().string();
    const auto repo = liveLocalRepo();
    if (!repo) {
        s.jlog("local_copy", {{"dcim", name}, {"outcome", "skipped"}});
        return true;
    }
    const std::string card = s.card();
    const std::string folder = LocalCopy::folderName(s.stamp(), context_.missionTitle);
    if (const std::optional<std::string> gone = cacheDriveGone(*repo)) {
        // Its mount-point folder may still be there, on the system disk: a
        // copy kept in it would be hidden when the drive comes back.
        localCopyFailed_ = true;
        const std::string message = "the cache drive " + *gone + " is not mounted";
        s.log("Cached copy ✗ — " + message + ". Working copy kept; the card will NOT be wiped and is not marked as done.",
              "fail");
        s.jlog("local_copy", {{"dcim", name}, {"outcome", "fail"}, {"reason", message}});
        noteLocalCopyOutcome(s, "failed");
        return false;
    }
    bool sameVolume = false;
    if (s.settings().sameVolumeProbe) {
        sameVolume = s.settings().sameVolumeProbe(localDCIM, *repo);
    } else {
        sameVolume = StorageArea::sameDevice(localDCIM, *repo);
    }
    const fs::path area = sameVolume ? *repo / std::string(StorageArea::uploadCacheFolder)
                                     : s.settings().stagingRoot.parent_path() / std::string(StorageArea::keptFolderOnStagingVolume);
    const auto failed = [&](const std::string& message) {
        localCopyFailed_ = true;
        s.log("Cached copy ✗ — " + message + ". Working copy kept; the card will NOT be wiped and is not marked as done.",
              "fail");
        s.jlog("local_copy", {{"dcim", name}, {"outcome", "fail"}, {"reason", firstCharacters(message, 200)}});
        noteLocalCopyOutcome(s, "failed");
        return false;
    };
    // The run's own kept-copy folder in this area, made for its first DCIM
    // folder: another run started in the same second has its own.
    auto kept = keptFolders_.find(area);
    if (kept == keptFolders_.end()) {
        const auto claimed = LocalCopy::claim(area, folder);
        if (!claimed) return failed(claimed.error().message);
        kept = keptFolders_.emplace(area, claimed.value()).first;
    }
    const fs::path target = kept->second / name;
    const auto result = LocalCopy::adopt(localDCIM, target, card, s.stamp(), context_.missionTitle,
                                         sameVolume ? std::nullopt : std::optional<bool>(true));
    if (!result) return failed(result.error().message);
    std::string line = "Cached copy kept ✓ — " + target.string() + " (" + result.value() + ")";
    if (!sameVolume) line += "  [kept on the cache volume: " + repo->string() + " is on another volume]";
    s.log(line, "ok");
    s.jlog("local_copy", {{"dcim", name}, {"outcome", "ok"}, {"method", "moved"}, {"path", target.string()}});
    noteLocalCopyOutcome(s, "ok");
    // The card's files the folder now holds, those of the run's earlier
    // DCIM folders with them.
    int& keptFiles = keptFiles_[target.parent_path()];
    if (found.cardFiles) {
        for (const CardFiles::File& f : *found.cardFiles) keptFiles += CardFiles::isPlainFile(target / f.rel) ? 1 : 0;
    } else {
        keptFiles += static_cast<int>(FileWalk::regularFiles(target.string()).size());
    }
    if (s.settings().onRetained) {
        RetainedCopy copy{card, s.date(), context_.missionTitle, target.parent_path(), area,
                          s.settings().ledger.destination.value_or(""), DestinationCheck::label(s.settings())};
        copy.files = keptFiles;
        s.settings().onRetained(copy);
    }
    return true;
}

bool Pass3::transferPass3(const fs::path& src, const std::string& dest, const fs::path& staging,
                          const fs::path& localDCIM, const std::string& fingerprint, const std::string& dateFolder,
                          std::optional<std::uint64_t> bytesToUpload, const FolderFindings& found) {
    CardSession& s = *session_;
    const std::string name = localDCIM.filename().string();
    const std::string srcName = src.filename().string();

    // 1. A folder card's dot items stay behind.
    if (s.isFolderCard())
        FolderCardTidy::removeDotItems(s, {localDCIM.string()}, "Dot files removed from the staged copy before upload", 3);

    // 2. The folder's lanes.
    const auto [lanes, singleDefault] = LaneUpload::routedLanes(s, found);

    const auto& target = s.settings().rclone;
    auto failed = [&](std::optional<std::string> reason) {
        s.post(EngineEvent::Pass3Done{false});
        LogFields fields = {{"dcim", name}, {"dest", dest}, {"outcome", "fail"}};
        if (reason) fields.emplace_back("reason", *reason);
        s.jlog("pass3_complete", fields);
        return false;
    };

    // 3. A local folder must still be on the drive it was on at the
    // preflight, there, writable and large enough for what is still to go up.
    if (const auto moved = DestinationCheck::leftItsDrive(s)) {
        s.log("PASS 3 ✗ — " + *moved + " Nothing was uploaded for " + name +
                  "; the staged copy and the card were left untouched.",
              "fail");
        return failed(std::string("destination_left_its_drive"));
    }
    if (const auto destination = DestinationCheck::uploadDestination(s); destination && destination->localFolder()) {
        const std::uint64_t toUpload =
            bytesToUpload ? *bytesToUpload : static_cast<std::uint64_t>(stagedBytes(localDCIM));
        const auto check = destination->room(static_cast<std::int64_t>(std::min<std::uint64_t>(toUpload, INT64_MAX)),
                                             {s.settings().stagingRoot.string()});
        if (!check) {
            s.log("PASS 3 ✗ — " + check.error().message + " The staged copy and the card were left untouched.", "fail");
            return failed(std::string("destination_space_or_access"));
        }
    }

    // 4. Every file of the card must be in the staged copy: what is not
    // there could not go up. The clips left out on purpose are not missing.
    if (found.cardFiles) {
        const auto missing = CardFiles::missingFrom(localDCIM, *found.cardFiles, found.leftOutOfUpload());
        if (!missing.empty()) {
            s.log("PASS 3 ✗ — " + std::to_string(missing.size()) + " file(s) of the card are missing from the staged "
                      "copy of " + name + "/: " + CardWipe::describe(missing, 5) +
                      " — nothing was uploaded; the next run copies them again from the card.",
                  "fail");
            return failed(std::string("staged_copy_incomplete"));
        }
    }

    // The staged files written since their proof that no stamp's own read
    // tells are hashed while the upload reads them, for what the proof
    // ledger records of them.
    const std::unique_ptr<StagedHashes> hashes = hashBesideUpload(localDCIM, found);

    // 5.–6. Upload.
    std::set<std::string> proven;
    std::map<std::string, std::string> placed;
    std::map<std::string, std::string> checkedMD5;
    bool ok = false;
    if (!target) {
        s.log("PASS 3 ✗ — no upload destination is configured", "fail");
    } else {
        ok = LaneUpload::rcloneUploadAll(s, src, localDCIM, found, name, dest, lanes, singleDefault, &proven, &filed_,
                                         dateFolder, &placed, &checkedMD5, early);
    }
    if (!ok) {
        s.log("PASS 3 ✗ — upload failed for " + name, "fail");
        return failed(std::nullopt);
    }

    // The folder counts as uploaded only with every one of the card's files
    // sent and checked.
    std::vector<std::string> unproven;
    for (const auto& path : LaneUpload::cardList(found, localDCIM)) {
        const std::string rel = path.substr(name.size() + 1);
        if (!proven.count(rel)) unproven.push_back(rel);
    }
    if (!unproven.empty()) {
        s.log("Not recording " + name + "/ as uploaded — " + std::to_string(unproven.size()) +
                  " file(s) of the card were not uploaded and checked: " + CardWipe::describe(unproven, 5),
              "fail");
        s.log("PASS 3 ✗ — upload failed for " + name, "fail");
        return failed(std::string("card_files_not_uploaded"));
    }

    // The chain from the card's bytes to the destination's: a file whose
    // upload does not carry the card's footage stays on the card, and the
    // folder is not recorded as uploaded.
    if (const auto broken = footageBreaks(localDCIM, found, proven, placed, checkedMD5); !broken.empty()) {
        const std::string key = s.wipe().key(src);
        std::vector<std::string> names;
        for (const auto& [rel, why] : broken) {
            s.log("PASS 3 ✗ — " + name + "/" + rel + ": " + why + " — it stays on " + s.card() + ".", "fail");
            s.jlog("footage_not_proven", {{"dcim", name}, {"file", rel}, {"reason", why}});
            footageNotProven_.emplace_back(key + "/" + rel, why);
            names.push_back(rel);
        }
        s.log("Not recording " + name + "/ as uploaded — " + std::to_string(broken.size()) +
                  " file(s) are not proven to hold the card's footage on " + DestinationCheck::label(s.settings()) +
                  ": " + CardWipe::describe(names, 5),
              "fail");
        s.log("PASS 3 ✗ — upload failed for " + name, "fail");
        return failed(std::string("footage_not_proven"));
    }

    // 7. Uploaded and verified.
    s.log("PASS 3 ✓ — upload complete and checksum-verified on " + DestinationCheck::label(s.settings()), "ok");
    s.post(EngineEvent::Pass3Done{true});
    s.jlog("pass3_complete", {{"dcim", name}, {"dest", dest}, {"outcome", "ok"}});
    s.wipe().noteAtDestination(src, proven);

    // What each proven file became there, taken before the copy moves.
    std::map<std::string, ProofLedger::Proof> proofs = proofsOf(localDCIM, found, proven, placed, hashes.get());

    // 8. Kept copy: without it the folder is neither recorded nor cleaned.
    if (!keepCopy(localDCIM, found)) return true;

    // 9.–10. Ledgers and staging cleanup: in a card run, once the whole run
    // went up without failures and the destination is found again where it
    // was (finish); alone, now.
    Finished done{staging, localDCIM, srcName, s.wipe().key(src), fingerprint, {}, std::move(proofs)};
    for (const auto& clip : found.scannedClips)
        if (proven.count(clip.relativePath)) done.clips.push_back(clip);
    if (deferCleanup) {
        finished_.push_back(std::move(done));
        return true;
    }
    if (const auto moved = DestinationCheck::leftItsDrive(s)) {
        s.log("Not recording " + name + "/ as uploaded — " + *moved + " The staged copy is kept.", "fail");
        return false;
    }
    if (!record(done)) return true;
    if (s.logWriteFailed()) {
        s.log("The run's log could not be written — the staged copy of " + name + " is kept.", "fail");
    } else {
        cleanStaging(staging, localDCIM, srcName);
    }
    return true;
}

bool Pass3::record(const Finished& f) {
    const std::vector<const Finished*> one{&f};
    Recording recording = writeLedgers(one);
    return tell(one, recording).front();
}

Pass3::Recording Pass3::writeLedgers(const std::vector<const Finished*>& folders) {
    CardSession& s = *session_;
    const EngineSettings& settings = s.settings();
    // Only clips that were uploaded and checked in this run are recorded: a
    // clip of the folder that did not go up (a file the routing left out)
    // must not later count as already uploaded. Both are keyed by the
    // folder's path below the card root.
    // Each ledger is rewritten once for all the folders (each rewrite is
    // flushed to disk, which a busy disk makes slow).
    Recording recording;
    const auto noteInto = [](LedgerWrite& w) {
        return LedgerStorage::Note([&w](const std::string& sentence) { w.notes.push_back(sentence); });
    };
    std::vector<Ledger::Folder> entries;
    // The folders' clips and proofs are read where they are: a card of many
    // files has many of both.
    std::vector<ClipRef> gathered;
    const std::vector<ClipRef>* clips = folders.size() == 1 ? &folders.front()->clips : &gathered;
    std::vector<ProofLedger::FolderProofs> proofs;
    for (const Finished* f : folders) {
        entries.push_back({f->key, f->fingerprint});
        if (folders.size() > 1) gathered.insert(gathered.end(), f->clips.begin(), f->clips.end());
        if (!f->proofs.empty()) proofs.emplace_back(f->key, std::cref(f->proofs));
    }
    recording.folders.ok = settings.ledger.record(s.card(), entries, noteInto(recording.folders));
    if (settings.fileLedger)
        recording.clips.ok = settings.fileLedger->record(*clips, s.card(), s.date(), noteInto(recording.clips));
    if (settings.proofLedger)
        recording.proofs.ok = settings.proofLedger->record(s.card(), proofs, noteInto(recording.proofs));
    return recording;
}

std::vector<bool> Pass3::tell(const std::vector<const Finished*>& folders, Recording& recording) {
    CardSession& s = *session_;
    const EngineSettings& settings = s.settings();
    // The log tells it as recording the folders one by one would: per
    // folder, each ledger's news before the folder's own line.
    const auto tellNotes = [&s](LedgerWrite& w) {
        for (const std::string& sentence : w.notes) s.log(sentence, sentence.rfind("Ledger ✗", 0) == 0 ? "fail" : "info");
        w.notes.clear();
    };
    std::vector<bool> recorded;
    recorded.reserve(folders.size());
    for (const Finished* f : folders) {
        bool ok = true;
        tellNotes(recording.folders);
        if (!recording.folders.ok) {
            ok = false;
            s.log("Ledger ✗ — could not record " + f->key + " in " + settings.ledger.path.string() +
                      " — the staged copy is kept.",
                  "fail");
        }
        if (settings.fileLedger && !f->clips.empty()) {
            tellNotes(recording.clips);
            if (!recording.clips.ok) {
                ok = false;
                s.log("Ledger ✗ — could not record the clips of " + f->key + " in " +
                          settings.fileLedger->path.string() + " — the staged copy is kept.",
                      "fail");
            }
        }
        if (settings.proofLedger && !f->proofs.empty()) {
            tellNotes(recording.proofs);
            if (!recording.proofs.ok) {
                ok = false;
                s.log("Ledger ✗ — could not record what the files of " + f->key + " became in " +
                          settings.proofLedger->path.string() + " — the staged copy is kept.",
                      "fail");
            }
        }
        recorded.push_back(ok);
    }
    return recorded;
}

std::unique_ptr<StagedHashes> Pass3::hashBesideUpload(const fs::path& localDCIM, const FolderFindings& found) {
    std::vector<std::string> written;
    for (const auto& [rel, content] : found.cardContent) {
        if (found.leftOutOfUpload(rel)) continue;
        // A stamped file whose stamp was read whole is proven by that
        // read's digests (the destination's MD5 against the stamped copy's):
        // reading it again beside the upload would prove nothing more.
        if (const auto stamp = found.rewrittenByStamping.find(rel);
            stamp != found.rewrittenByStamping.end() && stamp->second.hash)
            continue;
        if (FileIdentity::of(localDCIM / rel) != std::optional<FileIdentity>(content.staged)) written.push_back(rel);
    }
    if (written.empty()) return nullptr;
    // Two threads keep well ahead of the upload, which reads the same files.
    return std::make_unique<StagedHashes>(localDCIM, std::move(written), 2, session_->stopToken());
}

std::vector<std::pair<std::string, std::string>> Pass3::footageBreaks(const fs::path& localDCIM,
                                                                      const FolderFindings& found,
                                                                      const std::set<std::string>& proven,
                                                                      const std::map<std::string, std::string>& placed,
                                                                      const std::map<std::string, std::string>& checkedMD5) {
    std::vector<std::pair<std::string, std::string>> broken;
    // What the destination holds of the files whose MD5 the check did not
    // compare (a check that downloads, a catalog upload), asked of it now.
    std::set<std::string> ask;
    for (const std::string& rel : proven) {
        if (!found.cardContent.count(rel) || checkedMD5.count(rel)) continue;
        if (const auto at = placed.find(rel); at != placed.end() && !at->second.empty()) ask.insert(at->second);
    }
    bool reached = true;
    const std::map<std::string, std::string> held =
        ask.empty() ? std::map<std::string, std::string>() : ProvenUploads::md5sAt(*session_, ask, &reached);

    for (const std::string& rel : proven) {
        // A file whose copy was never read whole has no proven content: it
        // is neither recorded nor deleted by content.
        const auto content = found.cardContent.find(rel);
        if (content == found.cardContent.end()) continue;
        std::optional<std::string> there;
        if (const auto checked = checkedMD5.find(rel); checked != checkedMD5.end()) {
            there = checked->second;
        } else if (const auto at = placed.find(rel); at != placed.end()) {
            if (const auto md5 = held.find(at->second); md5 != held.end()) there = md5->second;
        }
        if (!there) {
            broken.emplace_back(rel, reached ? "the destination does not tell its MD5, so its bytes there cannot be "
                                               "proven to be the card's"
                                             : "the destination could not be asked for its MD5, so its bytes there "
                                               "cannot be proven to be the card's");
            continue;
        }
        const std::string cardMD5 = content->second.hash.md5Text();
        if (*there == cardMD5) continue;  // the card's own bytes
        const auto stamp = found.rewrittenByStamping.find(rel);
        if (stamp == found.rewrittenByStamping.end()) {
            broken.emplace_back(rel, "the destination holds other bytes than the card's (MD5 " + *there +
                                         ", the card's " + cardMD5 + ") — its staged copy changed after it was proven");
            continue;
        }
        // Stamped: the staged file, once it went up, must still be the one
        // the stamp left.
        const std::optional<FileIdentity> uploaded = FileIdentity::of(localDCIM / rel);
        // What the stamp left, read right after it: the destination must
        // hold those very bytes (its MD5, which the check took of the
        // destination's bytes, is the stamped copy's: a staged file changed
        // since, even below its file system, is not what was stamped, and
        // what went up of it fails here), and they must hold all of the
        // card's file that the stamp does not mean to change.
        const StampedFile& stamped = stamp->second;
        if (!uploaded) {
            broken.emplace_back(rel, "its stamped copy could not be read whole as it was uploaded");
        } else if (!asStamped(*uploaded, stamped.file)) {
            broken.emplace_back(rel, "its staged copy was written after it was stamped");
        } else if (!stamped.hash) {
            broken.emplace_back(rel, "its stamped copy could not be read whole after it was stamped, so the "
                                     "destination cannot be proven to hold the bytes the stamp left");
        } else if (*there != stamped.hash->md5Text()) {
            broken.emplace_back(rel, "the destination holds other bytes than the stamped copy (MD5 " + *there +
                                         ", the stamped copy's " + stamped.hash->md5Text() + ")");
        } else if (!content->second.media.known() || !stamped.media.known()) {
            broken.emplace_back(rel, "its footage cannot be told apart from its metadata, so the stamped copy "
                                     "cannot be proven to hold the card's footage");
        } else if (!stamped.media.agrees(content->second.media)) {
            broken.emplace_back(rel, "its footage in the stamped copy differs from the card's");
        }
    }
    return broken;
}

std::map<std::string, ProofLedger::Proof> Pass3::proofsOf(const fs::path& localDCIM, const FolderFindings& found,
                                                          const std::set<std::string>& proven,
                                                          const std::map<std::string, std::string>& placed,
                                                          StagedHashes* hashes) {
    std::map<std::string, ProofLedger::Proof> proofs;
    if (!session_->settings().proofLedger) return proofs;
    for (const std::string& rel : proven) {
        const auto content = found.cardContent.find(rel);
        const auto at = placed.find(rel);
        if (content == found.cardContent.end() || at == placed.end() || at->second.empty()) continue;
        // The copy that went up and was checked: the one whose content was
        // taken when it was still the card's, or the one the stamp left (its
        // MD5 is what the destination was proven to hold), else it is read
        // again.
        const fs::path staged = localDCIM / rel;
        std::string uploaded;
        const auto stamp = found.rewrittenByStamping.find(rel);
        if (FileIdentity::of(staged) == std::optional<FileIdentity>(content->second.staged)) {
            uploaded = content->second.hash.md5Text();
        } else if (stamp != found.rewrittenByStamping.end() && stamp->second.hash) {
            uploaded = stamp->second.hash->md5Text();
        } else if (const std::optional<ContentHash> now = hashes ? hashes->of(rel) : ContentHash::ofFile(staged)) {
            uploaded = now->md5;
        } else {
            continue;
        }
        proofs.emplace(rel, ProofLedger::Proof{content->second.hash.sha256Text(), uploaded, at->second});
    }
    return proofs;
}

void Pass3::keepStaged() {
    CardSession& s = *session_;
    ahead_.reset();
    std::vector<Finished> finished;
    finished.swap(finished_);
    if (finished.empty()) return;
    s.log("The run had failures — " + std::to_string(finished.size()) +
              " folder(s) that went up are not recorded as uploaded, and their staged cop" +
              (finished.size() == 1 ? "y is" : "ies are") + " kept for the next run.",
          "info");
}

void Pass3::recordAhead() {
    Recording recording;
    if (!finished_.empty()) {
        recording.moved = DestinationCheck::leftItsDrive(*session_);
        if (!recording.moved) {
            std::vector<const Finished*> all;
            for (const auto& f : finished_) all.push_back(&f);
            recording = writeLedgers(all);
        }
    }
    ahead_ = std::move(recording);
}

bool Pass3::finish(bool keepStagedCopies) {
    CardSession& s = *session_;
    if (!ahead_) recordAhead();
    Recording recording = std::move(*ahead_);
    ahead_.reset();
    std::vector<Finished> finished;
    finished.swap(finished_);
    if (finished.empty()) return true;
    if (recording.moved) {
        s.log("Not recording " + std::to_string(finished.size()) + " folder(s) as uploaded — " + *recording.moved +
                  " The staged cop" + (finished.size() == 1 ? "y is" : "ies are") + " kept.",
              "fail");
        return false;
    }
    std::vector<const Finished*> all;
    for (const auto& f : finished) all.push_back(&f);
    const std::vector<bool> written = tell(all, recording);
    std::vector<const Finished*> recorded;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (written[i]) recorded.push_back(all[i]);
    if (recorded.empty()) return true;
    if (keepStagedCopies || s.logWriteFailed()) {
        s.log(std::string(keepStagedCopies ? "An upload marker" : "The run's log") + " could not be written — the staged " +
                  "cop" + (recorded.size() == 1 ? "y is" : "ies are") + " kept.",
              "fail");
        return true;
    }
    for (const Finished* f : recorded) recordedCopies_.push_back({f->staging, f->localDCIM, f->dcimName});
    return true;
}

void Pass3::removeStaging() {
    std::vector<RecordedCopy> copies;
    copies.swap(recordedCopies_);
    if (copies.empty()) return;
    if (session_->logWriteFailed()) {
        session_->log("The run's log could not be written — the staged cop" +
                          std::string(copies.size() == 1 ? "y is" : "ies are") + " kept.",
                      "fail");
        return;
    }
    for (const RecordedCopy& c : copies) cleanStaging(c.staging, c.localDCIM, c.dcimName);
}

void Pass3::cleanStaging(const fs::path& staging, const fs::path& localDCIM, const std::string& dcimName) {
    CardSession& s = *session_;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(localDCIM, ec))) {
        fs::remove_all(localDCIM, ec);
        if (ec) {
            s.log("Warning: staging cleanup failed: " + ec.message(), "info");
            return;
        }
        s.log("Staging cleaned: " + localDCIM.string(), "");
    }
    fs::remove(staging / Pass2Marker::fileName(dcimName), ec);
    VerifiedCopy::forgetStamped(staging.string(), dcimName);
    StampedProof::forget(staging, dcimName);
    if (fs::is_directory(staging, ec)) {
        fs::directory_iterator entries(staging, ec);
        if (!ec && entries == fs::directory_iterator()) fs::remove(staging, ec);
    }
}

}  // namespace ferrow
