#pragma once
// The first steps of a card run, up to the grace countdown: the card's DCIM
// folders, the tidy-up of a folder card, what the card holds and which
// device and lane it belongs to, the early ends (no media, everything
// uploaded already), the announcement of the card and the countdown. The
// run calls discoverToGrace() once, on its own thread; what it learned goes
// on to the copy as a DiscoveredCard.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "destinations/UploadConfig.hpp"
#include "engine/run/RunOutcome.hpp"
#include "foundation/JSONFileStore.hpp"

namespace ferrow {

class CardDevices;
class CardSession;
class CloudDownload;
class FleetRegistryStore;
class SessionPrompts;
class SystemServices;
struct CameraIndexes;
struct CardInventory;
struct CardListing;
struct CardRole;
struct DCIMFolders;
struct DiscoveredCard;
struct IdentifiedCard;

class CardRunDiscovery {
public:
    // What the run's options say of its discovery.
    struct Options {
        UploadConfig uploadConfig{UploadMethod::unset};
        bool bucketMissing = false;  // an S3 destination without a bucket
        std::string displayName{};   // the pilot's name on the "session_start" record
        std::string fullMAC{};       // this machine's, on the same record
        double graceSeconds = 10.0;
        // Time limits of the questions, in seconds.
        double alreadyUploadedTimeout = 180;
        double stagingShortageTimeout = 300;
    };
    // The run's own services these steps call.
    struct Hooks {
        // True once the run was asked to stop: a check or wipe under way ends.
        std::function<bool()> stopRequested;
        // The run's live log and its place in the lane table.
        std::function<void()> joinLane;
        // The lane's preview picture, made in the background.
        std::function<void(const std::vector<std::string>& dcims)> startPreview;
        // The run's first exiftool starts loading, in the background.
        std::function<void()> loadFirstTool;
    };

    CardRunDiscovery(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                     std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                     JSONFileStore prefs, CardDevices& devices, Options options, Hooks hooks);
    CardRunDiscovery(const CardRunDiscovery&) = delete;
    CardRunDiscovery& operator=(const CardRunDiscovery&) = delete;

    // Steps 1 to 20, up to the grace countdown: an outcome ends the run;
    // otherwise what the steps after it start from.
    std::variant<RunOutcome, DiscoveredCard> discoverToGrace();

    // (label, module) of a lane; lane names compare exactly.
    static std::pair<std::string, std::string> roleLabel(const std::string& lane);
    // True when the volume is mounted read-only.
    static bool isReadOnly(const std::string& mount);
    // 14. Shortcode and display model, as the card line shows them.
    static std::string describeDevice(const CardRole& role, bool goggles);

private:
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
    // 10. Sounds the start and joins the lane table.
    void startInLane();
    // 11. The card's role and device; notes them in the session.
    IdentifiedCard identify(const std::vector<std::string>& dcims);
    // 12. The camera's index files.
    CameraIndexes readCameraIndexes(const std::set<std::string>& clipNames) const;
    // 13.
    void noteUnregisteredSerial(const CardRole& role);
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

    bool stopRequested() const { return hooks_.stopRequested && hooks_.stopRequested(); }

    const std::shared_ptr<CardSession> session_;
    const std::shared_ptr<SessionPrompts> prompts_;
    const std::shared_ptr<SystemServices> services_;
    const std::shared_ptr<FleetRegistryStore> registry_;
    JSONFileStore prefs_;
    // The card's devices, owned by the run.
    CardDevices& devices_;
    const Options options_;
    const Hooks hooks_;
};

}  // namespace ferrow
