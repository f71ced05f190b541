/*
 * Uploads the staged folders of a card, then clears the card if asked, ejects it, announces the
 * verdict and hands the filed footage on. Control runs straight down through run(), and the
 * running failure count steers it: a count above zero rules out done markers, deletion and
 * hand-offs and makes the verdict a failure. Heartbeat, upload and deletion share the session,
 * while what belongs to the card run itself (eject, speech, stop request) comes in as hooks. The
 * order matters: uploads finish before the heartbeat stops, deletion follows the done markers, and
 * the eject follows deletion.
 */
#include "engine/CardRunUpload.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "cards/FolderCards.hpp"
#include "engine/CardRun.hpp"
#include "engine/CardSession.hpp"
#include "engine/DestinationCheck.hpp"
#include "engine/DestinationSurvey.hpp"
#include "engine/Pass3.hpp"
#include "engine/WipeGuard.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

// Built by appending because the line character takes three bytes in UTF-8, so the fill
// constructor of std::string, which repeats a single char, can't make it. The result is 64
// characters wide but 192 bytes long.
std::string rule() {
    std::string line;
    for (int i = 0; i < 64; ++i) line += "─";
    return line;
}

}  // namespace

// Lists the folders that get an upload marker. Any layout other than receiving yields an empty
// list, and run() then writes no marker and starts no heartbeat. Call it once each target's dest
// is final, because the branch without lanes copies that field.
std::vector<UploadMarkers::MarkerTarget> CardRunUpload::markerTargets(CardSession& session,
                                                                      const std::vector<Target>& targets) {
    std::vector<UploadMarkers::MarkerTarget> list;
    if (session.settings.layout != DestinationLayout::receiving) return list;
    for (const auto& t : targets) {
        // Lanes are looked up by the staged folder's path string, not by the card's path. A folder
        // split into two lanes asks for two markers, each at the lane's own destination with the
        // lane as its role; a folder with no entry, or an empty one, asks for one at its dest
        // under the session's role.
        auto it = session.laneFiles.find(t.localDCIM.string());
        if (it != session.laneFiles.end() && !it->second.empty()) {
            for (const auto& [lane, files] : it->second)
                UploadMarkers::addSentinel(list, {DestinationCheck::destination(session, t.src, lane), lane});
        } else {
            UploadMarkers::addSentinel(list, {t.dest, session.role()});
        }
    }
    return list;
}

// Carries out steps 36 to 42 on the calling thread and returns the outcome, the eject state and
// the marker list. Trouble is counted in failures and does not end the run early, so the verdict,
// the log upload and the registry hook are reached even when nothing could be uploaded.
CardRunUpload::Result CardRunUpload::run(const std::shared_ptr<CardSession>& sessionPtr, SystemServices& services,
                                         const Input& input, const Hooks& hooks) {
    CardSession& s = *sessionPtr;
    const std::string label = DestinationCheck::label(s.settings);
    const int n = static_cast<int>(input.dcimList.size());
    int failures = input.failures;
    bool ejected = input.ejected;
    // A hook may be left empty. Without this one the card counts as not ejected, and without the
    // next one a stop is never seen.
    auto eject = [&] { return hooks.eject ? hooks.eject() : false; };
    auto stopping = [&] { return hooks.stopRequested && hooks.stopRequested(); };
    auto say = [&](const std::string& text, bool urgent) {
        if (hooks.say) {
            hooks.say(text, urgent);
        } else {
            services.speak(text, urgent, std::nullopt);
        }
    };

    // 36. Where each folder goes (never onto other footage of the same
    // names), then the upload markers there and their heartbeat.
    if (!input.targets.empty()) DestinationCheck::noteUnverifiedTLS(s);
    // A copy, because the input is const while the list may be emptied and each dest is worked out
    // again below.
    std::vector<Target> targets = input.targets;
    if (const auto moved = DestinationCheck::leftItsDrive(s); moved && !targets.empty()) {
        // Nothing goes onto whatever now stands where the drive was.
        s.log("PASS 3 ✗ — " + *moved + " Nothing was uploaded; the staged copies and the card were left untouched.",
              "fail");
        // Each ready folder counts as failed, so three of them add 3. Emptying the list turns the
        // loops below into no-ops, and the raised count is what later keeps the card from being
        // wiped.
        failures += static_cast<int>(targets.size());
        targets.clear();
    }
    for (auto& t : targets) {
        // Folders not reached keep the dest they came with. The upload loop below asks for a stop
        // again before each folder and counts them as failed.
        if (stopping()) break;
        // The survey comes before the destination is asked for, so that the answer can take
        // account of what was found there.
        DestinationSurvey::survey(s, t.src, t.localDCIM);
        t.dest = DestinationCheck::destination(s, t.src);
    }
    const auto markers = markerTargets(s, targets);
    std::unique_ptr<UploadMarkers::Heartbeat> heartbeat;
    if (!markers.empty()) {
        for (const auto& m : markers) UploadMarkers::writeSentinel(s, m.dest, UploadMarkers::uploading, m.role);
        heartbeat = UploadMarkers::Heartbeat::start(sessionPtr, markers, hooks.heartbeatInterval);
    }

    // 37. Mission stamping and pass 3 of every ready folder.
    Pass3 pass3(sessionPtr);
    // A folder that fails does not hold up the ones after it; each adds one to the count.
    for (const auto& t : targets) {
        if (stopping()) {
            // Counts on instead of leaving the loop: with five folders and a stop after the
            // second, failures rises by 3. Leaving without counting would let the run pass for a
            // complete upload and open the way to deletion.
            ++failures;
            continue;
        }
        // Stamping works on the staged copy and has to come before pass 3, so that the uploaded
        // files carry the mission. The check for an embedded mission avoids stamping a folder
        // twice.
        if (s.stagedMission && !Pass3::missionAlreadyEmbedded(s, t.localDCIM) && hooks.embedMission)
            hooks.embedMission(t.localDCIM, *s.stagedMission);
        if (!pass3.transferPass3(t.src, t.dest, t.staging, t.localDCIM, t.fp)) ++failures;
    }

    // 38. The heartbeat ends (and its thread is gone) before any done marker.
    if (heartbeat) heartbeat->stop();
    heartbeat.reset();

    // 39. Confirmation, deletion and the deferred eject. Nothing is deleted
    // on the strength of a local folder that has left its drive since the
    // preflight: what was checked there may not be where the footage is.
    bool heldBack = false;
    std::vector<std::string> notCleared;  // DCIM folders the card refused to delete
    std::string refusal;
    // Besides answering, this raises failures, which is why the first call below can ignore the
    // result. The count goes up by at least 1: on a card whose folders were all skipped there are
    // no targets, and adding 0 would leave the verdict a success.
    const auto destinationLeft = [&] {
        const auto moved = DestinationCheck::leftItsDrive(s);
        if (!moved) return false;
        s.log("Nothing deleted from " + s.card() + " — " + *moved, "fail");
        failures += std::max<int>(1, static_cast<int>(targets.size()));
        return true;
    };
    // Asked ahead of the failure test, so that a lost drive also prevents the done markers. It
    // matters only when something on the card is about to be deleted.
    if (failures == 0 && input.hold && (input.wipe || !input.derivativeClips.empty())) destinationLeft();
    if (failures > 0) {
        if (input.hold) {
            s.log("Upload had errors — nothing deleted from card.", "fail");
            // In each branch, a held card is ejected once, after the last access to it. A card
            // that is not held keeps the eject state it came with.
            ejected = eject();
        }
    } else {
        if (!stopping())
            for (const auto& m : markers) UploadMarkers::writeSentinel(s, m.dest, UploadMarkers::done, m.role);
        // Asked a second time because the drive may have gone while the markers were being
        // written, and deletion can't be undone.
        if (input.hold && (input.wipe || !input.derivativeClips.empty()) && destinationLeft()) {
            s.log("Upload had errors — nothing deleted from card.", "fail");
            ejected = eject();
        } else if (input.hold) {
            const std::string card = s.card();
            const bool folderCard = s.isFolderCard();
            // The upload itself succeeded here, so failures stays at 0 and the verdict is still a
            // success, with a warning in the log. The card keeps its files because the cached copy
            // is missing.
            if (s.localCopyFailed) {
                s.log("The cached copy could not be kept — nothing deleted from card (the working copy was kept; "
                      "fix the cache drive and re-run).",
                      "fail");
            } else {
                s.log(rule(), "");
                const bool readOnly = hooks.isReadOnly ? hooks.isReadOnly(s.mount) : false;
                if (input.wipe && readOnly) {
                    const std::string message = card +
                                                " is write-protected (read-only), so DCIM could not be deleted. "
                                                "Everything is uploaded and verified; check the card's lock switch "
                                                "before reusing it.";
                    s.log("⚠ " + message, "fail");
                    services.sound(SystemSound::fail);
                    services.notify("Ferrow — Card Is Write-Protected ⚠", message);
                } else if (input.wipe) {
                    s.log("Upload confirmed on " + label + " — deleting " +
                              (folderCard ? "the DCIM folder" : "DCIM") + " from " +
                              (folderCard ? "the folder" : "card") + "…",
                          "info");
                    std::set<std::string> allowed;
                    for (const auto& clip : input.derivativeClips) allowed.insert(clip.string());
                    // Goes through all DCIM folders of the card, not just the targets: folders
                    // skipped as already on file are wiped too, although pass 3 did not run for
                    // them here.
                    for (const auto& dcim : input.dcimList) {
                        const std::string name = dcim.filename().string();
                        // A folder that has already gone is no error, so clearing a card a second
                        // time does not spoil the verdict.
                        if (!FileWalk::entryExists(dcim)) {
                            s.log("  " + name + "/ already gone — nothing to delete.", "info");
                            continue;
                        }
                        // The guard gets the files pass 3 proved, the file ledger and the
                        // derivative clips, and answers with the files that lack proof. It is
                        // asked per folder, right before the deletion it decides on.
                        const auto held =
                            WipeGuard::unproven(dcim, pass3.provenFiles(dcim), s.settings.fileLedger, allowed);
                        // One such file keeps the whole folder, since remove_all can't spare
                        // single files: 1 unproven among 300 leaves all 300 on the card. The other
                        // folders are still tried.
                        if (!held.empty()) {
                            heldBack = true;
                            s.log("Not deleting " + name + "/ from " + card + " — " + std::to_string(held.size()) +
                                      " file(s) in it are not proven on " + label + ": " + WipeGuard::describe(held) +
                                      ".",
                                  "fail");
                            continue;
                        }
                        std::error_code ec;
                        // The error_code overload reports a refusal without throwing, so the loop
                        // goes on to the next folder. Part of the folder may already be deleted
                        // when an error comes back.
                        fs::remove_all(dcim, ec);
                        if (ec) {
                            s.log("Warning: could not delete " + name + "/: " + ec.message(), "info");
                            notCleared.push_back(name + "/");
                            // Only the first reason is kept for the message, while the list names
                            // each folder that was refused.
                            if (refusal.empty()) refusal = ec.message();
                        } else {
                            s.log("✓ Deleted " + name + "/ from " + card, "ok");
                        }
                    }
                } else if (!input.derivativeClips.empty()) {
                    s.log("Upload confirmed on " + label + " — deleting derivative clip(s) from card…", "info");
                    // Reached only when no full wipe was asked for. A clip that can't be deleted
                    // is logged and has no effect on the failure count or the verdict.
                    for (const auto& clip : input.derivativeClips) {
                        const std::string name = clip.filename().string();
                        if (!FileWalk::entryExists(clip)) {
                            s.log("  " + name + " already gone — nothing to delete.", "info");
                            continue;
                        }
                        std::error_code ec;
                        fs::remove(clip, ec);
                        if (ec) {
                            s.log("Warning: could not delete " + name + ": " + ec.message(), "info");
                        } else {
                            s.log("✓ Deleted derivative clip: " + name, "ok");
                        }
                    }
                }
                if (!notCleared.empty()) {
                    const std::string message = card + " was NOT cleared — " + WipeGuard::describe(notCleared) +
                                                " could not be deleted (" + refusal +
                                                "). Everything is uploaded and verified; clear the card yourself "
                                                "before reusing it.";
                    s.log("⚠ " + message, "fail");
                    services.sound(SystemSound::fail);
                    services.notify("Ferrow — Card Not Cleared ⚠", message);
                }
                // Comes after the DCIM folders, as it deals with what is left of the folder around
                // them. A shell that stays is logged as information, not as a failure.
                if (folderCard && input.wipe) {
                    const auto [message, removed] = FolderCards::removeShell(s.mount.string());
                    s.log(message, removed ? "ok" : "info");
                }
            }
            ejected = eject();
        }
    }

    // 40. Verdict.
    const std::string others = hooks.others ? hooks.others() : std::string();
    const std::string card = s.card();
    const bool folderCard = s.isFolderCard();
    const bool onboard = !folderCard && s.isOnboardStorage();
    s.log(rule(), "");
    std::string word;
    // Each of the three branches below has to set this, because the return statement dereferences
    // it unchecked.
    std::optional<RunOutcome> outcome;
    // Failures are tested first, so they outrank a full skip. With three folders, 3 skipped and no
    // failure gives the skip verdict, while 2 skipped and one uploaded gives the success verdict.
    if (failures > 0) {
        s.log("FAILURE ✗  " + std::to_string(failures) + " DCIM folder(s) failed transfer or verification. " +
                  (folderCard ? std::string("The folder was NOT deleted.") : "DO NOT format " + card + "."),
              "fail");
        services.sound(SystemSound::fail);
        say("Transfer failed on " + card + ". Do not format the " + (onboard ? "drone storage" : "card") +
                ". Check the log." + others,
            true);
        services.notify("Ferrow FAILED ✗", card + ": " + std::to_string(failures) +
                                                " error(s) — DO NOT format. See: " + s.logFile().string());
        outcome = RunOutcome(RunOutcome::Failed{failures});
        word = "failure";
    } else if (input.skipped == n) {
        s.log("SKIP ✓  All " + std::to_string(n) + " DCIM folder(s) already on file — nothing transferred.", "ok");
        services.sound(SystemSound::ok);
        say(std::string(onboard ? "Drone storage" : "Card") + " " + card +
                ". All footage is already on file. No transfer needed." + others,
            false);
        services.notify("Ferrow ✓", card + ": already transferred — nothing to do");
        outcome = RunOutcome(RunOutcome::Success{ejected, true});
        word = "skipped";
    } else {
        s.log("SUCCESS ✓  All " + std::to_string(n) + " DCIM folder(s) copied, verified, and uploaded.", "ok");
        // Only the first matching line is logged, the gravest first. If one folder was held back
        // and another refused deletion, the line about unproven files wins, because there
        // formatting would lose footage.
        if (s.localCopyFailed) {
            s.log("           ⚠ The cached copy on this Mac could not be kept, so " + card +
                      " was NOT erased and the working copy was kept. The footage IS safely on " + label +
                      "; free up space for the local copy (or turn it off) before wiping the card.",
                  "fail");
        } else if (heldBack) {
            s.log("           ⚠ Files on " + card + " that are not proven on " + label +
                      " were kept — do NOT format " + card + " until they are uploaded.",
                  "fail");
        } else if (!notCleared.empty()) {
            s.log("           ⚠ " + card + " was NOT cleared; its footage IS safely on " + label + ".", "fail");
        } else if (folderCard) {
            s.log("           ✓ The folder's footage is verified on " + label + ".", "ok");
        } else {
            s.log("           ✓ Safe to format " + card + " " + (onboard ? "in the drone" : "in-camera") + ".",
                  "ok");
        }
        // Files held back change the sound and the spoken warning but not the outcome: failures is
        // still 0, so the run returns a success and the hand-offs take place.
        if (heldBack) {
            services.sound(SystemSound::fail);
            say("Transfer of " + card + " finished, but some files are not on the upload destination. Do not "
                "format the " + (onboard ? std::string("drone storage") : std::string("card")) + "." + others,
                true);
            services.notify("Ferrow ⚠", card + ": some files are not at the destination — DO NOT format");
        } else if (!notCleared.empty()) {
            // The failed wipe was sounded and notified where it happened.
            say("Transfer of " + card + " complete and verified, but the " +
                    (onboard ? std::string("drone storage") : std::string("card")) + " was not cleared." + others,
                true);
        } else {
            services.sound(SystemSound::ok);
            if (folderCard) {
                say("Transfer of folder " + card + " complete and verified." + others, false);
                services.notify("Ferrow Complete ✓", card + ": all files verified");
            } else {
                say("Transfer of " + card + " complete and verified. Safe to format the " +
                        (onboard ? "storage in the drone" : "card in camera") + "." + others,
                    false);
                services.notify("Ferrow Complete ✓", card + ": all files verified — safe to format " +
                                                         (onboard ? "in the drone" : "in-camera"));
            }
        }
        outcome = RunOutcome(RunOutcome::Success{ejected, false});
        word = "success";
    }
    // Logged after the eject, so the eject state in the record is the final one.
    s.jlog("session_complete", {{"outcome", input.skipped == n ? std::string("skipped") : word},
                                {"total_dcim", n},
                                {"failures", failures},
                                {"skipped", input.skipped},
                                {"elapsed_s", hooks.elapsedSeconds ? hooks.elapsedSeconds() : std::int64_t{0}},
                                {"ejected", ejected}});

    // 41. Hand-offs.
    if (failures == 0) {
        // Skipped runs get here as well; the lists the session gathered decide whether there is
        // anything to hand over. The log line appears whether or not a receiver is set.
        if (!s.panoramaFolders.empty()) {
            s.log("PANORAMA ▶ " + std::to_string(s.panoramaFolders.size()) +
                      " panorama folder(s) filed — handing them to the preview renderer",
                  "info");
            if (s.settings.panoramasReady) s.settings.panoramasReady(s.panoramaFolders);
        }
        if (!s.filedFiles.empty()) {
            const auto autoClips = hooks.autoClips ? hooks.autoClips(s.filedFiles) : std::vector<std::string>{};
            const auto studio = hooks.studioFiles ? hooks.studioFiles(s.filedFiles) : std::vector<std::string>{};
            if (!autoClips.empty()) {
                s.log("GYROFLOW ▶ " + std::to_string(autoClips.size()) +
                          " Avata 2 / Neo 2 clip(s) filed — handing them to the stabilizer",
                      "info");
                if (s.settings.gyroflowReady) s.settings.gyroflowReady(autoClips);
            }
            if (!studio.empty()) {
                s.log("DJI STUDIO ▶ " + std::to_string(studio.size()) +
                          " 360° file(s) filed — ready to open in DJI Studio",
                      "info");
                if (s.settings.studioReady) s.settings.studioReady(studio);
            }
        }
        for (const auto& report : s.avataReports) {
            // Matches the model in any letter case, but only when written without a space, as in
            // "Avata2". The first match ends the loop, so one report at most is handed over per
            // run.
            if (ASCII::lowercased(report.model).find("avata2") == std::string::npos) continue;
            if (s.settings.avataSettingsReady) s.settings.avataSettingsReady(report);
            break;
        }
    }

    // 42. Registry drops, the run's logs and the tidy-up, failures or not.
    if (hooks.pushRegistryDrops) hooks.pushRegistryDrops();
    if (hooks.uploadLog) hooks.uploadLog();
    // Comes after the two hooks above because the registry folder is among those tidied. Without
    // an rclone target, or once a stop is requested, the tidy-up is left out.
    if (const auto& target = s.settings.rclone; target && !stopping()) {
        std::vector<std::string> folders;
        for (const auto& m : markers) folders.push_back(m.dest);
        folders.insert(folders.end(), s.catalogDirs.begin(), s.catalogDirs.end());
        folders.push_back(target->path("RegistryDrop"));
        UploadMarkers::removeAppleDouble(s, folders);
    }
    return {*outcome, ejected, markers};
}

}  // namespace ferrow

// ---- The run's own step -----------------------------------------------------

namespace ferrow {

// Translates the handover into the uploader's input, turning path strings into filesystem paths,
// and lends it the run's own abilities as hooks.
RunOutcome CardRun::uploadToVerdict(const Handover& handover) {
    CardRunUpload::Input input;
    for (const auto& d : handover.dcims) input.dcimList.emplace_back(d);
    // Filled by position, so the order here has to follow the order of the fields in Target.
    for (const auto& t : handover.targets) input.targets.push_back({t.src, t.dest, t.staging, t.localDCIM, t.fp});
    input.failures = handover.failures;
    input.skipped = handover.skipped;
    input.hold = handover.hold;
    input.wipe = handover.wipe;
    input.ejected = handover.ejected;
    for (const auto& c : handover.derivativeClips) input.derivativeClips.emplace_back(c);

    // The lambdas hold a bare this. That works because run() calls them only before it returns, on
    // this thread.
    CardRunUpload::Hooks hooks;
    hooks.eject = [this] { return eject(); };
    hooks.say = [this](const std::string& text, bool urgent) { say(text, urgent); };
    hooks.others = [this] { return others(); };
    hooks.isReadOnly = [](const std::filesystem::path& mount) { return isReadOnly(mount.string()); };
    hooks.embedMission = [this](const std::filesystem::path& localDCIM, const Stamper::Mission& mission) {
        // With no stamper the mission is left out and the upload goes ahead regardless.
        if (const auto stamper = makeStamper()) stamper->embedMissionMeta(localDCIM.string(), mission);
    };
    hooks.uploadLog = [this] { uploadLog(); };
    hooks.stopRequested = [this] { return stopRequested(); };
    hooks.elapsedSeconds = [this] {
        // The steady clock is unaffected by changes to the system time. Fractions are cut off, so
        // 59.9 seconds are reported as 59.
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count());
    };
    const auto result = CardRunUpload::run(session, *services, input, hooks);
    // Has to wait until run() is back, since the uploader works on the session and the staged
    // copies up to its last step.
    exitCleanup();
    return result.outcome;
}

}  // namespace ferrow
