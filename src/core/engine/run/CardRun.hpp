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
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "destinations/UploadConfig.hpp"
#include "engine/run/CardDevices.hpp"
#include "engine/run/CardRunCopy.hpp"
#include "engine/run/CardRunDiscovery.hpp"
#include "engine/run/RunOutcome.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "identity/SkipCacheStore.hpp"

namespace ferrow {

class EarlyUpload;

namespace ClockCheck {
struct Verdict;
}

class ActiveLanes;
class CardSession;
class FleetRegistryStore;
class HTTPPosting;
class LiveShipped;
class RenameGuard;
class SessionPrompts;
class Stamper;
class SystemServices;
struct CopyHandover;
struct DiscoveredCard;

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

private:
    // The steps in order: discovery up to the grace countdown (discovery_),
    // then the copy (copy_) and the upload (CardRunUpload). The card's
    // devices are asked for through devices_.
    RunOutcome runInner();
    // Steps from the grace countdown to the verdict.
    RunOutcome transferToVerdict(const DiscoveredCard& found);
    // Step 10 of discovery: the live log starts and the run takes its place
    // in the lane table.
    void joinLane();
    // The first of the run's exiftools starts loading in the background.
    void loadFirstTool();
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
    // The steps up to the grace countdown, and those of the copy; both ask
    // for the card's devices through devices_, and their hooks call back
    // into this run.
    CardRunDiscovery discovery_;
    // The lanes sent while the card is read a second time; before copy_,
    // which starts them.
    const std::shared_ptr<EarlyUpload> early_;
    CardRunCopy copy_;
    // Live log shipping of this run.
    const std::shared_ptr<LiveShipped> liveShipped_;
    const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();

    std::atomic<bool> stopRequested_{false};
    // The copy of a "prefs.json" that no longer parsed, set aside at the start.
    std::optional<std::filesystem::path> prefsSetAside_;
    bool joinedLane_ = false;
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
