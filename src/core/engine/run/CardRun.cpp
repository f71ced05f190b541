#include "engine/run/CardRun.hpp"
#include "engine/run/RunSteps.hpp"
#include "engine/copy/VerifiedCopy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "cards/CardPreview.hpp"
#include "cards/RenameGuard.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "platform/SystemServices.hpp"
#include "platform/ActiveLanes.hpp"
#include "platform/LiveShipped.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/StatVFS.hpp"
#include "foundation/ThreadName.hpp"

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

}  // namespace

CardRun::CardRun(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                 std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                 SkipCacheStore skipCache, RegistryDropQueue drops, JSONFileStore prefs,
                 std::shared_ptr<HTTPPosting> http)
    : session(std::move(session)),
      prompts(std::move(prompts)),
      services(std::move(services)),
      registry(std::move(registry)),
      skipCache(std::move(skipCache)),
      drops(std::move(drops)),
      prefs(std::move(prefs)),
      http(std::move(http)),
      liveShipped(std::make_shared<LiveShipped>()),
      lanes(std::make_shared<ActiveLanes>()),
      renameGuard(&RenameGuard::shared()),
      previewFolder(privateTempFolder("ferrow-preview")) {}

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
    stopOnCancel_.emplace(session->stopToken(), [this] { requestStop(); });
    // A preferences file that no longer parses is kept aside before anything
    // rewrites it; the destination check says so (it reads as no destination).
    prefsSetAside_ = prefs.setAsideIfCorrupt();
    const RunOutcome outcome = runInner();
    if (session->sessionOpen()) {
        session->jlog("session_complete", {{"outcome", std::string(outcome.closingWord())}, {"failures", 0}});
    }
    return outcome;
}

RunOutcome CardRun::runInner() {
    std::variant<RunOutcome, DiscoveredCard> found = discoverToGrace();
    if (const RunOutcome* end = std::get_if<RunOutcome>(&found)) return *end;
    return transferToVerdict(std::get<DiscoveredCard>(found));
}

void CardRun::requestStop() {
    if (stopRequested_.exchange(true) || !session->isRunning()) return;
    session->log("Stop requested — " + session->card() + " stops after its current step; nothing more is started.",
                 "info");
}

void CardRun::exitCleanup() {
    if (joinedLane_) {
        lanes->leave(session.get());
        joinedLane_ = false;
    }
    if (session->settings.reservations) session->settings.reservations->release(session.get());
}

// --- small helpers -----------------------------------------------------------

bool CardRun::shareFleet() const { return prefs.load().getBool("registry_share") == std::optional<bool>(true); }

bool CardRun::bucketMissing() const {
    return (uploadConfig.method == UploadMethod::s3AWS || uploadConfig.method == UploadMethod::s3Custom) &&
           uploadConfig.s3.bucket.empty();
}

void CardRun::say(const std::string& text, bool urgent) {
    const std::optional<int> number = lanes->number(session.get());
    if (lanes->count() > 1 && number) {
        services->speak("Lane " + std::to_string(*number) + ". " + text, urgent, "lane" + std::to_string(*number));
    } else {
        services->speak(text, urgent, std::nullopt);
    }
}

std::string CardRun::others() const {
    const int k = lanes->count();
    if (k >= 2) return " " + std::to_string(k - 1) + " card" + (k == 2 ? " is" : "s are") + " still working.";
    return lanes->peak() >= 2 ? " All cards complete." : "";
}

std::pair<std::string, std::string> CardRun::roleLabel(const std::string& lane) {
    if (lane == "360") return {"360° Pilot", "360"};
    if (lane == "fpv") return {"FPV Pilot", "FPV"};
    if (lane == "pilot") return {"Pilot", "Pilots"};
    return {"Photographer", "Photographs"};
}

bool CardRun::isReadOnly(const std::string& mount) {
    const auto st = StatVFS::bounded(mount);
    return st && StatVFS::isReadOnly(*st);
}

// --- eject -------------------------------------------------------------------

bool CardRun::eject() {
    if (session->isFolderCard()) return true;
    const std::string card = session->card();
    session->log("Ejecting " + card + "…", "");
    session->post(EngineEvent::Status{"Ejecting " + card + "…"});
    const std::string mount = finalMountForEject();
    if (renameGuard) {
        renameGuard->expectEject(fs::path(mount).filename().string());
        renameGuard->expectEject(card);
    }
    const Result<void> result = services->eject(mount);
    const bool onboard = session->isOnboardStorage();
    if (result) {
        session->log("✓ " + card + " ejected — safe to " + (onboard ? "disconnect the drone" : "remove") + ".", "ok");
    } else {
        session->log("Auto-eject failed: " + result.error().message + " — " +
                         (onboard ? "disconnect the drone" : "remove card") + " manually.",
                     "info");
    }
    return result.ok();
}

// --- preview -----------------------------------------------------------------

void CardRun::startPreview(const std::vector<std::string>& dcims) {
    const JSONObject stored = prefs.load();
    if (const JSONValue* show = stored.get("show_card_preview"); show && show->boolValue() == false) return;
    const std::string name = session->card();
    if (!securePrivateFolder(previewFolder)) {
        session->logQuiet("Preview unavailable for " + name + ".");
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::jthread worker([s = session, dcims, name, folder = previewFolder, timeout = previewTimeout,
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

std::optional<Stamper> CardRun::makeStamper() const { return VerifiedCopy::stamperFor(*session); }

// --- run-log upload ----------------------------------------------------------

void CardRun::uploadLog() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::path& file : {session->logFile(), session->jsonlFile()}) {
        if (fs::exists(file, ec)) files.push_back(file);
    }
    if (files.empty()) return;

    if (const auto moved = DestinationCheck::leftItsDrive(*session)) {
        session->log("Warning: the run's logs were not uploaded — " + *moved, "info");
    } else if (const std::optional<RcloneTarget>& target = session->settings.rclone) {
        const std::string label =
            session->settings.uploadLabel.empty() ? "the upload destination" : session->settings.uploadLabel;
        session->log("Uploading session log(s) to " + label + "…", "");
        // Card and pilot names become one folder level each, never more.
        const std::string card = PathComponent::sanitize(session->card());
        const std::string relative =
            session->settings.layout == DestinationLayout::catalog
                ? "Logs/" + card + "/" + session->date
                : roleLabel(session->role()).second + "/" + PathComponent::sanitize(session->settings.pilotID) + "/" +
                      card + "/" + session->date;
        const std::string remoteFolder = target->path(relative);
        ProcessOptions options;
        options.environment = RcloneRunner::environment(*target);
        options.handle = session->child;
        bool failed = false;
        for (const fs::path& file : files) {
            if (stopRequested()) {
                failed = true;
                break;
            }
            const ProcessResult result = ProcessRunner::run(
                target->binary,
                RcloneRunner::copytoArgs(*target, file.string(), remoteFolder + "/" + file.filename().string()),
                logUploadTimeout, options);
            failed = failed || result.status != 0 || result.timedOut;
        }
        if (failed) {
            session->log("Warning: log upload failed", "info");
        } else {
            session->log("✓ Log(s) uploaded to " + label, "ok");
        }
    }
    if (!stopRequested()) shipToVictoriaLogs();
}

}  // namespace ferrow
