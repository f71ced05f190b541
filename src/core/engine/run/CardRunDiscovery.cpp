// The first steps of a card run: find the DCIM folders, clean a folder card,
// learn what the card holds and which device and lane it belongs to, stop
// early when there is nothing to do, announce the card and count down the
// grace period. Nothing is copied here, and apart from a wipe the pilot asks
// for, nothing on the card changes.

#include "engine/run/CardRunDiscovery.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include "cards/CardInventory.hpp"
#include "cards/CardRole.hpp"
#include "cards/CardSidecars.hpp"
#include "cards/FolderCards.hpp"
#include "engine/discovery/CardDiscovery.hpp"
#include "engine/discovery/CloudDownload.hpp"
#include "engine/shared/CardFiles.hpp"
#include "engine/discovery/FolderCardTidy.hpp"
#include "engine/run/CardDevices.hpp"
#include "engine/run/RunSteps.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "platform/SystemServices.hpp"
#include "engine/records/CardReread.hpp"
#include "engine/records/CardWipe.hpp"
#include "engine/records/LedgerStorage.hpp"
#include "engine/records/ProofLedger.hpp"
#include "engine/upload/LaneUpload.hpp"
#include "engine/upload/ProvenUploads.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ListText.hpp"
#include "platform/ActiveLanes.hpp"
#include "foundation/Fingerprint.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/NewSerials.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/shared/StagingCandidate.hpp"
#include "foundation/FileWalk.hpp"
#include "metadata/CardSidecarInfo.hpp"
#include "platform/StatVFS.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

JSONValue textOrNull(const std::string& text) { return text.empty() ? JSONValue(nullptr) : JSONValue(text); }

}  // namespace

CardRunDiscovery::CardRunDiscovery(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                                   std::shared_ptr<SystemServices> services,
                                   std::shared_ptr<FleetRegistryStore> registry, JSONFileStore prefs,
                                   CardDevices& devices, Options options, Hooks hooks)
    : session_(std::move(session)),
      prompts_(std::move(prompts)),
      services_(std::move(services)),
      registry_(std::move(registry)),
      prefs_(std::move(prefs)),
      devices_(devices),
      options_(std::move(options)),
      hooks_(std::move(hooks)) {}

std::pair<std::string, std::string> CardRunDiscovery::roleLabel(const std::string& lane) {
    if (lane == "360") return {"360° Pilot", "360"};
    if (lane == "fpv") return {"FPV Pilot", "FPV"};
    if (lane == "pilot") return {"Pilot", "Pilots"};
    return {"Photographer", "Photographs"};
}

bool CardRunDiscovery::isReadOnly(const std::string& mount) {
    const auto st = StatVFS::bounded(mount);
    return st && StatVFS::isReadOnly(*st);
}

// The pilot asked to delete a card whose folders are all in the ledger and
// whose files were all proven at the destination just before the question:
// only files proven there leave the card, and only while they are as they
// were when checked.
RunOutcome CardRunDiscovery::deleteAlreadyUploaded(const std::vector<std::string>& dcims) {
    CardSession& s = *session_;
    s.logQuiet("Pilot requested deletion of DCIM from " + s.card() + ".");
    return wipeProven(dcims, true);
}

// An earlier run of this card was deleting what it had proven at the
// destination when it stopped: the pilot's choice stands, and what is left
// goes as it would have gone then, each file proven again just now.
RunOutcome CardRunDiscovery::finishInterruptedWipe(const std::vector<std::string>& dcims) {
    CardSession& s = *session_;
    const std::string card = s.card();
    const std::string label = DestinationCheck::label(s.settings());
    s.log(card + ": an earlier run stopped while deleting the uploaded footage from this " +
              (s.isOnboardStorage() ? "drone storage" : "card") +
              " — finishing that deletion. Every file left was checked again: its bytes are the ones that went up, "
              "and " + label + " still holds them.",
          "info");
    const RunOutcome outcome = wipeProven(dcims, false);
    if (std::holds_alternative<RunOutcome::AlreadyUploaded>(outcome.value)) {
        const std::string message = "The deletion an earlier run began is finished — " + card +
                                    " no longer holds the footage that went up to " + label + ".";
        s.log("✓ " + message, "ok");
        services_->sound(SystemSound::ok);
        services_->notify(Notice{"Ferrow — Card Cleared ✓", message, Notice::Kind::done, card});
    }
    return outcome;
}

RunOutcome CardRunDiscovery::wipeProven(const std::vector<std::string>& dcims, bool quiet) {
    CardSession& s = *session_;
    const std::string card = s.card();
    std::vector<fs::path> folders(dcims.begin(), dcims.end());
    std::vector<CardWipe::Kept> kept;
    {
        const ProvenUploads::WipeUnderWay underWay(s, folders);
        kept = s.wipe().wipeFolders(s, folders, [this] { return stopRequested(); }, quiet);
    }
    if (!kept.empty()) {
        const std::string message = std::to_string(kept.size()) + " file(s) were kept on " + card + " (" +
                                    CardWipe::summary(kept) + ") — DO NOT format " + card + ".";
        s.log("KEPT ⚠  " + message, "fail");
        services_->sound(SystemSound::fail);
        services_->notify(Notice{"Ferrow — Files Kept ⚠", message, Notice::Kind::failure, card});
    }
    bool ejected = true;
    if (s.isFolderCard()) {
        if (kept.empty()) s.logQuiet(FolderCards::removeShell(s.mount().string()).first);
    } else if (auto result = services_->eject(s.mount().string()); !result) {
        ejected = false;
        s.log("Auto-eject failed: " + result.error().message + " — " +
                  (s.isOnboardStorage() ? "disconnect the drone" : "remove card") + " manually.",
              "info");
    }
    if (!kept.empty()) return RunOutcome::FilesKept{static_cast<int>(kept.size()), ejected};
    return RunOutcome::AlreadyUploaded{true};
}

std::variant<RunOutcome, DiscoveredCard> CardRunDiscovery::discoverToGrace() {
    DiscoveredCard found;

    // 1. DCIM folders.
    std::variant<RunOutcome, DCIMFolders> folders = findDCIMFolders();
    if (const RunOutcome* outcome = std::get_if<RunOutcome>(&folders)) return *outcome;
    found.dcims = std::move(std::get<DCIMFolders>(folders).dcims);

    // 2. No DCIM folder.
    if (found.dcims.empty()) {
        session_->log(session_->card() + ": no DCIM folder found — ignoring.", "info");
        return RunOutcome(RunOutcome::NoDCIM{});
    }

    // The card's role is read with exiftool once its files are listed: the
    // tool loads while they are.
    if (hooks_.loadFirstTool) hooks_.loadFirstTool();

    // 3. A folder card is cleared of dot items; its cloud-only files start
    // downloading.
    if (session_->isFolderCard()) found.cloud = tidyFolderCard(found.dcims);

    // 4. The staging-shortage and large-card questions, asked by the
    // staging step of pass 1.
    askStagingShortageOfPilot();

    // 5. A remembered card name applies without a question.
    devices_.applyRememberedName();

    // 6. The names of every file of the DCIM folders.
    found.listing = listFiles(found.dcims);

    // 7. Inventory and the card's hardware read.
    found.inventory = takeInventory(found.dcims);

    // 8. No media.
    if (std::optional<RunOutcome> outcome = refuseWithoutMedia(found.inventory)) return *outcome;

    // 9. Everything already uploaded.
    if (std::optional<RunOutcome> outcome = endIfAllUploaded(found.dcims)) return *outcome;

    // 10. Start: from here every way out leaves the lane table again.
    startInLane();

    // 11. Card role.
    found.identity = identify(found.dcims);

    // 12. The camera's index files.
    found.indexes = readCameraIndexes(found.listing.clipNames);

    // 13. A serial the registry does not know.
    noteUnregisteredSerial(found.identity.role);

    // 14. Device description.
    found.description = describeDevice(found.identity.role, found.indexes.goggles);

    // 15. Card line; 16. destination line.
    logCardAndDestination(found);

    // 17. Card events and the preview.
    postCardEvents(found);

    // 18. The session opens.
    openSessionRecord(found.identity.role, found.dcims.size());

    // 19. Index summary.
    logIndexSummary(found.indexes, found.listing.clipNames.size());

    // 20. Grace countdown.
    if (std::optional<RunOutcome> outcome = graceCountdown()) return *outcome;
    return found;
}

std::variant<RunOutcome, DCIMFolders> CardRunDiscovery::findDCIMFolders() {
    CardSession& s = *session_;
    DCIMFolders folders;
    try {
        folders.dcims = CardDiscovery::findDCIM(s.mount().string(), &folders.linked);
        // A folder of the card that cannot be read would pass for one
        // without footage: its files would be neither copied nor counted.
        for (const std::string& dcim : folders.dcims) {
            if (const std::optional<std::string> blocked = CardDiscovery::blockedFolder(dcim)) {
                s.log(s.card() + ": " + s.wipe().key(*blocked) + "/ cannot be read (permission denied).", "fail");
                throw CardDiscovery::PermissionDenied{};
            }
        }
    } catch (const CardDiscovery::PermissionDenied&) {
        const std::string message = "The system blocked access to " + s.card() +
                                    ".\nGive your user read access to the card in:\nthe file manager → "
                                    "the card's Properties → Permissions,\nthen re-insert the card.";
        s.post(EngineEvent::Status{"⚠ Permission required — see notification"});
        s.logLines("PERMISSION ERROR: " + message, "fail");
        services_->sound(SystemSound::fail);
        services_->notify(Notice{"Ferrow — Permission Required ⚠", message, Notice::Kind::attention, s.card()});
        return RunOutcome(RunOutcome::PermissionDenied{message});
    }
    // Links on a card are never followed: whatever they point at is not
    // the card's.
    for (const std::string& link : folders.linked) {
        s.log(s.card() + ": " + s.wipe().key(link) +
                  " is a symbolic link — left out (links on a card are never followed; it is neither copied nor "
                  "deleted).",
              "fail");
    }
    return folders;
}

std::shared_ptr<CloudDownload> CardRunDiscovery::tidyFolderCard(const std::vector<std::string>& dcims) {
    CardSession& s = *session_;
    const std::string mount = s.mount().string();
    const std::vector<std::string> toClean =
        FolderCards::isMountPoint(mount) ? dcims : std::vector<std::string>{mount};
    const std::string folderName = s.mount().filename().string();
    const std::vector<std::string> removed = FolderCardTidy::removeDotItems(
        s, toClean, "Dot files removed from " + folderName + "/ before processing", 4, true);
    if (!removed.empty()) {
        s.jlog("folder_dot_files_removed", {{"count", static_cast<long long>(removed.size())},
                                            {"sample", ListText::firstItems(removed, 8)}});
    } else {
        s.logQuiet("No dot files found in " + folderName + "/.");
    }
    // The download and the run each hear the session's cancel.
    return CloudDownload::start(session_, mount);
}

void CardRunDiscovery::askStagingShortageOfPilot() {
    std::shared_ptr<SessionPrompts> ask = prompts_;
    const double timeout = options_.stagingShortageTimeout;
    session_->questions().answerWith<question::StagingShortage>(
        [ask, timeout](const question::StagingShortage& q) { return ask->ask(q, timeout); });
    // The pilot confirms or changes the cache drive before the card is
    // staged; the question blocks this run until it is answered or expires.
    session_->questions().answerWith<question::LargeCard>(
        [ask](const question::LargeCard& q) { return ask->ask(q, question::LargeCard::timeoutSec); });
}

CardListing CardRunDiscovery::listFiles(const std::vector<std::string>& dcims) {
    CardSession& s = *session_;
    CardListing listing;
    for (const std::string& dcim : dcims) {
        const std::shared_ptr<const FileWalk::Tree> walk = s.walks().walk(dcim);
        for (const std::string& link : walk->links) {
            s.log(s.card() + ": " + s.wipe().key(dcim) + "/" + link +
                      " is a symbolic link — left out (links on a card are never followed; it is neither copied nor "
                      "deleted).",
                  "fail");
        }
        for (const WalkedFile& file : walk->files) listing.clipNames.insert(file.name());
    }
    return listing;
}

CardInventory CardRunDiscovery::takeInventory(const std::vector<std::string>& dcims) {
    CardSession& s = *session_;
    // Every file of the DCIM folders, folder by folder: a copy the count
    // alone needs.
    std::vector<WalkedFile> files;
    for (const std::string& dcim : dcims) {
        const std::shared_ptr<const FileWalk::Tree> walk = s.walks().walk(dcim);
        files.insert(files.end(), walk->files.begin(), walk->files.end());
    }
    CardInventory inventory = CardInventory::scan(files);
    s.healthRun().setCounts(inventory);
    s.healthRun().beginHardware(s.mount().string(), s.settings().disks, s.settings().hardwareRead);
    return inventory;
}

std::optional<RunOutcome> CardRunDiscovery::refuseWithoutMedia(const CardInventory& inv) {
    if (inv.videos.files + inv.srt.files + inv.photos.files + inv.panoTiles.files + inv.hyperlapse.files != 0) {
        return std::nullopt;
    }
    CardSession& s = *session_;
    const std::string card = s.card();
    const bool onboard = s.isOnboardStorage();
    const auto others = inv.other.files;
    s.log(card + ": DCIM has no photos or videos" +
              (others >= 1 ? " (only " + std::to_string(others) + " other file(s))" : "") +
              " — nothing to copy. The " + (onboard ? "drone storage" : "card") +
              " was not changed and has not been renamed or ejected.",
          "info");
    services_->sound(SystemSound::fail);
    services_->notify(Notice{std::string("Ferrow — No Media on ") + (onboard ? "Drone storage" : "Card"),
                             card + ": the DCIM folder has no photos or videos. Nothing was copied, changed or deleted.",
                             Notice::Kind::attention, card});
    s.post(EngineEvent::Status{card + " has no photos or videos in its DCIM folder — nothing was copied or changed."});
    return RunOutcome::NoMedia{};
}

std::optional<RunOutcome> CardRunDiscovery::endIfAllUploaded(const std::vector<std::string>& dcims) {
    CardSession& s = *session_;
    const std::string card = s.card();
    const auto& proofs = s.settings().proofLedger;
    std::set<std::string> interrupted;
    if (proofs) {
        // A folder gone from the card was wiped whole: its wipe ended,
        // whatever stopped the run before it could say so.
        std::set<std::string> present;
        for (const std::string& dcim : dcims) present.insert(s.wipe().key(dcim));
        for (const std::string& key : proofs->wipesUnderWay(card))
            if (!present.count(key)) (void)proofs->wipeEnded(card, key);
    }
    for (const std::string& dcim : dcims) {
        const std::string key = s.wipe().key(dcim);
        // A folder an earlier run was wiping when it stopped no longer has
        // the fingerprint it was recorded with; it is checked like the
        // others.
        if (proofs && proofs->wipeUnderWay(card, key)) {
            interrupted.insert(dcim);
            continue;
        }
        if (!s.settings().ledger.isUploaded(card, key, Fingerprint::dcim(s.walks().walk(dcim)->files))) {
            return std::nullopt;
        }
    }
    if (!foundAtDestination(dcims, interrupted)) return std::nullopt;
    const std::string n = std::to_string(dcims.size());
    if (isReadOnly(s.mount().string())) {
        const std::string message =
            card +
            " is write-protected (read-only) — everything is already uploaded, but the card cannot be wiped. Slide "
            "the card's lock switch to unlocked (or try another reader) and reinsert it.";
        s.log(card + ": all " + n + " DCIM folder(s) already in ledger. " + message, "fail");
        s.post(EngineEvent::Status{"⚠ Card is write-protected — cannot delete"});
        services_->sound(SystemSound::fail);
        services_->notify(Notice{"Ferrow — Card Is Write-Protected ⚠", message, Notice::Kind::attention, card});
        return RunOutcome::AlreadyUploaded{false};
    }
    // The pilot chose to wipe these folders in that earlier run.
    if (interrupted.size() == dcims.size()) return finishInterruptedWipe(dcims);
    s.logQuiet(card + ": all " + n + " DCIM folder(s) already in ledger — asking whether to delete from card.");
    if (!prompts_->ask(question::AlreadyUploaded{card, static_cast<int>(dcims.size())},
                       options_.alreadyUploadedTimeout)) {
        return RunOutcome::AlreadyUploaded{false};
    }
    return deleteAlreadyUploaded(dcims);
}

// The ledger knows a folder only by its files' paths and sizes, and a drive
// can be pulled, replaced or emptied since: each folder of the card is
// checked against its destination now, and the card counts as already
// uploaded only when every file is proven there. A file is proven when the
// destination holds its very bytes where pass 3 put them (the receiving
// layout, a file that went up unstamped), or by content: its bytes still
// hash to what the proof ledger recorded of them, and the destination still
// holds the stamped file recorded with them. A folder with a file not
// proven loses its ledger entry and the card is offloaded as new footage;
// one that cannot be checked now is neither.
bool CardRunDiscovery::foundAtDestination(const std::vector<std::string>& dcims, const std::set<std::string>& interrupted) {
    CardSession& s = *session_;
    const std::string card = s.card();
    const std::string label = DestinationCheck::label(s.settings());
    if (!s.settings().rclone) return false;
    const auto stop = [this] { return stopRequested(); };
    bool all = true;
    for (const std::string& dcim : dcims) {
        if (stopRequested()) return false;
        const std::string key = s.wipe().key(dcim);
        s.wipe().noteCopied(dcim);
        s.logQuiet("Checking " + key + "/ against " + label + "…");
        bool reached = true;
        std::set<std::string> matched;
        if (s.settings().layout != DestinationLayout::catalog) {
            // The check reads the card's files: what the system still holds
            // of an earlier read is let go first, so that it compares what
            // the card gives now. A file whose pages stay is not matched by it.
            std::set<std::string> heldBack;
            for (const auto& f : CardFiles::walk(s.walks().walk(dcim)->files))
                if (!CardReread::letGoOf(dcim, f.rel)) heldBack.insert(f.rel);
            matched = LaneUpload::checkCardFolder(s, dcim, &reached);
            for (const std::string& rel : heldBack) matched.erase(rel);
        }
        std::vector<std::string> files;
        for (const auto& f : CardFiles::walk(s.walks().walk(dcim)->files))
            if (!matched.count(f.rel)) files.push_back(f.rel);
        if (!files.empty()) {
            bool asked = true;
            for (const std::string& file : ProvenUploads::check(s, dcim, files, &asked, stop)) matched.insert(file);
            reached = reached && asked;
        }
        // A check cut short proves nothing, and disproves nothing either.
        if (stopRequested()) return false;
        s.wipe().noteCardChecked(dcim, matched);
        std::vector<std::string> missing;
        std::size_t total = 0;
        for (const auto& f : CardFiles::walk(s.walks().walk(dcim)->files)) {
            ++total;
            if (!matched.count(f.rel)) missing.push_back(key + "/" + f.rel);
        }
        if (missing.empty()) continue;
        all = false;
        const std::string recorded = interrupted.count(dcim) ? " was being deleted by an earlier run"
                                                             : " is in the ledger as uploaded";
        if (!reached) {
            s.log(card + ": " + key + "/" + recorded + ", but " + label +
                      " could not be checked now — the card is not taken as already uploaded.",
                  "info");
            // Nor is the folder skipped by its ledger entry: it goes up again.
            s.unconfirmedInLedger().insert(key);
            continue;
        }
        // Without its record of what the files became there, the card
        // cannot be told from what went up: that is said, not a difference.
        const std::optional<std::string> unusable =
            s.settings().proofLedger ? LedgerStorage::fault(s.settings().proofLedger->path) : std::nullopt;
        if (unusable) {
            s.log(card + ": " + key + "/" + recorded + ", but " + s.settings().proofLedger->path.string() + " " +
                      *unusable + " — it holds what the card's files became at " + label + ", so " +
                      std::to_string(missing.size()) + " of its " + std::to_string(total) +
                      " file(s) cannot be proven there now (" + CardWipe::describe(missing, 5) +
                      "); the card is offloaded as new footage.",
                  "fail");
        } else {
            s.log(card + ": " + key + "/" + recorded + ", but " + std::to_string(missing.size()) + " of its " +
                      std::to_string(total) + " file(s) are not at " + label + " as they are on the card (" +
                      CardWipe::describe(missing, 5) + ") — the card differs from what was uploaded, so it is " +
                      "offloaded as new footage.",
                  "info");
        }
        if (!s.settings().ledger.forget(card, key)) {
            s.log("Ledger ✗ — could not correct the entry of " + key + " in " + s.settings().ledger.path.string(),
                  "fail");
        }
        // Its clips went up from this card as the ledger says, or not at
        // all: they are no duplicates to leave out of the copy.
        if (const auto& clips = s.settings().fileLedger;
            clips && !clips->forget(clips->scan(s.walks().walk(dcim)->files), card)) {
            s.log("Ledger ✗ — could not correct the clips of " + key + " in " + clips->path.string(), "fail");
        }
        // The card is offered again as new footage: what the pilot chooses
        // for it now is what happens to it.
        if (const auto& proofs = s.settings().proofLedger; proofs && interrupted.count(dcim) &&
                                                            !proofs->wipeEnded(card, key)) {
            s.log("Ledger ✗ — could not correct the note of the deletion of " + key + " in " + proofs->path.string(),
                  "fail");
        }
    }
    return all;
}

void CardRunDiscovery::startInLane() {
    services_->sound(SystemSound::start);
    if (hooks_.joinLane) hooks_.joinLane();
}

IdentifiedCard CardRunDiscovery::identify(const std::vector<std::string>& dcims) {
    CardSession& s = *session_;
    IdentifiedCard card;
    card.exif = s.exif().reader();
    card.role = CardRoleResolver::resolve(dcims, s.settings().fleet ? s.settings().fleet() : FleetLaneMap{}, *card.exif);
    const CardRole& role = card.role;
    if (auto noted = NewSerials::noteSeen(role.serial, prefs_); !noted) {
        s.log("Warning: could not note the card's serial as seen: " + noted.error().message, "info");
    }
    s.setRole(role.lane);
    s.medium().noteDevice(role.model, role.shortcode);
    std::tie(card.roleLabel, card.roleModule) = roleLabel(role.lane);
    return card;
}

CameraIndexes CardRunDiscovery::readCameraIndexes(const std::set<std::string>& clipNames) const {
    CameraIndexes indexes;
    indexes.sidecars = CardSidecars::read(session_->mount().string(), clipNames);
    const std::optional<SidecarIndex> live = indexes.sidecars.live();
    indexes.goggles = live && live->family == SidecarIndex::Family::goggles;
    return indexes;
}

void CardRunDiscovery::noteUnregisteredSerial(const CardRole& role) {
    if (role.unregisteredSN.empty()) return;
    session_->log("Unregistered serial detected: " + role.unregisteredSN +
                      " — add to fleet-registry.zsh to enable per-unit tracking.",
                  "info");
}

std::string CardRunDiscovery::describeDevice(const CardRole& role, bool goggles) {
    const std::string displayModel =
        goggles && ASCII::lowercased(role.model) == "default encoding" ? "DJI Goggles" : role.model;
    std::string description;
    for (const std::string& part : {role.shortcode, displayModel}) {
        if (part.empty()) continue;
        description += (description.empty() ? "" : " ") + part;
    }
    return description;
}

void CardRunDiscovery::logCardAndDestination(const DiscoveredCard& found) {
    CardSession& s = *session_;
    s.log(std::string(s.isOnboardStorage() ? "Drone storage" : "Card") + ": " + s.card() + " — " +
              std::to_string(found.dcims.size()) + " DCIM folder(s) found  [" + found.identity.roleLabel +
              (found.description.empty() ? "" : " — " + found.description) + "]",
          "");
    if (s.settings().rclone) {
        s.log("Destination: " + options_.uploadConfig.destLabel(), "");
    } else {
        s.log("Destination: " + options_.uploadConfig.destLabel() + "  — not usable yet (" +
                  (options_.bucketMissing ? "the S3 bucket is missing" : "no destination chosen, or rclone / its access key is missing") +
                  "), so nothing can be uploaded",
              "fail");
    }
}

void CardRunDiscovery::postCardEvents(const DiscoveredCard& found) {
    CardSession& s = *session_;
    const CardRole& role = found.identity.role;
    s.post(EngineEvent::CardStart{s.card(), static_cast<int>(found.dcims.size())});
    if (s.isOnboardStorage()) s.post(EngineEvent::SourceKind{"Drone Storage"});
    if (hooks_.startPreview) hooks_.startPreview(found.dcims);
    s.post(EngineEvent::Inventory{found.inventory});
    s.post(EngineEvent::Identity{s.role(), role.model, role.shortcode});
}

void CardRunDiscovery::openSessionRecord(const CardRole& role, std::size_t dcimCount) {
    CardSession& s = *session_;
    LogFields fields{
        {"dcim_count", static_cast<long long>(dcimCount)},
        {"fleet_step", role.step},
        {"detected_serial", textOrNull(role.serial)},
        {"detected_model", textOrNull(role.model)},
        {"shortcode", textOrNull(role.shortcode)},
        {"unregistered_sn", textOrNull(role.unregisteredSN)},
        {"destination", options_.uploadConfig.destLabel()},
        {"destination_kind", std::string(rawValue(options_.uploadConfig.method))},
        {"display_name", options_.displayName},
        {"mac", options_.fullMAC},
        {"fleet_registry", registry_ ? registry_->systemPath.string() : std::string()},
    };
    for (auto& field : s.cardFields()) fields.push_back(std::move(field));
    s.jlog("session_start", fields);
}

void CardRunDiscovery::logIndexSummary(const CameraIndexes& indexes, std::size_t clipCount) {
    const CardSidecarInfo& sidecars = indexes.sidecars;
    if (sidecars.indexes.empty()) return;
    CardSession& s = *session_;
    const std::string deviceClass = sidecars.deviceClass();
    const std::string source = sidecars.sourceIndex();
    const std::string history = sidecars.history();
    const std::optional<SidecarIndex> live = sidecars.live();
    const long long matched = live ? live->matched : 0;
    s.log("CARD INFO ▶ " + (deviceClass.empty() ? std::string("unrecognised camera index") : deviceClass) +
              (source.empty() ? ""
                              : " — index " + source + ", " + std::to_string(matched) + " of " +
                                    std::to_string(clipCount) + " clip(s) described") +
              (history.empty() ? "" : "; earlier use: " + history),
          "");
    s.jlog("card_sidecars", {{"device_class", deviceClass},
                             {"index", source},
                             {"clips_described", matched},
                             {"clips_on_card", static_cast<long long>(clipCount)},
                             {"history", history},
                             {"indexes", static_cast<long long>(sidecars.indexes.size())}});
}

std::optional<RunOutcome> CardRunDiscovery::graceCountdown() {
    if (!prompts_->graceCancelled(options_.graceSeconds)) return std::nullopt;
    session_->log("Transfer cancelled during grace period — " + session_->card() + " will not be processed.", "info");
    session_->post(EngineEvent::Inventory{std::nullopt});
    return RunOutcome::CancelledDuringGrace{};
}

}  // namespace ferrow
