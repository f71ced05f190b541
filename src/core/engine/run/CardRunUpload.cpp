#include "engine/run/CardRunUpload.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <string_view>
#include <thread>

#include "cards/FolderCards.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/DestinationSurvey.hpp"
#include "engine/upload/EarlyUpload.hpp"
#include "engine/upload/Pass3.hpp"
#include "engine/upload/ProvenUploads.hpp"
#include "engine/records/CardWipe.hpp"
#include "engine/copy/VerifiedCopy.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "postprocess/GyroflowQueue.hpp"
#include "stamping/Stamper.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

bool readOnly(const CardRunUpload::Hooks& hooks, const CardSession& s) {
    return hooks.isReadOnly ? hooks.isReadOnly(s.mount()) : false;
}

constexpr std::string_view kRefused = "could not be deleted: ";

bool refused(const CardWipe::Kept& k) { return k.reason.compare(0, kRefused.size(), kRefused) == 0; }

// Step 39 for a card held after an upload without failures: what the pilot
// asked to delete goes, file by file, as far as this run proved it at the
// destination. Returns what was kept; `notCleared` gets the card folders
// ("DCIM/") holding a proven file the card would not let go of.
std::vector<CardWipe::Kept> confirmAndDelete(CardSession& s, SystemServices& services,
                                             const CardRunUpload::Input& input, const std::string& label,
                                             bool readOnly, bool localCopyFailed, const std::function<bool()>& stopping,
                                             std::vector<std::string>& notCleared) {
    const std::string card = s.card();
    const bool folderCard = s.isFolderCard();
    std::vector<CardWipe::Kept> kept;
    // Derivative clips the pilot chose to delete were left out of the upload
    // on purpose.
    for (const auto& clip : input.derivativeClips)
        if (const auto folder = CardWipe::folderOf(clip, input.dcimList)) s.wipe().noteChosen(*folder, clip);
    if (localCopyFailed) {
        s.log("The cached copy could not be kept — nothing deleted from card (the working copy was kept; "
              "fix the cache drive and re-run).",
              "fail");
        return kept;
    }
    s.log(CardSession::rule(), "");
    if (input.wipe && readOnly) {
        const std::string message = card +
                                    " is write-protected (read-only), so DCIM could not be deleted. "
                                    "Everything is uploaded and verified; check the card's lock switch "
                                    "before reusing it.";
        s.log("⚠ " + message, "fail");
        services.sound(SystemSound::fail);
        services.notify(Notice{"Ferrow — Card Is Write-Protected ⚠", message, Notice::Kind::attention, card});
    } else if (input.wipe) {
        s.log("Upload confirmed on " + label + " — deleting " + (folderCard ? "the DCIM folder" : "DCIM") + " from " +
                  (folderCard ? "the folder" : "card") + "…",
              "info");
        {
            const ProvenUploads::WipeUnderWay underWay(s, input.dcimList);
            kept = s.wipe().wipeFolders(s, input.dcimList, stopping, false);
        }
        std::string refusal;
        for (const auto& dcim : input.dcimList) {
            const std::string prefix = s.wipe().key(dcim) + "/";
            for (const CardWipe::Kept& k : kept) {
                if (k.path.compare(0, prefix.size(), prefix) != 0 || !refused(k)) continue;
                notCleared.push_back(prefix);
                if (refusal.empty()) refusal = k.reason.substr(kRefused.size());
                break;
            }
        }
        if (!notCleared.empty()) {
            const std::string message = card + " was NOT cleared — " + CardWipe::describe(notCleared) +
                                        " could not be deleted (" + refusal +
                                        "). Everything is uploaded and verified; clear the card yourself "
                                        "before reusing it.";
            s.log("⚠ " + message, "fail");
            services.sound(SystemSound::fail);
            services.notify(Notice{"Ferrow — Card Not Cleared ⚠", message, Notice::Kind::attention, card});
        }
    } else if (!input.derivativeClips.empty()) {
        s.log("Upload confirmed on " + label + " — deleting derivative clip(s) from card…", "info");
        kept = s.wipe().wipeFiles(s, input.dcimList, input.derivativeClips, stopping);
    }
    if (folderCard && input.wipe && kept.empty()) {
        const auto [message, removed] = FolderCards::removeShell(s.mount().string());
        s.log(message, removed ? "ok" : "info");
    }
    return kept;
}

bool askedToStop(const CardRunUpload::Hooks& hooks) { return hooks.stopRequested && hooks.stopRequested(); }

bool ejectCard(const CardRunUpload::Hooks& hooks) { return hooks.eject ? hooks.eject() : false; }

void speak(SystemServices& services, const CardRunUpload::Hooks& hooks, const std::string& text, bool urgent) {
    if (hooks.say) {
        hooks.say(text, urgent);
    } else {
        services.speak(text, urgent, std::nullopt);
    }
}

// Step 36: where the ready folders go, the markers there and their heartbeat.
struct OpenedDestinations {
    std::vector<ReadyFolder> targets;  // with their destinations, surveyed
    int failures = 0;                  // folders given up: the destination left its drive
    std::vector<UploadMarkers::MarkerTarget> markers;
    std::unique_ptr<UploadMarkers::Heartbeat> heartbeat;
};

OpenedDestinations openDestinations(const std::shared_ptr<CardSession>& sessionPtr, const CopyHandover& input,
                                    const CardRunUpload::Hooks& hooks) {
    CardSession& s = *sessionPtr;
    OpenedDestinations opened;
    if (!input.targets.empty()) DestinationCheck::noteUnverifiedTLS(s);
    opened.targets = input.targets;
    if (const auto moved = DestinationCheck::leftItsDrive(s); moved && !opened.targets.empty()) {
        // Nothing goes onto whatever now stands where the drive was.
        s.log("PASS 3 ✗ — " + *moved + " Nothing was uploaded; the staged copies and the card were left untouched.",
              "fail");
        opened.failures += static_cast<int>(opened.targets.size());
        opened.targets.clear();
    }
    for (auto& t : opened.targets) {
        if (askedToStop(hooks)) break;
        // A folder sent while the card was read a second time keeps the
        // place its sending was surveyed for: surveyed again, it would
        // find its own files there.
        const std::optional<DestinationSurvey::Chosen> early = hooks.early ? hooks.early->chosen(t.src) : std::nullopt;
        const DestinationSurvey::Chosen chosen = early ? *early : DestinationSurvey::survey(s, t.src, t.localDCIM, *t.found);
        t.dateFolder = chosen.dateFolder;
        t.bytesToUpload = chosen.bytesToUpload;
        t.dest = DestinationCheck::destinationIn(s, t.src, s.role(), t.dateFolder);
    }
    opened.markers = CardRunUpload::markerTargets(s, opened.targets);
    // The markers written before the early sending are not written again;
    // their heartbeats end here, and this one rewrites every marker.
    const std::vector<UploadMarkers::MarkerTarget> written =
        hooks.early ? hooks.early->takeMarkers() : std::vector<UploadMarkers::MarkerTarget>{};
    std::vector<UploadMarkers::MarkerTarget> unwritten;
    for (const auto& m : opened.markers)
        if (std::find(written.begin(), written.end(), m) == written.end()) unwritten.push_back(m);
    if (!opened.markers.empty()) {
        // A marker that did not arrive is logged by writeSentinel; the upload goes on.
        if (!unwritten.empty()) (void)UploadMarkers::writeSentinels(s, unwritten, UploadMarkers::uploading);
        opened.heartbeat = UploadMarkers::Heartbeat::start(sessionPtr, opened.markers, hooks.heartbeatInterval);
    }
    return opened;
}

// Step 37: the folders that failed their mission stamping or pass 3 (or
// were left because the run was asked to stop).
int uploadFolders(Pass3& pass3, const std::optional<Stamper::Mission>& mission, const std::vector<ReadyFolder>& targets,
                  const CardRunUpload::Hooks& hooks) {
    int failures = 0;
    for (const auto& t : targets) {
        if (askedToStop(hooks)) {
            ++failures;
            continue;
        }
        if (mission && !t.found->missionEmbedded && hooks.embedMission) {
            // The files the mission is written into are stamped: their
            // upload is proven by their media, which the stamp leaves.
            const auto rewritten = VerifiedCopy::rewrittenBy(
                t.localDCIM.string(), *t.found, [&] { hooks.embedMission(t.localDCIM, *mission, VerifiedCopy::unparsedMedia(*t.found)); });
            if (!rewritten.empty()) {
                auto found = std::make_shared<FolderFindings>(*t.found);
                for (const auto& [rel, now] : rewritten) found->rewrittenByStamping.insert_or_assign(rel, now);
                ReadyFolder stamped = t;
                stamped.found = std::move(found);
                if (!pass3.transferPass3(stamped)) ++failures;
                continue;
            }
        }
        if (!pass3.transferPass3(t)) ++failures;
    }
    return failures;
}

// Step 39: what the confirmation, the deletion and the deferred eject leave.
struct Settlement {
    int failures = 0;                     // of the whole run, with any found now
    bool ejected = false;
    std::vector<CardWipe::Kept> kept;     // files that stayed on the card, unproven
    std::vector<std::string> notCleared;  // card folders the card refused to delete
    bool localCopyFailed = false;         // a kept copy could not be made: nothing was deleted
    std::vector<std::string> chosenGone;  // clips the pilot chose to delete, off the card now
    // Files that went up without proof that the destination holds the
    // card's footage, each with why: they stay on the card.
    std::vector<std::pair<std::string, std::string>> footageNotProven;
};

// A card that is not wiped keeps the duplicates left out of the copy, and
// this run proved their bytes nowhere: they are named, and the card is not
// called safe to format. (A wipe keeps and names them itself.)
std::vector<CardWipe::Kept> unprovenDuplicates(CardSession& s, const CopyHandover& input, const std::string& label) {
    std::vector<std::pair<std::string, std::vector<CardWipe::Kept>>> byFolder;
    std::size_t count = 0;
    for (const ReadyFolder& t : input.targets) {
        std::vector<CardWipe::Kept> left = s.wipe().leftOut(t.src);
        if (left.empty()) continue;
        count += left.size();
        byFolder.emplace_back(s.wipe().key(t.src), std::move(left));
    }
    std::vector<CardWipe::Kept> all;
    if (byFolder.empty()) return all;
    s.log(std::to_string(count) + " file(s) of " + s.card() + " are proven neither here nor on " + label +
              " — they were left out of the upload as duplicates and stay on the card:",
          "fail");
    for (auto& [folderKey, left] : byFolder) {
        CardWipe::report(s, folderKey, left);
        all.insert(all.end(), left.begin(), left.end());
    }
    return all;
}

Settlement settle(CardSession& s, SystemServices& services, Pass3& pass3, const CopyHandover& input,
                  const CardRunUpload::Hooks& hooks, const OpenedDestinations& opened, int failures,
                  const std::string& label) {
    Settlement settled{failures, input.ejected, {}, {}, pass3.localCopyFailed(), {}, pass3.footageNotProven()};
    bool markersWritten = true;
    const bool deleting = input.hold && (input.wipe || !input.derivativeClips.empty());
    const int folders = std::max<int>(1, static_cast<int>(opened.targets.size()));
    // A local folder that has left its drive since the preflight: what was
    // checked there may not be where the footage is, so nothing is marked,
    // recorded, cleaned or deleted on the strength of it.
    const auto destinationLeft = [&](const std::string& what) {
        const auto moved = DestinationCheck::leftItsDrive(s);
        if (!moved) return false;
        s.log(what + " — " + *moved, "fail");
        settled.failures += folders;
        return true;
    };
    if (settled.failures == 0) destinationLeft("Nothing marked done, recorded or deleted from " + s.card());
    if (settled.failures == 0) {
        if (!askedToStop(hooks)) {
            // The folders' ledgers need nothing of the done markers: they are
            // written while the markers go up, and told after them.
            std::jthread records;
            if (!opened.markers.empty()) records = std::jthread([&pass3] { pass3.recordAhead(); });
            markersWritten = UploadMarkers::writeSentinels(s, opened.markers, UploadMarkers::done);
        }
        if (!pass3.finish(!markersWritten)) settled.failures += folders;
    }
    if (settled.failures == 0 && deleting) destinationLeft("Nothing deleted from " + s.card());
    if (settled.failures > 0) {
        // Nothing is deleted: the card can go.
        pass3.keepStaged();
        if (input.hold) {
            s.log("Upload had errors — nothing deleted from card.", "fail");
            settled.ejected = ejectCard(hooks);
        }
        return settled;
    }
    bool foldersWiped = false;
    if (input.hold) {
        const bool protectedCard = readOnly(hooks, s);
        foldersWiped = input.wipe && !protectedCard && !settled.localCopyFailed;
        settled.kept = confirmAndDelete(s, services, input, label, protectedCard, settled.localCopyFailed,
                                        [&hooks] { return askedToStop(hooks); }, settled.notCleared);
        for (const auto& clip : input.derivativeClips)
            if (!FileWalk::entryExists(clip)) settled.chosenGone.push_back(clip.filename().string());
        settled.ejected = ejectCard(hooks);
    }
    if (!foldersWiped) {
        const std::vector<CardWipe::Kept> unproven = unprovenDuplicates(s, input, label);
        settled.kept.insert(settled.kept.end(), unproven.begin(), unproven.end());
    }
    return settled;
}

// Step 40: the verdict in the log, aloud and as a notification, and the
// "session_complete" record.
RunOutcome verdict(CardSession& s, SystemServices& services, const CopyHandover& input,
                   const CardRunUpload::Hooks& hooks, const Settlement& settled, const std::string& label) {
    const int n = static_cast<int>(input.dcimList.size());
    const int failures = settled.failures;
    const bool ejected = settled.ejected;
    // Clips the pilot chose to delete are counted as such, never as kept or
    // as uploaded.
    const auto chosenLine = [&] {
        if (settled.chosenGone.empty()) return;
        s.log("           ✓ " + std::to_string(settled.chosenGone.size()) +
                  " derivative clip(s) deleted by the pilot's choice, not uploaded: " +
                  CardWipe::describe(settled.chosenGone),
              "ok");
    };
    const std::vector<CardWipe::Kept>& kept = settled.kept;
    const std::vector<std::string>& notCleared = settled.notCleared;
    const auto say = [&](const std::string& text, bool urgent) { speak(services, hooks, text, urgent); };
    const std::string others = hooks.others ? hooks.others() : std::string();
    const std::string card = s.card();
    const bool folderCard = s.isFolderCard();
    const bool onboard = !folderCard && s.isOnboardStorage();
    s.log(CardSession::rule(), "");
    std::string word;
    std::optional<RunOutcome> outcome;
    int unstamped = 0;
    std::string unstampedCause;
    if (failures > 0) {
        s.log("FAILURE ✗  " + std::to_string(failures) + " DCIM folder(s) failed transfer or verification. " +
                  (folderCard ? std::string("The folder was NOT deleted.") : "DO NOT format " + card + "."),
              "fail");
        const auto& notProven = settled.footageNotProven;
        for (std::size_t i = 0; i < notProven.size() && i < 10; ++i)
            s.log("           ✗ " + notProven[i].first + " stays on " + card + ": " + notProven[i].second + ".", "fail");
        if (notProven.size() > 10)
            s.log("           ✗ … and " + std::to_string(notProven.size() - 10) + " more file(s) not proven on " + label +
                      " (see above).",
                  "fail");
        services.sound(SystemSound::fail);
        say("Transfer failed on " + card + ". Do not format the " + (onboard ? "drone storage" : "card") +
                ". Check the log." + others,
            true);
        services.notify(Notice{"Ferrow FAILED ✗",
                               card + ": " + std::to_string(failures) + " error(s) — DO NOT format. See: " +
                                   s.logFile().string(),
                               Notice::Kind::failure, card});
        outcome = RunOutcome(RunOutcome::Failed{failures});
        word = "failure";
    } else if (!kept.empty()) {
        const int count = static_cast<int>(kept.size());
        s.log("KEPT ⚠  " + std::to_string(n) + " DCIM folder(s) copied, verified, and uploaded, but " +
                  std::to_string(count) + " file(s) were kept on " + card + " (" + CardWipe::summary(kept) + "). " +
                  (folderCard ? std::string("The folder was NOT cleared.") : "DO NOT format " + card + "."),
              "fail");
        chosenLine();
        // Kept only because the card would not let go of proven files: the
        // footage is safe, the card was not cleared (already sounded and
        // notified where the wipe was refused).
        const bool onlyRefused = !notCleared.empty() && std::all_of(kept.begin(), kept.end(), refused);
        if (!notCleared.empty()) {
            s.log("           ⚠ " + card + " was NOT cleared" +
                      (onlyRefused ? "; its footage IS safely on " + label + "." : std::string(".")),
                  "fail");
        }
        if (onlyRefused) {
            say("Transfer of " + card + " complete and verified, but the " +
                    (folderCard ? std::string("folder") : onboard ? std::string("drone storage") : std::string("card")) +
                    " was not cleared." + others,
                true);
        } else {
            services.sound(SystemSound::fail);
            say("Transfer of " + card + " finished, but " + std::to_string(count) + " file" +
                    (count == 1 ? "" : "s") + " could not be proven at the destination and stayed on the " +
                    (folderCard ? std::string("folder") : onboard ? std::string("drone storage") : std::string("card")) +
                    ". Do not format it. Check the log." + others,
                true);
            services.notify(Notice{"Ferrow — Files Kept ⚠",
                                   card + ": " + std::to_string(count) + " file(s) kept — DO NOT format. See: " +
                                       s.logFile().string(),
                                   Notice::Kind::failure, card});
        }
        outcome = RunOutcome(RunOutcome::FilesKept{count, ejected});
        word = "files_kept";
    } else if (input.skipped == n) {
        s.log("SKIP ✓  All " + std::to_string(n) + " DCIM folder(s) already on file — nothing transferred.", "ok");
        services.sound(SystemSound::ok);
        say(std::string(onboard ? "Drone storage" : "Card") + " " + card +
                ". All footage is already on file. No transfer needed." + others,
            false);
        services.notify(Notice{"Ferrow ✓", card + ": already transferred — nothing to do", Notice::Kind::done, card});
        outcome = RunOutcome(RunOutcome::Success{ejected, true});
        word = "skipped";
    } else {
        // The footage is proven whatever the stamps did; but files that went
        // up without their stamps are said, with the cause, never a plain
        // success.
        const StampTally& tally = *input.stamping.tally;
        unstamped = static_cast<int>(tally.count());
        // One cause shared by every file is said once; files of several
        // causes are each named with their own, never another file's.
        const bool oneCause = tally.oneCause();
        unstampedCause = oneCause ? tally.cause() : std::string("each file's own cause is in the log");
        if (unstamped == 0) {
            s.log("SUCCESS ✓  All " + std::to_string(n) + " DCIM folder(s) copied, verified, and uploaded.", "ok");
        } else {
            s.log("UPLOADED ⚠  All " + std::to_string(n) + " DCIM folder(s) copied, verified, and uploaded, but " +
                      std::to_string(unstamped) + " file(s) went up without their metadata stamps" +
                      (oneCause ? ": " + unstampedCause + "." : std::string(", for the causes named below.")),
                  "fail");
            std::string names;
            const std::vector<std::string> files = tally.files();
            for (std::size_t i = 0; i < files.size() && i < 10; ++i) {
                names += (names.empty() ? "" : ", ") + files[i].substr(files[i].rfind('/') + 1);
                if (!oneCause) names += " (" + tally.causeOf(files[i]) + ")";
            }
            if (files.size() > 10) names += ", and " + std::to_string(files.size() - 10) + " more";
            s.log("           ⚠ Without their stamps: " + names, "fail");
        }
        chosenLine();
        if (settled.localCopyFailed) {
            s.log("           ⚠ The cached copy on this computer could not be kept, so " + card +
                      " was NOT erased and the working copy was kept. The footage IS safely on " + label +
                      "; free up space for the local copy (or turn it off) before wiping the card.",
                  "fail");
        } else if (folderCard) {
            s.log("           ✓ The folder's footage is verified on " + label + ".", "ok");
        } else {
            s.log("           ✓ Safe to format " + card + " " + (onboard ? "in the drone" : "in-camera") + ".",
                  "ok");
        }
        services.sound(SystemSound::ok);
        const std::string spokenStamps =
            unstamped == 0 ? std::string()
                           : " But " + std::to_string(unstamped) + (unstamped == 1 ? " file" : " files") +
                                 " went up without their metadata stamps. Check the log.";
        const std::string noteStamps =
            unstamped == 0 ? std::string()
                           : "; " + std::to_string(unstamped) + " file(s) uploaded without their metadata stamps (" +
                                 unstampedCause + "). See: " + s.logFile().string();
        const std::string title = unstamped == 0 ? "Ferrow Complete ✓" : "Ferrow Complete — Stamps Missing ⚠";
        const Notice::Kind kind = unstamped == 0 ? Notice::Kind::done : Notice::Kind::attention;
        if (folderCard) {
            say("Transfer of folder " + card + " complete and verified." + spokenStamps + others, false);
            services.notify(Notice{title, card + ": all files verified" + noteStamps, kind, card});
        } else {
            say("Transfer of " + card + " complete and verified. Safe to format the " +
                    (onboard ? "storage in the drone" : "card in camera") + "." + spokenStamps + others,
                false);
            services.notify(Notice{title,
                                   card + ": all files verified — safe to format " +
                                       (onboard ? "in the drone" : "in-camera") + noteStamps,
                                   kind, card});
        }
        outcome = RunOutcome(RunOutcome::Success{ejected, false, unstamped});
        word = "success";
    }
    s.jlog("session_complete", {{"outcome", input.skipped == n ? std::string("skipped") : word},
                                {"total_dcim", n},
                                {"failures", failures},
                                {"skipped", input.skipped},
                                {"elapsed_s", hooks.elapsedSeconds ? hooks.elapsedSeconds() : std::int64_t{0}},
                                {"ejected", ejected},
                                {"unstamped", unstamped}});
    return *outcome;
}

}  // namespace

void CardRunUpload::handOff(CardSession& s, const Hooks& hooks, const CatalogFiling& filed,
                            const std::vector<Target>& targets) {
    if (!filed.panoramaFolders.empty()) {
        s.log("PANORAMA ▶ " + std::to_string(filed.panoramaFolders.size()) +
                  " panorama folder(s) filed — handing them to the preview renderer",
              "info");
        if (s.settings().panoramasReady) s.settings().panoramasReady(filed.panoramaFolders);
    }
    if (!filed.files.empty()) {
        const auto autoClips = hooks.autoClips ? hooks.autoClips(filed.files) : std::vector<std::string>{};
        const auto studio = hooks.studioFiles ? hooks.studioFiles(filed.files) : std::vector<std::string>{};
        if (!autoClips.empty()) {
            s.log("GYROFLOW ▶ " + std::to_string(autoClips.size()) +
                      " Avata 2 / Neo 2 clip(s) filed — handing them to the stabilizer",
                  "info");
            if (s.settings().gyroflowReady) s.settings().gyroflowReady(autoClips);
        }
        if (!studio.empty()) {
            s.log("DJI STUDIO ▶ " + std::to_string(studio.size()) +
                      " 360° file(s) filed — ready to open in DJI Studio",
                  "info");
            if (s.settings().studioReady) s.settings().studioReady(studio);
        }
    }
    for (const auto& t : targets) {
        const std::optional<AvataSettings::Report>& report = t.found->cameraSettings;
        if (!report || ASCII::lowercased(report->model).find("avata2") == std::string::npos) continue;
        if (s.settings().avataSettingsReady) s.settings().avataSettingsReady(*report);
        break;
    }
}

namespace {

// Step 42: registry drops, the run's logs, and the tidy-up of the folders
// this run wrote to.
void tidyUp(CardSession& s, const CardRunUpload::Hooks& hooks,
            const std::vector<UploadMarkers::MarkerTarget>& markers, const CatalogFiling& filed) {
    // The drops go first: their folder is among those tidied.
    if (hooks.pushRegistryDrops) hooks.pushRegistryDrops();
    // The logs go up while the folders are tidied: each is a few tool runs,
    // mostly their starts, and neither needs the other.
    std::jthread logs;
    if (hooks.uploadLog) logs = std::jthread([&hooks] { hooks.uploadLog(); });
    if (const auto& target = s.settings().rclone; target && !askedToStop(hooks)) {
        std::vector<std::string> folders;
        for (const auto& m : markers) folders.push_back(m.dest);
        folders.insert(folders.end(), filed.folders.begin(), filed.folders.end());
        folders.push_back(target->path("RegistryDrop"));
        UploadMarkers::removeAppleDouble(s, folders);
    }
}

}  // namespace

std::vector<UploadMarkers::MarkerTarget> CardRunUpload::markerTargets(CardSession& session,
                                                                      const std::vector<Target>& targets) {
    std::vector<UploadMarkers::MarkerTarget> list;
    if (session.settings().layout != DestinationLayout::receiving) return list;
    for (const auto& t : targets) {
        if (!t.found->laneFiles.empty()) {
            for (const auto& [lane, files] : t.found->laneFiles)
                UploadMarkers::addSentinel(list, {DestinationCheck::destinationIn(session, t.src, lane, t.dateFolder), lane});
        } else {
            UploadMarkers::addSentinel(list, {t.dest, session.role()});
        }
    }
    return list;
}

CardRunUpload::Ending CardRunUpload::run(const std::shared_ptr<CardSession>& sessionPtr, SystemServices& services,
                                         const Input& input, const Hooks& hooks) {
    CardSession& s = *sessionPtr;
    const std::string label = DestinationCheck::label(s.settings());

    // 36. Where each folder goes (never onto other footage of the same
    // names), then the upload markers there and their heartbeat.
    OpenedDestinations opened = openDestinations(sessionPtr, input, hooks);

    // 37. Mission stamping and pass 3 of every ready folder. The folders are
    // recorded only after the done markers, on a run without failures whose
    // destination is found where it was, and their staged copies removed
    // once the verdict is told.
    Pass3 pass3(sessionPtr, Pass3::Context{input.missionTitle});
    pass3.deferCleanup = true;
    pass3.early = hooks.early;
    const int failures = input.failures + opened.failures + uploadFolders(pass3, input.stamping.mission, opened.targets, hooks);
    // What was sent early and not taken up by pass 3 (a stopped run, a list
    // that changed) leaves the destination before any done marker.
    if (hooks.early) hooks.early->withdrawUntaken();

    // 38. The heartbeat ends (and its thread is gone) before any done marker.
    if (opened.heartbeat) opened.heartbeat->stop();
    opened.heartbeat.reset();

    // No step after the upload reads or writes a file's tags: the run's
    // long-lived exiftools end beside the steps left, not after them.
    std::jthread toolsEnd([&s] { s.exif().finish(); });

    // 39. Confirmation, deletion and the deferred eject. Nothing leaves the
    // card but through the session's CardWipe, and nothing once the run was
    // asked to stop. Nothing is deleted either on the strength of a local
    // folder that has left its drive since the preflight: what was checked
    // there may not be where the footage is.
    const Settlement settled = settle(s, services, pass3, input, hooks, opened, failures, label);

    // 40. Verdict, as soon as it is known; the staged copies of the folders
    // recorded as uploaded are removed after it.
    const RunOutcome outcome = verdict(s, services, input, hooks, settled, label);
    pass3.removeStaging();

    // 41. Hand-offs.
    if (settled.failures == 0) handOff(s, hooks, pass3.filed(), input.targets);

    // 42. Registry drops, the run's logs and the tidy-up, failures or not.
    tidyUp(s, hooks, opened.markers, pass3.filed());
    return {outcome, settled.ejected, opened.markers};
}

std::vector<std::string> CardRunUpload::stabilisableClips(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& clip : GyroflowQueue::autoClips(files)) out.push_back(clip.string());
    return out;
}

std::vector<std::string> CardRunUpload::studioFilesOf(const std::vector<std::string>& files) {
    std::vector<std::string> out;
    for (const auto& file : GyroflowQueue::studioFiles(files)) out.push_back(file.string());
    return out;
}

}  // namespace ferrow
