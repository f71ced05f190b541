// The steps of a card run from the drone-link check to the verified copy:
// how the card is read, which unit recorded it, the mission and whether the
// card is to be wiped, the card's name, the preflight, the wait for a folder
// card's cloud download, passes 1 and 2 for every DCIM folder, the questions
// about new serials and derivative clips, and the eject or hold of the card.

#include "engine/run/CardRunCopy.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/run/CardDevices.hpp"
#include "engine/run/RunSteps.hpp"
#include "engine/shared/questions/MissionAnswer.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/CardWipe.hpp"
#include "engine/discovery/CloudDownload.hpp"
#include "engine/discovery/DerivativeClips.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/EarlyUpload.hpp"
#include "engine/upload/ProvenUploads.hpp"
#include "engine/copy/Pass12.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "platform/SystemServices.hpp"
#include "foundation/ASCII.hpp"
#include "platform/ActiveLanes.hpp"
#include "foundation/Clock.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "stamping/Mission.hpp"
#include "engine/records/EngineEvent.hpp"
#include "stamping/Stamper.hpp"
#include "metadata/CardSidecarInfo.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

constexpr double kMissionTimeout = 300;

// The clips the pilot chose to delete are out of their folder's upload and
// its proof by that choice: the rest of the folder goes up and is proven
// without them, and they leave the card once it is.
void leaveOutChosenClips(std::vector<ReadyFolder>& targets, const std::vector<fs::path>& clips) {
    for (ReadyFolder& t : targets) {
        std::set<std::string> chosen;
        for (const fs::path& clip : clips)
            if (CardWipe::folderOf(clip, {t.src})) chosen.insert(CardWipe::key(t.src, clip));
        if (chosen.empty()) continue;
        auto found = std::make_shared<FolderFindings>(*t.found);
        found->deletedByChoice.insert(chosen.begin(), chosen.end());
        t.found = std::move(found);
    }
}

}  // namespace

CardRunCopy::CardRunCopy(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                         std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                         RegistryDropQueue drops, CardDevices& devices, Options options, Hooks hooks)
    : session_(std::move(session)),
      prompts_(std::move(prompts)),
      services_(std::move(services)),
      registry_(std::move(registry)),
      drops_(std::move(drops)),
      devices_(devices),
      options_(std::move(options)),
      hooks_(std::move(hooks)) {}

JSONObject CardRunCopy::clockFindingRecord(const ClockCheck::Verdict& verdict, const std::string& pilotID,
                                       const std::string& hostname, std::chrono::system_clock::time_point now) {
    return ClockCheck::offsetRecord(verdict.device, verdict.futureSeconds, verdict.tzErrorSeconds, verdict.flags,
                                    "estimate", pilotID, hostname, ClockCheck::isoNow(now));
}

std::optional<RunOutcome> CardRunCopy::reach(const std::optional<fs::path>& prefsSetAside) {
    CardSession& s = *session_;
    const std::string destLabel = options_.uploadConfig.destLabel();
    auto refuse = [&](const std::string& logLine, const std::string& spoken, const std::string& title,
                      const std::string& body, const std::string& message) {
        s.log(logLine, "fail");
        services_->sound(SystemSound::fail);
        say(spoken, true);
        services_->notify(Notice{title, body, Notice::Kind::failure, s.card()});
        return RunOutcome::CannotReachServer{message};
    };

    if (const std::optional<std::string>& missing = s.settings().localRepoMissing) {
        const std::string message = "Your cache drive (" + *missing +
                                    ") isn't available \u2014 connect it or choose another under Settings \u2192 "
                                    "General. Nothing was copied or erased, and the card was not changed.";
        return refuse("ERROR: " + message, "Your storage drive isn't connected. Nothing was copied.",
                      "Ferrow \u2014 storage drive missing", message, message);
    }
    if (options_.uploadConfig.method == UploadMethod::unset && prefsSetAside) {
        const std::string body = "prefs.json could not be read \u2014 set aside as " +
                                 prefsSetAside->filename().string() +
                                 ". Open Settings \u2192 Upload destination and choose where your footage should go.";
        return refuse("ERROR: " + body + " Nothing was copied or erased.",
                      "The settings could not be read. Choose an upload destination again.",
                      "Ferrow \u2014 settings could not be read", body, body);
    }
    if (options_.uploadConfig.method == UploadMethod::unset) {
        const std::string body =
            "No upload destination is chosen yet \u2014 open Settings \u2192 Upload destination and choose where "
            "your footage should go.";
        return refuse("ERROR: " + body + " Nothing was copied or erased.", "Choose an upload destination first.",
                      "Ferrow \u2014 choose where to upload", body, body);
    }
    if (!s.settings().rclone) {
        const std::string message = "The upload destination " + destLabel + " can't be used (" +
                                    (options_.bucketMissing ? "the S3 bucket is missing" : "rclone or its access key is missing") +
                                    ") \u2014 open Settings \u2192 Upload destination.";
        return refuse("ERROR: " + message + " Nothing was copied or erased.", "The upload destination can't be used.",
                      "Ferrow Failed \u2717", message, message);
    }

    if (const std::optional<std::string> nested = DestinationCheck::nestedWithCard(s)) {
        return refuse("ERROR: " + *nested + " Nothing was copied or erased.",
                      "The upload destination can't be the card. Nothing was copied.", "Ferrow Failed \u2717",
                      *nested, *nested);
    }

    s.log("Checking connection to " + destLabel + "\u2026", "");
    s.post(EngineEvent::Status{"Connecting to " + destLabel + "\u2026"});
    const Result<void> check = DestinationCheck::checkRemote(s);
    if (check) {
        s.log("Destination reachable \u2014 " + destLabel, "");
        return std::nullopt;
    }
    const std::string message = "Cannot reach " + destLabel + " \u2014 " + check.error().message;
    return refuse("ERROR: " + message, "Transfer failed. Cannot reach the upload destination.", "Ferrow Failed \u2717",
                  message, message);
}

std::variant<RunOutcome, CopyHandover> CardRunCopy::missionToVerifiedCopy(const DiscoveredCard& found,
                                                                          const Start& start) {
    auto end = [](RunOutcome outcome) { return std::variant<RunOutcome, CopyHandover>(std::move(outcome)); };

    // 21. Drone link.
    if (std::optional<RunOutcome> outcome = devices_.confirmDroneLink(found.inventory)) return end(*outcome);

    // 22. Serial-less unit.
    const std::optional<DeviceRecord> device = noteRecordingUnit(found);

    // 23. Mission hint.
    const std::map<std::string, std::string> hint = missionHint(found, device);

    // 24. Mission question.
    const std::optional<MissionAnswer> answer = prompts_->ask(question::Mission{hint}, kMissionTimeout);
    session_->post(EngineEvent::Inventory{std::nullopt});

    // 25. Eject only.
    if (answer && answer->ejectOnly) return end(ejectWithoutCopy());

    // 26. Keep or wipe, and the mission; 27. into the session.
    const bool keepOnCard = takeMission(answer);

    // 28. Clock findings become drop files when the fleet is shared.
    fileClockFindings(start.fleet);

    // 29. Card name, one run at a time.
    nameCard(found.identity.role);

    // 30. Preflight.
    if (std::optional<RunOutcome> refused = reach(start.prefsSetAside)) return end(*refused);

    // 31. A folder card's cloud download.
    if (std::optional<RunOutcome> failed = awaitCloudDownload(found.cloud)) return end(*failed);

    // 32. Announce.
    announceTransfer(found.dcims.size());

    // 33. Passes 1 and 2, folder by folder; a failed folder stops none of
    // the others. Once the run is told to stop, no further copy starts and
    // the folders left count as failed.
    CopiedFolders copied = copyAndVerify(found.dcims, keepOnCard);

    // 34. Questions, and whether the card is held for a wipe.
    CardHold held = copied.failures == 0 ? askAndHold(copied.targets, found.identity, keepOnCard) : CardHold{};

    // 35. Eject, or hold the card (unless it went already, as soon as every
    // folder was proven).
    const bool ejected = copied.released ? *copied.released : ejectOrHold(copied.failures, held.hold, !copied.targets.empty());
    return CopyHandover{std::move(copied), std::move(held), ejected, answer ? answer->mission.title : std::string(),
                        stamping_};
}

std::optional<DeviceRecord> CardRunCopy::noteRecordingUnit(const DiscoveredCard& found) {
    const CardSidecarInfo& sidecars = found.indexes.sidecars;
    const std::optional<DeviceRecord> device = devices_.resolveDevice(found.identity.role, sidecars);
    if (sidecars.indexes.empty()) {
        stamping_.sidecars = std::nullopt;
    } else {
        CardSidecarInfo described = sidecars;
        described.device = device;
        stamping_.sidecars = std::move(described);
    }
    return device;
}

std::map<std::string, std::string> CardRunCopy::missionHint(const DiscoveredCard& found,
                                                        const std::optional<DeviceRecord>& device) const {
    CardSession& s = *session_;
    const CardRole& role = found.identity.role;
    std::map<std::string, std::string> hint =
        Mission::hint(role.serial, role.model, registry_ ? registry_->merged() : FleetRegistryMap{});
    if (ASCII::lowercased(role.model) == "default encoding" && found.indexes.goggles) {
        hint["make"] = "DJI";
        hint["model"] = device ? device->display() : "Goggles";
    }
    if (s.isFolderCard()) hint["folder_card"] = s.mount().filename().string();
    if (!s.settings().verifyCopy) hint["verify_off"] = "1";
    return hint;
}

RunOutcome CardRunCopy::ejectWithoutCopy() {
    session_->log("Pilot chose \"No \u2014 eject now\" \u2014 nothing will be copied from " + session_->card() + ".",
                  "");
    (void)eject();  // a failure is logged and the pilot removes the card
    return RunOutcome::EjectedWithoutCopy{};
}

bool CardRunCopy::takeMission(const std::optional<MissionAnswer>& answer) {
    CardSession& s = *session_;
    const bool keepOnCard = s.isFolderCard() ? false : (!answer || !answer->deleteAfterUpload);
    stamping_.shootDates = answer ? answer->shootDates : std::string();
    stamping_.mission = answer && !answer->isEmpty() ? std::optional<Stamper::Mission>(answer->mission) : std::nullopt;
    return keepOnCard;
}

void CardRunCopy::fileClockFindings(std::weak_ptr<const CardDevices> fleet) {
    std::weak_ptr<CardSession> weakSession = session_;
    RegistryDropQueue queue = drops_;
    session_->questions().setClockFindingHandler([weakSession, fleet, queue](const ClockCheck::Verdict& verdict) {
        std::shared_ptr<CardSession> live = weakSession.lock();
        std::shared_ptr<const CardDevices> devices = fleet.lock();
        if (!live || !devices || !devices->shareFleet()) return;
        const JSONObject record = clockFindingRecord(verdict, live->settings().pilotID, live->settings().hostname,
                                                     std::chrono::system_clock::now());
        if (auto dropped = queue.queueClock(record, RegistryDropQueue::hostname()); !dropped) {
            live->log("Warning: could not queue the clock finding for the fleet registry: " +
                          dropped.error().message,
                      "info");
        }
    });
}

void CardRunCopy::nameCard(const CardRole& role) {
    std::lock_guard<std::mutex> naming(options_.lanes->namingLock());
    options_.lanes->note(session_.get(), session_->card());
    devices_.offerCardNaming(role);
    options_.lanes->note(session_.get(), session_->card());
}

std::optional<RunOutcome> CardRunCopy::awaitCloudDownload(const std::shared_ptr<CloudDownload>& cloud) {
    if (!cloud) return std::nullopt;
    const std::optional<std::string> reason = cloud->join();
    if (!reason) return std::nullopt;
    CardSession& s = *session_;
    s.log("FAILURE \u2717  " + *reason + " Nothing was copied or deleted.", "fail");
    services_->sound(SystemSound::fail);
    services_->notify(Notice{"Ferrow \u2014 cloud download failed \u26a0", *reason, Notice::Kind::failure, s.card()});
    s.jlog("session_complete", {{"outcome", "cloud_download_failed"}, {"failures", 1}});
    return RunOutcome::CloudDownloadFailed{*reason};
}

void CardRunCopy::announceTransfer(std::size_t dcimCount) {
    CardSession& s = *session_;
    const std::string card = s.card();
    const bool onboard = s.isOnboardStorage();
    s.post(EngineEvent::Status{"Offloading " + card + " (" + std::to_string(dcimCount) + " DCIM folder(s))\u2026"});
    const int k = options_.lanes->count();
    say(std::string(onboard ? "Drone storage" : "Card") + " " + card + " detected. Transfer starting." +
            (k >= 2 ? " " + std::to_string(k) + " " + (onboard ? "sources" : "cards") + " are ingesting." : ""),
        false);
    services_->notify(Notice{"Ferrow \u25b6", "Transferring from " + card + "\u2026", Notice::Kind::progress, card});
}

CopiedFolders CardRunCopy::copyAndVerify(const std::vector<std::string>& dcims, bool keepOnCard) {
    CardSession& s = *session_;
    CopiedFolders copied;
    // A card that keeps its files may go as soon as every folder is proven:
    // the work on the copies, which needs only them, does not hold it. The
    // last folder's proof releases it while the steps on that copy, begun
    // under PASS 2, go on; those of a copy whose steps did not run then
    // wait until it has gone. A card to be wiped stays anyway, and each
    // copy is worked on at once. A copy worked on while PASS 2 read the
    // card a second time is not worked on again.
    const bool workAfterRelease = keepOnCard;
    std::vector<ReadyFolder> proven;
    std::vector<Pass12Result::Ready> readies;
    bool releaseTried = false;
    for (std::size_t n = 0; n < dcims.size(); ++n) {
        const std::string& dcim = dcims[n];
        copied.dcimList.emplace_back(dcim);
        if (stopRequested()) {
            ++copied.failures;
            continue;
        }
        const std::string dest = DestinationCheck::destination(s, dcim);
        bool duplicatesProven = false;
        // The folder is proven: what needs the card is done while the
        // steps on its copy may still run.
        auto whileStepsRun = [&](const Pass12Result::Ready& ready) {
            // The clips left out as already uploaded are proven (or not)
            // while the card is in.
            ProvenUploads::proveDuplicates(s, dcim, ready.found, [this] { return stopRequested(); });
            duplicatesProven = true;
            if (!workAfterRelease || n + 1 != dcims.size() || copied.failures != 0 || stopRequested()) return;
            std::vector<ReadyFolder> all = proven;
            all.push_back({dcim, dest, ready.staging, ready.localDCIM, ready.fingerprint, {}, {}, nullptr});
            releaseTried = true;
            copied.released = releaseEarly(all);
        };
        // Once the steps on the copy have ended under PASS 2, its lanes may
        // be sent; a proof that then fails takes back what was sent.
        Pass12::StepHooks sendEarly;
        if (options_.early) {
            sendEarly.stepsEnded = [&](const Pass12Result::Ready& ready) {
                const bool missionPending = stamping_.mission && !ready.found.missionEmbedded;
                if (stopRequested() || !EarlyUpload::eligible(s, ready.found, missionPending)) return;
                options_.early->start(dcim, ready.localDCIM, ready.found);
            };
            sendEarly.unproven = [&](const Pass12Result::Ready&) { options_.early->withdraw(dcim); };
        }
        Pass12Result result = Pass12::copyAndProve(s, dcim, &stamping_, whileStepsRun, &sendEarly);
        if (Pass12Result::Ready* ready = std::get_if<Pass12Result::Ready>(&result.value)) {
            if (!duplicatesProven)
                ProvenUploads::proveDuplicates(s, dcim, ready->found, [this] { return stopRequested(); });
            if (!workAfterRelease && !ready->workedOn) Pass12::workOnVerifiedCopy(s, *ready, stamping_);
            proven.push_back({dcim, dest, ready->staging, ready->localDCIM, ready->fingerprint, {}, {}, nullptr});
            readies.push_back(std::move(*ready));
        } else if (result.skipped()) {
            ++copied.skipped;
        } else {
            ++copied.failures;
        }
    }
    if (workAfterRelease && copied.failures == 0 && !stopRequested() && !releaseTried)
        copied.released = releaseEarly(proven);
    for (std::size_t i = 0; i < proven.size(); ++i) {
        if (workAfterRelease && !readies[i].workedOn && !stopRequested())
            Pass12::workOnVerifiedCopy(s, readies[i], stamping_);
        proven[i].found = std::make_shared<const FolderFindings>(std::move(readies[i].found));
        copied.targets.push_back(std::move(proven[i]));
    }
    return copied;
}

std::optional<bool> CardRunCopy::releaseEarly(const std::vector<ReadyFolder>& proven) {
    CardSession& s = *session_;
    if (!proven.empty()) {
        std::vector<DerivativeClips::FolderPair> pairs;
        for (const ReadyFolder& t : proven) pairs.push_back({t.src.string(), t.localDCIM.string()});
        knownCandidates_ = DerivativeClips::candidates(s, pairs);
        // The pilot may yet choose to delete one of them from the card.
        if (!knownCandidates_->empty()) return std::nullopt;
    }
    s.log(CardSession::rule(), "");
    return proven.empty() ? eject() : ejectBeforeUpload();
}

bool CardRunCopy::ejectBeforeUpload() {
    const bool ejected = eject();
    if (!session_->isFolderCard()) {
        const std::string card = session_->card();
        session_->log("           The upload is still ahead: until it is confirmed, the footage of " + card +
                          " is on the " + (session_->isOnboardStorage() ? "drone storage" : "card") +
                          " and in the cache on this computer only \u2014 do not format or reuse it yet.",
                      "info");
    }
    return ejected;
}

CardHold CardRunCopy::askAndHold(std::vector<ReadyFolder>& targets, const IdentifiedCard& identity,
                             bool keepOnCard) {
    CardSession& s = *session_;
    CardHold held;
    const bool anyTarget = !targets.empty();
    if (anyTarget) {
        std::vector<std::string> roots;
        std::vector<DerivativeClips::FolderPair> pairs;
        for (const ReadyFolder& t : targets) {
            roots.push_back(t.localDCIM.string());
            pairs.push_back({t.src.string(), t.localDCIM.string()});
        }
        devices_.askNewSerials(roots, identity.role, *identity.exif);
        std::shared_ptr<SessionPrompts> ask = prompts_;
        for (std::string& clip : DerivativeClips::askDerivativeClips(
                 s,
                 [ask](const std::string& name, const DerivativeCandidate& candidate, double timeout) {
                     return ask->ask(question::Derivative{name, candidate}, timeout);
                 },
                 pairs, knownCandidates_)) {
            held.derivativeClips.emplace_back(std::move(clip));
        }
        leaveOutChosenClips(targets, held.derivativeClips);
        if (options_.lanes->count() > 1) say(s.card() + " copied and verified. Uploading now.", false);
    }
    return holdFor(anyTarget, keepOnCard, std::move(held.derivativeClips));
}

CardHold CardRunCopy::holdFor(bool anyTarget, bool keepOnCard, std::vector<fs::path> derivativeClips) {
    CardHold held;
    if (!anyTarget || keepOnCard) {
        held.wipe = false;
        held.hold = !derivativeClips.empty();
    } else {
        held.hold = true;
        held.wipe = true;
    }
    held.derivativeClips = std::move(derivativeClips);
    return held;
}

bool CardRunCopy::ejectOrHold(int failures, bool hold, bool uploadAhead) {
    CardSession& s = *session_;
    s.log(CardSession::rule(), "");
    if (failures == 0 && hold) {
        s.log("Holding card for deletion after upload confirms\u2026", "info");
        return false;
    }
    if (failures == 0) return uploadAhead ? ejectBeforeUpload() : eject();
    s.log(std::to_string(failures) + " DCIM folder(s) failed \u2014 card NOT ejected.", "fail");
    return false;
}

}  // namespace ferrow
