#pragma once
// One admitted card's run, from the search for its DCIM folders to its
// verdict. The admission controller starts the card's own thread and calls
// run() on it exactly once. Everything the run tells the pilot goes through
// its session (log lines, records, events), its prompts (questions that
// block the run thread) and its system services (sound, speech,
// notifications, eject).
//
// A run is shared: the controller, the run thread and the run's helpers
// (preview, downloads) hold it or its session by shared_ptr, so a helper that
// still reports after the run ended finds its session alive.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "destinations/UploadConfig.hpp"
#include "engine/copy/StampingContext.hpp"
#include "engine/run/CardDevices.hpp"
#include "engine/run/RunOutcome.hpp"
#include "engine/shared/questions/DerivativeCandidate.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "identity/SkipCacheStore.hpp"

namespace ferrow {

namespace ClockCheck {
struct Verdict;
}

class ActiveLanes;
class CardSession;
class CloudDownload;
class FleetRegistryStore;
class HTTPPosting;
class LiveShipped;
class RenameGuard;
class SessionPrompts;
class Stamper;
class SystemServices;
struct CameraIndexes;
struct CardHold;
struct CardInventory;
struct CardListing;
struct CardRole;
struct CopiedFolders;
struct CopyHandover;
struct DCIMFolders;
struct DeviceRecord;
struct DiscoveredCard;
struct IdentifiedCard;
struct MissionAnswer;
struct ReadyFolder;

class CardRun : public std::enable_shared_from_this<CardRun> {
public:
    // What the run is given besides its collaborators: set by the factory
    // (and by tests) at construction, read through options().
    struct Options {
        UploadConfig uploadConfig{UploadMethod::unset};
        std::optional<std::string> laneKey{};  // the card's key in the lane table
        std::string displayName{};             // the pilot's name on the run's records
        std::string fullMAC{};                 // this machine's, on the run's records
        double graceSeconds = 10.0;
        // The spoken lane numbers; none: a table of the run's own (the
        // factory gives the shared one).
        std::shared_ptr<ActiveLanes> lanes{};
        // The notes of this app's own renames and ejects; none: the shared
        // notes.
        RenameGuard* renameGuard = nullptr;
        // Where the preview picture is written; empty: a private folder in
        // the system's temporary folder.
        std::string previewFolder{};
        // The log server the run's log lines are shipped to; none: no
        // shipping.
        std::optional<std::string> victoriaBase{};
        std::map<std::string, std::string> victoriaHeaders{};
        // Time limits of the questions and tools, in seconds.
        double alreadyUploadedTimeout = 180;
        double stagingShortageTimeout = 300;
        double previewTimeout = 8;
        double logUploadTimeout = 60;
        double newSerialTimeout = 300;
        double dropPushTimeout = 120;
    };

    CardRun(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
            std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
            SkipCacheStore skipCache, RegistryDropQueue drops, JSONFileStore prefs, std::shared_ptr<HTTPPosting> http,
            Options options);
    // With the default options.
    CardRun(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
            std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
            SkipCacheStore skipCache, RegistryDropQueue drops, JSONFileStore prefs, std::shared_ptr<HTTPPosting> http);
    // Joins a preview that has finished; one still working goes on alone.
    ~CardRun();
    CardRun(const CardRun&) = delete;
    CardRun& operator=(const CardRun&) = delete;

    const std::shared_ptr<CardSession>& session() const { return session_; }
    // As given, with the defaults filled in (lanes, rename notes, preview
    // folder).
    const Options& options() const { return options_; }

    // The whole run; closes a session the steps left open.
    RunOutcome run();

    // Asked by the session's cancel (the window is closing): the run starts
    // no further tool and no further step once its current one returns.
    void requestStop();
    bool stopRequested() const { return stopRequested_.load(); }

    // True only when "prefs.json" holds "registry_share": true.
    bool shareFleet() const;
    // True for an S3 destination without a bucket.
    bool bucketMissing() const;

    // Speaks a message of this run, with its lane number when more than one
    // card runs.
    void say(const std::string& text, bool urgent);
    // The words added to the run's last spoken sentence about other cards.
    std::string others() const;
    // (label, module) of a lane; lane names compare exactly.
    static std::pair<std::string, std::string> roleLabel(const std::string& lane);
    // True when the volume is mounted read-only.
    static bool isReadOnly(const std::string& mount);

    // Ejects the card (a folder card is never ejected); true when the card
    // is off the system.
    [[nodiscard]] bool eject();  // false when the eject failed (already logged)
    // Makes the lane's preview picture in the background; returns at once.
    void startPreview(const std::vector<std::string>& dcims);
    // Blocks until a started preview has finished or the time runs out;
    // true when none is outstanding.
    bool waitForPreview(double timeoutSeconds);
    // The metadata stamper of this run; none without exiftool.
    std::optional<Stamper> makeStamper() const;
    // Copies the run's two logs to the destination, then ships them to the
    // log server.
    void uploadLog();

    // The end of the run: upload markers, pass 3 of every ready folder, the
    // requested deletion, the deferred eject, the verdict, the hand-offs,
    // the run-log upload and the tidy-up, then the exit clean-up.
    RunOutcome uploadToVerdict(const CopyHandover& handover);

    // The devices of this card: its volume name, the unit that recorded it,
    // the serials the registry does not know, the drone it is read through.
    CardDevices& devices() { return devices_; }

    // The drop record of one clock finding of the run's clock check.
    static JSONObject clockFindingRecord(const ClockCheck::Verdict& verdict, const std::string& pilotID,
                                         const std::string& hostname, std::chrono::system_clock::time_point now);

private:
    // The steps in order: discovery up to the grace countdown
    // (CardRunDiscovery.cpp), then the copy (CardRunCopy.cpp) and the upload
    // (CardRunUpload.cpp). The card's devices are asked for through devices_.
    RunOutcome runInner();
    // Steps 1 to 20, up to the grace countdown: an outcome ends the run;
    // otherwise what the steps after it start from.
    std::variant<RunOutcome, DiscoveredCard> discoverToGrace();
    // 1. The card's DCIM folders (links among them logged and left out); an
    // outcome when the card may not be read.
    std::variant<RunOutcome, DCIMFolders> findDCIMFolders();
    // 3. Clears a folder card of dot items; the download of its cloud-only
    // files, if any.
    std::shared_ptr<CloudDownload> tidyFolderCard(const std::vector<std::string>& dcims);
    // 4. Routes the staging step's questions to the pilot: the shortage of
    // room, and the large card that asks for its cache drive.
    void askStagingShortageOfPilot();
    // 6. The names of the DCIM folders' files (links logged and left out).
    CardListing listFiles(const std::vector<std::string>& dcims);
    // 7. The inventory of the DCIM folders' files; starts the card's
    // hardware read.
    CardInventory takeInventory(const std::vector<std::string>& dcims);
    // 8. An outcome when the card holds no photos or videos.
    std::optional<RunOutcome> refuseWithoutMedia(const CardInventory& inventory);
    // 9. An outcome when every DCIM folder is in the ledger already.
    std::optional<RunOutcome> endIfAllUploaded(const std::vector<std::string>& dcims);
    // Whether every file of every folder is proven at the destination now;
    // a folder found different loses its ledger entry (and, among
    // `interrupted`, the note of its unfinished wipe).
    bool foundAtDestination(const std::vector<std::string>& dcims, const std::set<std::string>& interrupted);
    // Step 9 once the pilot said yes: delete what the check of
    // foundAtDestination proved there.
    RunOutcome deleteAlreadyUploaded(const std::vector<std::string>& dcims);
    // Step 9 for a card an earlier run was wiping when it stopped: finish
    // that wipe, as far as foundAtDestination proved it.
    RunOutcome finishInterruptedWipe(const std::vector<std::string>& dcims);
    // Deletes what foundAtDestination proved, ejects, and tells what was
    // kept; deletion lines go into the ".log" only when `quiet`.
    RunOutcome wipeProven(const std::vector<std::string>& dcims, bool quiet);
    // 10. Sounds the start, starts the live log and joins the lane table.
    void startInLane();
    // 11. The card's role and device; notes them in the session.
    IdentifiedCard identify(const std::vector<std::string>& dcims);
    // 12. The camera's index files.
    CameraIndexes readCameraIndexes(const std::set<std::string>& clipNames) const;
    // 13.
    void noteUnregisteredSerial(const CardRole& role);
    // 14. Shortcode and display model.
    static std::string describeDevice(const CardRole& role, bool goggles);
    // 15 and 16.
    void logCardAndDestination(const DiscoveredCard& found);
    // 17.
    void postCardEvents(const DiscoveredCard& found);
    // 18. The "session_start" record.
    void openSessionRecord(const CardRole& role, std::size_t dcimCount);
    // 19.
    void logIndexSummary(const CameraIndexes& indexes, std::size_t clipCount);
    // 20. An outcome when the pilot cancels during the countdown.
    std::optional<RunOutcome> graceCountdown();

    // Steps from the grace countdown to the verdict.
    RunOutcome transferToVerdict(const DiscoveredCard& found);
    // Steps 21 to 35, from the drone-link check through passes 1 and 2 to
    // the eject or hold of the card: an outcome ends the run (its exit
    // clean-up done); otherwise what the upload steps start from.
    std::variant<RunOutcome, CopyHandover> missionToVerifiedCopy(const DiscoveredCard& found);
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
    void fileClockFindings();
    // 29.
    void nameCard(const CardRole& role);
    // 31. An outcome when a folder card's cloud download failed.
    std::optional<RunOutcome> awaitCloudDownload(const std::shared_ptr<CloudDownload>& cloud);
    // 32.
    void announceTransfer(std::size_t dcimCount);
    // 33. Passes 1 and 2 of every DCIM folder, and the work on each verified
    // copy. Without a wipe (`keepOnCard`) the work waits until every folder
    // is proven, and the card is released before it when nothing else holds
    // it (releaseEarly).
    CopiedFolders copyAndVerify(const std::vector<std::string>& dcims, bool keepOnCard);
    // Once every folder was proven with none failed, and no wipe was asked:
    // ejects the card unless a derivative clip found in the copies could
    // still be chosen for deletion. The eject's result once it was tried.
    std::optional<bool> releaseEarly(const std::vector<ReadyFolder>& proven);
    // 34. The questions about new serials and derivative clips, and whether
    // the card waits for the upload (asked only when no folder failed). The
    // clips the pilot deletes are left out of their folder's upload.
    CardHold askAndHold(std::vector<ReadyFolder>& targets, const IdentifiedCard& identity, bool keepOnCard);
    // 35. True when the card was ejected.
    bool ejectOrHold(int failures, bool hold);
    // The preflight before anything is copied: cache drive, destination,
    // reachability. An outcome refuses the run.
    std::optional<RunOutcome> reach();
    // Leaves the lane table and releases the staging reservation.
    void exitCleanup();
    // The run's log shipping: the live sink, and the end-of-run batch.
    void startLiveShipping();
    void shipToVictoriaLogs();

    const std::shared_ptr<CardSession> session_;
    const std::shared_ptr<SessionPrompts> prompts_;
    const std::shared_ptr<SystemServices> services_;
    const std::shared_ptr<FleetRegistryStore> registry_;
    RegistryDropQueue drops_;
    JSONFileStore prefs_;
    std::shared_ptr<HTTPPosting> http_;
    const Options options_;
    // The card's devices; its hooks call back into this run.
    CardDevices devices_;
    // Live log shipping of this run.
    const std::shared_ptr<LiveShipped> liveShipped_;
    const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();

    std::atomic<bool> stopRequested_{false};
    // The copy of a "prefs.json" that no longer parsed, set aside at the start.
    std::optional<std::filesystem::path> prefsSetAside_;
    bool joinedLane_ = false;
    // What the stamping of the run's copies starts from: the mission and the
    // card's sidecars once known, and the run's tally (run thread only).
    StampingContext stamping_;
    // The derivative clips found in the verified copies before the card was
    // released, for the question about them (run thread only).
    std::optional<std::vector<DerivativeCandidate>> knownCandidates_;
    // Under previewLock_: stops the preview's tool, then joins its thread,
    // or leaves it when it does not end within previewLetGo.
    void letGoOfPreview();
    static constexpr std::chrono::seconds previewLetGo{2};
    std::mutex previewLock_;
    std::shared_future<void> preview_;
    std::jthread previewThread_;
    // Last, so that it goes first: a cancel never reaches a run half gone.
    std::optional<std::stop_callback<std::function<void()>>> stopOnCancel_;
};

}  // namespace ferrow
