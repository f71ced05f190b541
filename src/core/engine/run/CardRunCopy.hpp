#pragma once
// The steps of a card run from the drone-link check to the verified copy:
// how the card is read, which unit recorded it, the mission and whether the
// card is to be wiped, the card's name, the preflight, the wait for a folder
// card's cloud download, passes 1 and 2 of every DCIM folder, the questions
// about new serials and derivative clips, and the eject or hold of the card.
// The run calls missionToVerifiedCopy() once, on its own thread; what the
// copy made ready goes on to the upload as a CopyHandover. The stamping
// context the copy fills in (mission, sidecars, tally) is its own; the run
// reads it for its stamper.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "destinations/UploadConfig.hpp"
#include "engine/copy/StampingContext.hpp"
#include "engine/run/RunOutcome.hpp"
#include "engine/shared/questions/DerivativeCandidate.hpp"
#include "foundation/JSONValue.hpp"
#include "identity/RegistryDropQueue.hpp"

namespace ferrow {

namespace ClockCheck {
struct Verdict;
}

class ActiveLanes;
class CardDevices;
class EarlyUpload;
class CardSession;
class CloudDownload;
class FleetRegistryStore;
class SessionPrompts;
class SystemServices;
struct CardHold;
struct CardRole;
struct CopiedFolders;
struct CopyHandover;
struct DeviceRecord;
struct DiscoveredCard;
struct IdentifiedCard;
struct MissionAnswer;
struct ReadyFolder;

class CardRunCopy {
public:
    // What the run's options say of its copy.
    struct Options {
        UploadConfig uploadConfig{UploadMethod::unset};
        bool bucketMissing = false;  // an S3 destination without a bucket
        // The spoken lane numbers and the naming lock, shared by the runs.
        std::shared_ptr<ActiveLanes> lanes{};
        // Sends each proven-to-be folder's lanes while the card is read a
        // second time; none: every upload waits for pass 3.
        std::shared_ptr<EarlyUpload> early{};
    };
    // The run's own services these steps call.
    struct Hooks {
        // True once the run was asked to stop: no further copy starts.
        std::function<bool()> stopRequested;
        // The run's eject; true when the card is off the system.
        std::function<bool()> eject;
        // Speaks a message of the run, with its lane number.
        std::function<void(const std::string& text, bool urgent)> say;
    };
    // What the steps before the copy leave it besides the card.
    struct Start {
        // The copy of a "prefs.json" that no longer parsed, set aside at the
        // start of the run.
        std::optional<std::filesystem::path> prefsSetAside{};
        // The run's devices for as long as the run lives: a clock finding
        // reported after it ended is filed by nobody.
        std::weak_ptr<const CardDevices> fleet{};
    };

    CardRunCopy(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                RegistryDropQueue drops, CardDevices& devices, Options options, Hooks hooks);
    CardRunCopy(const CardRunCopy&) = delete;
    CardRunCopy& operator=(const CardRunCopy&) = delete;

    // Steps 21 to 35, from the drone-link check through passes 1 and 2 to
    // the eject or hold of the card: an outcome ends the run (the run does
    // its exit clean-up); otherwise what the upload steps start from.
    std::variant<RunOutcome, CopyHandover> missionToVerifiedCopy(const DiscoveredCard& found, const Start& start);

    // What the stamping of the run's copies starts from: the mission and
    // the card's sidecars once known, and the run's tally (run thread only).
    const StampingContext& stamping() const { return stamping_; }

    // Step 34's end: whether the card waits, mounted, for the upload, and
    // whether it is wiped once the upload is proven. A card keeps its files
    // unless the pilot asked for the wipe and a folder is ready to go up; it
    // waits when it is wiped or a derivative clip is to leave it.
    static CardHold holdFor(bool anyTarget, bool keepOnCard, std::vector<std::filesystem::path> derivativeClips);

    // The drop record of one clock finding of the run's clock check.
    static JSONObject clockFindingRecord(const ClockCheck::Verdict& verdict, const std::string& pilotID,
                                         const std::string& hostname, std::chrono::system_clock::time_point now);

private:
    // 22. The unit that recorded the card; the session's sidecars name it.
    std::optional<DeviceRecord> noteRecordingUnit(const DiscoveredCard& found);
    // 23. What the mission question starts from.
    std::map<std::string, std::string> missionHint(const DiscoveredCard& found,
                                                   const std::optional<DeviceRecord>& device) const;
    // 25.
    RunOutcome ejectWithoutCopy();
    // 26 and 27. The answer into the session; true when the card keeps its
    // files.
    bool takeMission(const std::optional<MissionAnswer>& answer);
    // 28.
    void fileClockFindings(std::weak_ptr<const CardDevices> fleet);
    // 29.
    void nameCard(const CardRole& role);
    // 30. The preflight before anything is copied: cache drive,
    // destination, reachability. An outcome refuses the run.
    std::optional<RunOutcome> reach(const std::optional<std::filesystem::path>& prefsSetAside);
    // 31. An outcome when a folder card's cloud download failed.
    std::optional<RunOutcome> awaitCloudDownload(const std::shared_ptr<CloudDownload>& cloud);
    // 32.
    void announceTransfer(std::size_t dcimCount);
    // 33. Passes 1 and 2 of every DCIM folder, and the work on each verified
    // copy, which may run while PASS 2 reads the card a second time.
    // Without a wipe (`keepOnCard`) the card is released as soon as the
    // last folder's PASS 2 agrees, when nothing else holds it (releaseEarly),
    // while the steps on that copy go on; work that did not run under PASS 2
    // waits until then. Every copy's steps have ended when this returns.
    CopiedFolders copyAndVerify(const std::vector<std::string>& dcims, bool keepOnCard);
    // Once every folder was proven with none failed, and no wipe was asked:
    // ejects the card unless a derivative clip found in the copies could
    // still be chosen for deletion. The eject's result once it was tried.
    std::optional<bool> releaseEarly(const std::vector<ReadyFolder>& proven);
    // 34. The questions about new serials and derivative clips, and whether
    // the card waits for the upload (asked only when no folder failed). The
    // clips the pilot deletes are left out of their folder's upload.
    CardHold askAndHold(std::vector<ReadyFolder>& targets, const IdentifiedCard& identity, bool keepOnCard);
    // 35. True when the card was ejected. `uploadAhead`: folders are still
    // to go up.
    bool ejectOrHold(int failures, bool hold, bool uploadAhead);
    // Ejects the card before its footage went up, and tells the pilot where
    // the footage is until then.
    bool ejectBeforeUpload();

    bool stopRequested() const { return hooks_.stopRequested && hooks_.stopRequested(); }
    bool eject() const { return hooks_.eject ? hooks_.eject() : false; }
    void say(const std::string& text, bool urgent) const {
        if (hooks_.say) hooks_.say(text, urgent);
    }

    const std::shared_ptr<CardSession> session_;
    const std::shared_ptr<SessionPrompts> prompts_;
    const std::shared_ptr<SystemServices> services_;
    const std::shared_ptr<FleetRegistryStore> registry_;
    RegistryDropQueue drops_;
    // The card's devices, owned by the run.
    CardDevices& devices_;
    const Options options_;
    const Hooks hooks_;
    // The mission and the card's sidecars once known, and the run's tally
    // (run thread only).
    StampingContext stamping_;
    // The derivative clips found in the verified copies before the card was
    // released, for the question about them (run thread only).
    std::optional<std::vector<DerivativeCandidate>> knownCandidates_;
};

}  // namespace ferrow
