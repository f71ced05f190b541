// A card run's frame: its collaborators, the order of its steps, and what
// the steps share: the lane's voice, the eject, the preview, the stamper and
// the run's own logs.

#include "engine/run/CardRun.hpp"
#include "engine/run/RunSteps.hpp"
#include "engine/run/CardRunUpload.hpp"
#include "engine/copy/VerifiedCopy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <system_error>
#include <thread>

#include "cards/CardPreview.hpp"
#include "cards/RenameGuard.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/EarlyUpload.hpp"
#include "engine/upload/RunLogShipping.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "platform/SystemServices.hpp"
#include "platform/ActiveLanes.hpp"
#include "platform/LiveShipped.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/SideBySide.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/ThreadName.hpp"
#include "stamping/Stamper.hpp"
#include "stamping/StampTools.hpp"
#include "engine/records/EngineEvent.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

// A folder only this user may use, in the system's temporary folder: a
// fixed name in a shared folder could otherwise be prepared by someone else.
std::string privateTempFolder(const std::string& prefix) {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec) / (prefix + "-" + std::to_string(::getuid()));
    return dir.string();
}

// Creates the folder with mode 0700, or accepts it when it is a real folder
// of this user that nobody else can write to.
bool securePrivateFolder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    return (st.st_mode & 0077) == 0 || ::chmod(dir.c_str(), 0700) == 0;
}

// The options with what was left unset filled in: a lane table of the run's
// own, the shared rename notes, the private preview folder.
CardRun::Options withDefaults(CardRun::Options options) {
    if (!options.lanes) options.lanes = std::make_shared<ActiveLanes>();
    if (!options.renameGuard) options.renameGuard = &RenameGuard::shared();
    if (options.previewFolder.empty()) options.previewFolder = privateTempFolder("ferrow-preview");
    return options;
}

}  // namespace

CardRun::CardRun(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                 std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                 SkipCacheStore skipCache, RegistryDropQueue drops, JSONFileStore prefs,
                 std::shared_ptr<HTTPPosting> http, Options options)
    : session_(std::move(session)),
      prompts_(std::move(prompts)),
      services_(std::move(services)),
      registry_(std::move(registry)),
      drops_(std::move(drops)),
      prefs_(std::move(prefs)),
      http_(std::move(http)),
      options_(withDefaults(std::move(options))),
      devices_(session_, prompts_, services_, registry_, std::move(skipCache), drops_, prefs_,
               CardDevices::Options{options_.renameGuard, options_.newSerialTimeout, options_.dropPushTimeout},
               CardDevices::Hooks{[this] { return stopRequested(); }, [this] { return eject(); }}),
      discovery_(session_, prompts_, services_, registry_, prefs_, devices_,
                 CardRunDiscovery::Options{options_.uploadConfig, bucketMissing(), options_.displayName,
                                           options_.fullMAC, options_.graceSeconds,
                                           options_.alreadyUploadedTimeout, options_.stagingShortageTimeout},
                 CardRunDiscovery::Hooks{[this] { return stopRequested(); }, [this] { joinLane(); },
                                         [this](const std::vector<std::string>& dcims) { startPreview(dcims); },
                                         [this] { loadFirstTool(); }}),
      early_(std::make_shared<EarlyUpload>(session_)),
      copy_(session_, prompts_, services_, registry_, drops_, devices_,
            CardRunCopy::Options{options_.uploadConfig, bucketMissing(), options_.lanes, early_},
            CardRunCopy::Hooks{[this] { return stopRequested(); }, [this] { return eject(); },
                               [this](const std::string& text, bool urgent) { say(text, urgent); }}),
      liveShipped_(std::make_shared<LiveShipped>()) {}

CardRun::CardRun(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                 std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                 SkipCacheStore skipCache, RegistryDropQueue drops, JSONFileStore prefs,
                 std::shared_ptr<HTTPPosting> http)
    : CardRun(std::move(session), std::move(prompts), std::move(services), std::move(registry), std::move(skipCache),
              std::move(drops), std::move(prefs), std::move(http), Options{}) {}

CardRun::~CardRun() {
    std::lock_guard<std::mutex> guard(previewLock_);
    letGoOfPreview();
}

void CardRun::letGoOfPreview() {
    if (!previewThread_.joinable()) return;
    // Its tool is ended at once; then the thread only tidies up.
    previewThread_.request_stop();
    const bool self = previewThread_.get_id() == std::this_thread::get_id();
    if (!self && preview_.valid() && preview_.wait_for(previewLetGo) == std::future_status::ready) {
        previewThread_.join();
    } else {
        // Left to finish alone: the preview also reads the card itself, and
        // a read from a card that was pulled can hang in the kernel where no
        // stop reaches it; joining would hang this thread with it. It holds
        // only what it shares (the session, its own promise).
        previewThread_.detach();
    }
}

RunOutcome CardRun::run() {
    // The session's cancel (the window closing) reaches the run; the
    // callback is this run's own and ends with it.
    stopOnCancel_.emplace(session_->stopToken(), [this] { requestStop(); });
    // A preferences file that no longer parses is kept aside before anything
    // rewrites it; the destination check says so (it reads as no destination).
    prefsSetAside_ = prefs_.setAsideIfCorrupt();
    const RunOutcome outcome = runInner();
    // The run's exiftools end with it, and its watch on the card: the
    // session may be kept long after.
    session_->exif().finish();
    session_->wipe().stopWatching();
    if (session_->sessionOpen()) {
        session_->jlog("session_complete", {{"outcome", std::string(outcome.closingWord())}, {"failures", 0}});
    }
    return outcome;
}

RunOutcome CardRun::runInner() {
    std::variant<RunOutcome, DiscoveredCard> found = discovery_.discoverToGrace();
    if (const RunOutcome* end = std::get_if<RunOutcome>(&found)) {
        // Only the grace countdown ends discovery once the card has joined
        // its lane: the run leaves it again.
        if (joinedLane_) exitCleanup();
        return *end;
    }
    return transferToVerdict(std::get<DiscoveredCard>(found));
}

RunOutcome CardRun::transferToVerdict(const DiscoveredCard& found) {
    // A clock finding reported once the run is gone finds no devices to ask
    // whether the fleet is shared.
    std::weak_ptr<const CardDevices> fleet;
    if (const std::shared_ptr<CardRun> self = weak_from_this().lock()) {
        fleet = std::shared_ptr<const CardDevices>(self, &devices_);
    }
    std::variant<RunOutcome, CopyHandover> copied = copy_.missionToVerifiedCopy(found, {prefsSetAside_, fleet});
    if (const RunOutcome* outcome = std::get_if<RunOutcome>(&copied)) {
        // Nothing sent early is left at the destination unchecked.
        early_->withdrawUntaken();
        exitCleanup();
        return *outcome;
    }
    return uploadToVerdict(std::get<CopyHandover>(copied));
}

void CardRun::joinLane() {
    startLiveShipping();
    options_.lanes->join(session_.get(), options_.laneKey);
    joinedLane_ = true;
}

void CardRun::loadFirstTool() {
    // The run's exiftools share the cores with the other cards running. The
    // pool is sized now, before the lane is joined (after the listing), for
    // the cards running once this one has joined them.
    session_->exif().sizeFor(options_.lanes->count() + 1);
    session_->exif().warmUp(1);
}

void CardRun::requestStop() {
    if (stopRequested_.exchange(true) || !session_->isRunning()) return;
    session_->log("Stop requested — " + session_->card() + " stops after its current step; nothing more is started.",
                  "info");
}

void CardRun::exitCleanup() {
    if (joinedLane_) {
        options_.lanes->leave(session_.get());
        joinedLane_ = false;
    }
    if (session_->settings().reservations) session_->settings().reservations->release(session_.get());
}

// --- the upload --------------------------------------------------------------

RunOutcome CardRun::uploadToVerdict(const CopyHandover& handover) {
    CardRunUpload::Hooks hooks;
    hooks.eject = [this] { return eject(); };
    hooks.say = [this](const std::string& text, bool urgent) { say(text, urgent); };
    hooks.others = [this] { return others(); };
    hooks.isReadOnly = [](const std::filesystem::path& mount) { return CardRunDiscovery::isReadOnly(mount.string()); };
    hooks.embedMission = [this](const std::filesystem::path& localDCIM, const Stamper::Mission& mission,
                                const std::set<std::string>& leaveAlone) {
        if (auto stamper = makeStamper()) {
            const std::string root = StampTools::absoluteFolder(localDCIM.string());
            for (const std::string& rel : leaveAlone) stamper->leaveAlone.insert(root + "/" + rel);
            stamper->embedMissionMeta(localDCIM.string(), mission);
        }
    };
    hooks.pushRegistryDrops = [this] { devices_.pushRegistryDrops(); };
    hooks.uploadLog = [this] { uploadLog(); };
    hooks.stopRequested = [this] { return stopRequested(); };
    hooks.early = early_.get();
    hooks.elapsedSeconds = [this] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0_).count());
    };
    const auto result = CardRunUpload::run(session_, *services_, handover, hooks);
    exitCleanup();
    return result.outcome;
}

// --- small helpers -----------------------------------------------------------

bool CardRun::shareFleet() const { return devices_.shareFleet(); }

bool CardRun::bucketMissing() const {
    const UploadConfig& config = options_.uploadConfig;
    return (config.method == UploadMethod::s3AWS || config.method == UploadMethod::s3Custom) &&
           config.s3.bucket.empty();
}

void CardRun::say(const std::string& text, bool urgent) {
    const std::optional<int> number = options_.lanes->number(session_.get());
    if (options_.lanes->count() > 1 && number) {
        services_->speak("Lane " + std::to_string(*number) + ". " + text, urgent, "lane" + std::to_string(*number));
    } else {
        services_->speak(text, urgent, std::nullopt);
    }
}

std::string CardRun::others() const {
    const int k = options_.lanes->count();
    if (k >= 2) return " " + std::to_string(k - 1) + " card" + (k == 2 ? " is" : "s are") + " still working.";
    return options_.lanes->peak() >= 2 ? " All cards complete." : "";
}

// --- eject -------------------------------------------------------------------

bool CardRun::eject() {
    if (session_->isFolderCard()) return true;
    const std::string card = session_->card();
    session_->log("Ejecting " + card + "…", "");
    session_->post(EngineEvent::Status{"Ejecting " + card + "…"});
    const std::string mount = devices_.finalMountForEject();
    if (options_.renameGuard) {
        options_.renameGuard->expectEject(fs::path(mount).filename().string());
        options_.renameGuard->expectEject(card);
    }
    const Result<void> result = services_->eject(mount);
    const bool onboard = session_->isOnboardStorage();
    if (result) {
        session_->log("✓ " + card + " ejected — safe to " + (onboard ? "disconnect the drone" : "remove") + ".",
                      "ok");
    } else {
        session_->log("Auto-eject failed: " + result.error().message + " — " +
                          (onboard ? "disconnect the drone" : "remove card") + " manually.",
                      "info");
    }
    return result.ok();
}

// --- preview -----------------------------------------------------------------

void CardRun::startPreview(const std::vector<std::string>& dcims) {
    const JSONObject stored = prefs_.load();
    if (const JSONValue* show = stored.get("show_card_preview"); show && show->boolValue() == false) return;
    const std::string name = session_->card();
    if (!securePrivateFolder(options_.previewFolder)) {
        session_->logQuiet("Preview unavailable for " + name + ".");
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::jthread worker([s = session_, dcims, name, folder = options_.previewFolder, timeout = options_.previewTimeout,
                         done](std::stop_token stop) {
        setCurrentThreadName("card-preview");
        const auto result = CardPreview::make(dcims, folder, name, timeout, CardPreview::Tools::locate(), stop);
        if (!result) {
            s->logQuiet("Preview unavailable for " + name + ".");
        } else {
            s->jlog("card_preview", {{"method", result->method},
                                     {"ms", static_cast<long long>(result->millis)},
                                     {"caption", result->caption}});
            s->post(EngineEvent::Preview{result->image, result->caption});
        }
        done->set_value();
    });
    std::lock_guard<std::mutex> guard(previewLock_);
    // A run makes one preview; an earlier one still going is stopped.
    letGoOfPreview();
    preview_ = done->get_future().share();
    previewThread_ = std::move(worker);
}

bool CardRun::waitForPreview(double timeoutSeconds) {
    std::lock_guard<std::mutex> guard(previewLock_);
    if (!preview_.valid()) return true;
    if (preview_.wait_for(std::chrono::duration<double>(timeoutSeconds)) != std::future_status::ready) return false;
    if (previewThread_.joinable()) previewThread_.join();
    return true;
}

// --- stamper -----------------------------------------------------------------

std::optional<Stamper> CardRun::makeStamper() const { return VerifiedCopy::stamperFor(*session_, copy_.stamping()); }

// --- the run's logs -----------------------------------------------------------

void CardRun::startLiveShipping() {
    LogShipping::startLiveShipping(*session_, options_.victoriaBase, options_.victoriaHeaders, http_, liveShipped_);
}

void CardRun::shipToVictoriaLogs() {
    if (!liveShipped_) return;
    LogShipping::shipToVictoriaLogs(*session_, options_.victoriaBase, options_.victoriaHeaders, http_, *liveShipped_);
}

void CardRun::uploadLog() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::path& file : {session_->logFile(), session_->jsonlFile()}) {
        if (fs::exists(file, ec)) files.push_back(file);
    }
    if (files.empty()) return;

    if (const auto moved = DestinationCheck::leftItsDrive(*session_)) {
        session_->log("Warning: the run's logs were not uploaded — " + *moved, "info");
    } else if (const std::optional<RcloneTarget>& target = session_->settings().rclone) {
        const std::string label =
            session_->settings().uploadLabel.empty() ? "the upload destination" : session_->settings().uploadLabel;
        session_->log("Uploading session log(s) to " + label + "…", "");
        // Card and pilot names become one folder level each, never more.
        const std::string card = PathComponent::sanitize(session_->card());
        const std::string relative =
            session_->settings().layout == DestinationLayout::catalog
                ? "Logs/" + card + "/" + session_->date()
                : CardRunDiscovery::roleLabel(session_->role()).second + "/" + PathComponent::sanitize(session_->settings().pilotID) + "/" +
                      card + "/" + session_->date();
        const std::string remoteFolder = target->path(relative);
        ProcessOptions options;
        options.environment = RcloneRunner::environment(*target);
        // Two tools at once: the session's stop reaches each (its child
        // handle serves one tool at a time).
        options.stop = session_->stopToken();
        // Both files lie in the run's log folder: one tool run takes them
        // up together (a tool's start is most of its time for a small
        // file). A name a file list cannot hold goes up on its own.
        std::atomic<bool> failed{false};
        // Why each upload that failed did (rclone's own words when it gave
        // them), told in the run's log.
        std::mutex reasonsLock;
        std::vector<std::string> reasons;
        const auto failedFor = [&](const std::string& what, const ProcessResult& result) {
            failed = true;
            const std::string why = RcloneRunner::failureText(result.stderrText + result.stdoutText, result.status,
                                                             result.timedOut);
            std::lock_guard guard(reasonsLock);
            reasons.push_back(what + ": " + why);
        };
        std::string listed;
        bool listable = true;
        for (const fs::path& file : files) {
            const std::string name = file.filename().string();
            listable = listable && file.parent_path() == files.front().parent_path() &&
                       name.find_first_of("\r\n") == std::string::npos;
            listed += name + "\n";
        }
        std::optional<ScratchFile> list;
        if (listable) {
            if (auto made = ScratchFile::create(listed, ".list")) list.emplace(std::move(made).value());
        }
        if (list) {
            if (stopRequested()) {
                failed = true;
            } else {
                const ProcessResult result = ProcessRunner::run(
                    target->binary,
                    RcloneRunner::copyListedArgs(*target, files.front().parent_path().string(), remoteFolder, list->path()),
                    options_.logUploadTimeout, options);
                if (result.status != 0 || result.timedOut) failedFor("the run's logs", result);
            }
        } else {
            SideBySide::each(files.size(), static_cast<int>(files.size()), [&](std::size_t i) {
                if (stopRequested()) {
                    failed = true;
                    return;
                }
                const fs::path& file = files[i];
                const ProcessResult result = ProcessRunner::run(
                    target->binary,
                    RcloneRunner::copytoArgs(*target, file.string(), remoteFolder + "/" + file.filename().string()),
                    options_.logUploadTimeout, options);
                if (result.status != 0 || result.timedOut) failedFor(file.filename().string(), result);
            });
        }
        if (failed) {
            if (reasons.empty()) reasons.push_back("the run was stopped");
            std::string why;
            for (const std::string& reason : reasons) why += (why.empty() ? "" : "; ") + reason;
            session_->log("Warning: log upload failed — " + why, "info");
        } else {
            session_->log("✓ Log(s) uploaded to " + label, "ok");
        }
    }
    if (!stopRequested()) shipToVictoriaLogs();
}

}  // namespace ferrow
