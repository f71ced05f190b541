/*
 * Runs the card engine without its window, inside a home folder of its own, and turns the results
 * into an exit status. The constructor lays out the folders, opens the stores and hands everything
 * the runs need to a run factory. run() then gives the cards to the controller, which calls back
 * through makeRun() for a run and through handle() for its events; handle() files the outcomes by
 * card name, and run() reads them once the controller is idle. lock_ guards the runs, outcomes and
 * offered names, threadsLock_ the threads of delayed work. The destructor waits for those threads
 * before it lets go of the controller.
 */
#include "Driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "DriverOutput.hpp"
#include "ProgressNotes.hpp"
#include "RecordingServices.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "cards/health/CardPresence.hpp"
#include "platform/DiskFacts.hpp"
#include "cards/FolderCards.hpp"
#include "destinations/RcloneRunner.hpp"
#include "destinations/StorageArea.hpp"
#include "destinations/UploadConfig.hpp"
#include "engine/discovery/CardDiscovery.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/run/RunFactory.hpp"
#include "destinations/S3Keychain.hpp"
#include "platform/FileSecretStore.hpp"
#include "destinations/RetainedCopy.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/EngineSettings.hpp"
#include "engine/records/FileLedger.hpp"
#include "engine/records/Ledger.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "platform/ActiveLanes.hpp"
#include "cards/CardHealthStore.hpp"
#include "foundation/Clock.hpp"
#include "foundation/Constants.hpp"
#include "identity/RegistryDB.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "identity/RegistryMigration.hpp"
#include "identity/SkipCacheStore.hpp"
#include "engine/shared/StagingReservations.hpp"
#include "foundation/Version.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "metadata/ToolSearch.hpp"
#include "stamping/CreatorTag.hpp"
#include "postprocess/AvataSettings.hpp"
#include "platform/VolumesRoot.hpp"
#include "engine/records/EngineEvent.hpp"

namespace fs = std::filesystem;

namespace ferrow::driver {

namespace {

std::optional<std::string> tool(const std::string& name) { return ToolSearch::forProcess(name).find(name); }

// LOGNAME wins over USER, and a variable that is set but empty is passed over: LOGNAME="" with
// USER="pilot-7" gives pilot-7. With neither, the fixed name keeps the result from being empty.
std::string pilotID() {
    for (const char* var : {"LOGNAME", "USER"}) {
        if (const char* value = std::getenv(var); value && *value) return value;
    }
    return "pilot";
}

// The facts the stand-in card reader reports for a volume, read from the
// JSON file given for its name.
CardHardwareRead standInReader(std::map<std::string, std::string> files) {
    if (files.empty()) return {};
    // The reader owns its copy of the map, so it can outlive the options it came from. The JSON
    // file is opened anew at each call, so a change to it shows in the next read.
    return [files = std::move(files)](const std::string& mount, const DiskFactsReading*) -> std::optional<CardHardwareInfo> {
        // Only the last part of the mount path counts: a mount ending in Volumes/SD1 looks up
        // "SD1". The keys of the map must therefore be bare volume names.
        const auto it = files.find(fs::path(mount).filename().string());
        if (it == files.end()) return std::nullopt;
        std::ifstream in(it->second);
        std::stringstream text;
        text << in.rdbuf();
        const std::optional<JSONValue> value = JSONValue::parse(text.str());
        // The object pointer points into value, which has to stay alive until the fields are
        // copied. Text that does not parse, or holds something other than an object, counts as no
        // facts at all.
        const JSONObject* o = value ? value->objectValue() : nullptr;
        if (!o) return std::nullopt;
        CardHardwareInfo hw;
        hw.mfrID = o->getInt("mfr_id");
        hw.productName = o->getString("product_name");
        hw.revision = o->getString("revision");
        hw.serial = o->getString("serial");
        hw.mfgDate = o->getString("mfg_date");
        hw.standardVersion = o->getString("spec_version");
        hw.cardClass = o->getString("card_class");
        hw.capacityBytes = o->getInt("capacity_bytes");
        hw.smart = o->getString("smart");
        hw.busMode = o->getString("bus_mode");
        // A key that is absent leaves its field without a value, except this one, which falls back
        // to false.
        hw.nvme = o->getBool("nvme").value_or(false);
        return hw;
    };
}

// The disk facts of stand-in volumes: read from the JSON file given for the
// volume's name (keys named after the DiskFacts fields); nothing for any
// other target.
class StandInDisks : public DiskFactsReading {
public:
    explicit StandInDisks(std::map<std::string, std::string> files) : files_(std::move(files)) {}
    // Looks the target up by its last path part, as standInReader() does, and reads the file at
    // each call. An unknown name, or a file that does not hold a JSON object, gives no facts
    // instead of a half-filled record.
    std::optional<DiskFacts> facts(const std::string& target) const override {
        const auto it = files_.find(fs::path(target).filename().string());
        if (it == files_.end()) return std::nullopt;
        std::ifstream in(it->second);
        std::stringstream text;
        text << in.rdbuf();
        const std::optional<JSONValue> value = JSONValue::parse(text.str());
        const JSONObject* o = value ? value->objectValue() : nullptr;
        if (!o) return std::nullopt;
        DiskFacts f;
        f.mediaName = o->getString("media_name");
        f.busProtocol = o->getString("bus_protocol");
        f.readerName = o->getString("reader_name");
        f.solidState = o->getBool("solid_state");
        f.removable = o->getBool("removable");
        if (const JSONValue* v = o->get("block_size")) f.blockSize = v->intValue();
        // A negative size is left unset: the cast to unsigned below would turn -1 into
        // 18446744073709551615.
        if (const JSONValue* v = o->get("total_size"); v && v->intValue() && *v->intValue() >= 0)
            f.totalSize = static_cast<std::uint64_t>(*v->intValue());
        f.fileSystem = o->getString("file_system");
        f.volumeUUID = o->getString("volume_uuid");
        f.parentWholeDisk = o->getString("parent_whole_disk");
        return f;
    }

private:
    std::map<std::string, std::string> files_;
};

}  // namespace

// The order matters here: the folders come before the databases opened in them, the destination is
// saved before the controller is given the preferences, and the factory comes last because its
// setup copies the stores made earlier.
Driver::Driver(Options options) : options_(std::move(options)) {
    // Made absolute once, so that every path derived from it keeps its meaning if the working
    // directory changes later.
    const fs::path home = fs::absolute(options_.home);
    // A sandboxed run: tools may be named by FERROW_<TOOL>.
    ::setenv("FERROW_HOME", home.c_str(), 1);
    support_ = (home / "Application Support" / "ferrow").string();
    logs_ = (home / "Logs" / "ferrow").string();
    staging_ = (fs::path(support_) / "staging").string();
    volumes_ = (home / "Volumes").string();
    // This form of create_directories throws on failure, so no driver comes into being without its
    // folders. Folders that already exist are kept, and a second driver on the same home finds the
    // stores of the first.
    for (const std::string& dir : {support_, logs_, staging_, volumes_}) fs::create_directories(dir);
    // The override is static and so holds for the whole process, not just this object; the
    // destructor clears it. Two drivers alive at once would replace each other's volumes folder.
    VolumesRoot::setOverride(volumes_);
    services_ = std::make_shared<RecordingServices>();

    const JSONFileStore prefs = JSONFileStore::preferences(support_);
    if (options_.destFolder) {
        const std::string folder = fs::absolute(*options_.destFolder).string();
        fs::create_directories(folder);
        // A destination that could not be saved would make every run look
        // like one without a destination: stop here instead.
        if (!UploadConfig::save("local_folder", std::nullopt, folder, std::nullopt, std::nullopt, prefs)) {
            throw std::runtime_error("could not save the destination folder in " + prefs.path().string());
        }
    }

    // As the app opens it: the file, or a store in memory when the file
    // cannot be opened; then kept folders lying loose in their area move
    // into its upload cache.
    try {
        DeliveryPending::Opened opened = DeliveryPending::open((fs::path(support_) / "delivery.sqlite").string());
        delivery_ = opened.db;
        if (opened.backup) note("delivery.sqlite was damaged — set aside as " + *opened.backup);
    } catch (const std::exception& e) {
        note(std::string("delivery.sqlite could not be opened: ") + e.what());
        delivery_ = DeliveryPending::inMemory();
    }
    if (const int moved = delivery_->moveIntoUploadCache(std::string(StorageArea::uploadCacheFolder)))
        note("kept copies moved into the upload cache: " + std::to_string(moved));

    // The callbacks hold a plain this, and makeRun() needs factory_, which is only set at the end
    // of this constructor. No volume or folder may be given to the controller before then, and the
    // controller must not outlive the driver.
    controller_ = std::make_shared<AppController>(
        prefs,
        [this](const std::string& volume, std::shared_ptr<GraceGate> gate, const std::optional<std::string>& name) {
            return makeRun(volume, std::move(gate), name);
        },
        AppController::defaultIsCard(), [] { return std::chrono::system_clock::now(); },
        [this](double delay, std::function<void()> work) {
            // Each piece of delayed work gets a thread of its own, even with a delay of zero, so
            // it does not run inside the caller's stack or under the caller's locks.
            std::thread thread([delay, work = std::move(work)] {
                if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
                work();
            });
            // The thread is already running at this point. Its work may come back here to schedule
            // more, which is why the destructor collects threads in rounds.
            std::lock_guard<std::mutex> guard(threadsLock_);
            threads_.push_back(std::move(thread));
        });
    controller_->settleSec = options_.settleSeconds;
    // As the app: the card-health database of the support folder, or one in
    // memory when the file cannot be opened.
    try {
        cardDB_ = CardHealthDB::open((fs::path(support_) / "cards.sqlite").string()).db;
    } catch (const std::exception& error) {
        note(std::string("cards.sqlite: ") + error.what() + " — recording in memory");
        cardDB_ = CardHealthDB::inMemory();
    }
    // As the app: the fleet registry database of the support folder (one in
    // memory when the file cannot be opened), into which the registry files
    // of earlier versions are imported once. The runs read and register in it.
    try {
        RegistryDB::Opened opened = RegistryDB::open((fs::path(support_) / "registry.sqlite").string());
        registryDB_ = opened.db;
        if (opened.backup) note("registry.sqlite was damaged — set aside as " + *opened.backup);
    } catch (const std::exception& error) {
        note(std::string("registry.sqlite: ") + error.what() + " — the registry is kept in memory");
        registryDB_ = RegistryDB::inMemory();
    }
    (void)RegistryMigration::atLaunch(*registryDB_, support_, std::string(Constants::fleetRegistryPath));
    hardwareRead_ = standInReader(options_.cardFacts);
    controller_->onCardPresent = [db = cardDB_, read = hardwareRead_](const std::string& volume) {
        // A failed record is only reported on stderr: card health is a side record, and a failure
        // there does not stop the card from being offered to a run.
        if (const Result<void> recorded =
                CardPresence::record(volume, *db, DiskFactsReader::shared().get(), Clock::system().utcISOZ(), read);
            !recorded) {
            std::fprintf(stderr, "card health: %s not recorded: %s\n", volume.c_str(),
                         recorded.error().message.c_str());
        }
    };
    controller_->onEvent = [this](const AppController::Event& event) { handle(event); };

    RunFactory::Setup setup;
    setup.support = support_;
    setup.logs = logs_;
    setup.staging = staging_;
    setup.appVersion = appVersion();
    setup.pilotID = pilotID;
    setup.displayName = pilotID;
    setup.locate = [](std::string_view name) { return tool(std::string(name)); };
    // The application's own targets, with the secrets a real installation
    // keeps in the system's keyring kept in the home's secret file; an S3
    // secret key given in FERROW_S3_SECRET is stored there first.
    setup.target = [secrets = std::make_shared<FileSecretStore>(fs::path(support_) / "secrets.json"),
                    support = fs::path(support_)](const UploadConfig& config, const std::string& rclone) {
        // Looked at whenever a target is made, not once at the start. The access key is the name
        // the secret is filed under, so without one there is nothing to store it by.
        const bool s3 = config.method == UploadMethod::s3AWS || config.method == UploadMethod::s3Custom;
        if (const char* secret = std::getenv("FERROW_S3_SECRET"); s3 && secret && !config.s3.accessKey.empty()) {
            if (!S3Keychain::set(*secrets, config.s3.accessKey, secret)) note("the S3 secret key could not be kept");
        }
        // The target is given a bare pointer to the secret store. The store stays alive because
        // this function shares its ownership and is itself kept by the factory's setup.
        return RunFactory::appTarget(config, rclone, false, support, secrets.get());
    };
    setup.rsyncMissing = [] { logLine("[" + CardSession::ts() + "] rsync not found — cannot offload."); };
    setup.cardDB = cardDB_;
    setup.registryDB = registryDB_;
    setup.delivery = delivery_;
    // An empty error text means the copy was recorded; any other text is the reason it was not.
    setup.retained = [](const RetainedCopy& copy, const std::string& error) {
        if (error.empty()) note("kept copy recorded for delivery: " + copy.folder.string());
        else note("kept copy not recorded: " + error);
    };
    setup.services = services_;
    // Every run gets prompts of its own built from the full set of answers. The card's name is
    // ignored, so with several cards the same answers apply to each of them.
    setup.prompts = [answers = options_.answers](const std::string&, std::shared_ptr<GraceGate> gate) {
        return std::make_shared<ScriptedPrompts>(answers, std::move(gate));
    };
    setup.events = [every = options_.progressEvery](const std::string& card) -> CardSession::Sink {
        std::shared_ptr<ProgressNotes> progress;
        if (every) {
            // The interval is given in seconds and cut to whole milliseconds: 1.5 becomes 1500,
            // and 0.0004 becomes 0. Each card has its own notes, so the progress of one does not
            // hold back that of another.
            progress = std::make_shared<ProgressNotes>(
                card, std::chrono::milliseconds(static_cast<long long>(*every * 1000.0)));
        }
        // Log events are printed whether or not progress was asked for. Other events count only
        // with a progress interval set, and then print only when the notes return a line for the
        // time passed in.
        return [progress](const EngineEvent& event) {
            if (const auto* log = event.as<EngineEvent::Log>()) {
                logLine(log->text);
            } else if (progress) {
                if (auto line = progress->note(event, std::chrono::steady_clock::now())) note(*line);
            }
        };
    };
    setup.hardwareRead = hardwareRead_;
    // The camera-settings report of a run, which the app shows in a sheet
    // of its own.
    setup.completeSettings = [](EngineSettings& settings) {
        settings.avataSettingsReady = [](const AvataSettings::Report& report) {
            note("camera settings of " + report.card + ": " + report.model + ", " + std::to_string(report.total()) +
                 " clip(s), " + std::to_string(report.ready()) + " Gyroflow-ready");
        };
    };
    setup.graceSeconds = options_.graceSeconds;
    // Card naming as outside a sandbox, over the stand-in volumes.
    setup.naming = true;
    if (!options_.volumeFacts.empty()) setup.disks = std::make_shared<StandInDisks>(options_.volumeFacts);
    // Keeps a share in each run so that run() can still wait for its preview after the controller
    // has finished with it. The lock is needed because runs are added while run() may be reading
    // the list.
    setup.made = [this](const std::shared_ptr<CardRun>& run) {
        std::lock_guard<std::mutex> guard(lock_);
        runs_.push_back(run);
    };
    factory_ = std::make_unique<RunFactory>(std::move(setup));
}

// Threads are swapped out under the lock but joined without it: their work may schedule more,
// which takes the same lock, and holding it here would deadlock. A thread added during one round
// is joined in the next, until a round finds none.
Driver::~Driver() {
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(threadsLock_);
            threads.swap(threads_);
        }
        if (threads.empty()) break;
        for (std::thread& t : threads) t.join();
    }
    // Comes after the delayed work, which may still call the controller, and before the links go,
    // since a run may still be reading its card through one.
    controller_.reset();  // joins the run threads
    std::error_code ec;
    // Removes the symbolic link itself, never the card folder behind it. An error, such as a link
    // that is already gone, is ignored so that the other links are still removed.
    for (const std::string& link : links_) fs::remove(link, ec);
    VolumesRoot::setOverride(std::nullopt);
}

std::shared_ptr<CardRun> Driver::makeRun(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                         const std::optional<std::string>& folderCardName) {
    return factory_->make(volume, std::move(gate), folderCardName);
}

void Driver::handle(const AppController::Event& event) {
    using Event = AppController::Event;
    if (const auto* log = event.as<Event::Log>()) {
        logLine(log->text);
    } else if (const auto* started = event.as<Event::RunStarted>()) {
        note(started->card + ": run started");
    } else if (const auto* finished = event.as<Event::RunFinished>()) {
        note(finished->card + ": run finished — " + finished->outcome.describe());
        // Taken only after the note is written, to keep the lock short. A second run of the same
        // card replaces the first outcome, so the last one decides the exit status.
        std::lock_guard<std::mutex> guard(lock_);
        outcomes_.insert_or_assign(finished->card, finished->outcome);
    } else if (const auto* queued = event.as<Event::Queued>()) {
        note(queued->card + ": queued at " + std::to_string(queued->position));
    } else if (const auto* dequeued = event.as<Event::Dequeued>()) {
        note(dequeued->card + ": dequeued, " + (dequeued->started ? "starting" : "dropped"));
    }
}

// Makes a card folder look like a mounted volume by linking to it from the volumes folder. Returns
// the path of the link, or an empty string when it could not be made, in which case run() moves on
// to the next card.
std::string Driver::offer(const std::string& cardFolder) {
    const fs::path folder = fs::absolute(cardFolder).lexically_normal();
    std::string base = folder.filename().string();
    // A path with a trailing slash has an empty last part: for cards/SD1/ the name SD1 comes from
    // the parent path.
    if (base.empty()) base = folder.parent_path().filename().string();
    std::string name = base;
    std::error_code ec;
    // The status is that of the link, not of its target, so a link left behind by a vanished
    // folder still counts as taken. Two cards both named SD1 become SD1 and SD1-2, a third SD1-3.
    for (int i = 2; fs::exists(fs::symlink_status(fs::path(volumes_) / name, ec)); ++i) {
        name = base + "-" + std::to_string(i);
    }
    const fs::path link = fs::path(volumes_) / name;
    fs::create_directory_symlink(folder, link, ec);
    if (ec) {
        note("cannot offer " + cardFolder + ": " + ec.message());
        return "";
    }
    links_.push_back(link.string());
    return link.string();
}

// Takes a folder through the checks for a picked folder card and returns the name it is to run
// under, or nothing when it is refused or cannot be prepared. It starts no run: run() does that
// with the name returned.
std::optional<std::string> Driver::pick(const std::string& picked) {
    const fs::path folder = fs::absolute(picked).lexically_normal();
    const fs::path support(support_);
    // The app's own folders, those that exist: the storage area, the
    // staging folder, the support and log folders.
    std::vector<fs::path> guarded;
    const JSONObject prefs = JSONFileStore::preferences(support).load();
    if (const auto area = prefs.getString(std::string(StorageArea::prefKey))) guarded.emplace_back(*area);
    for (const std::string& own : {staging_, support_, logs_}) guarded.emplace_back(own);
    std::erase_if(guarded, [](const fs::path& p) {
        std::error_code ec;
        return !fs::exists(p, ec);
    });
    if (const auto refusal = FolderCards::problem(folder, guarded)) {
        logLine("[" + CardSession::ts() + "] Folder card not started — " + *refusal);
        return std::nullopt;
    }
    std::vector<std::string> dcims;
    // A search that throws is treated like one that found no DCIM folder; the preparation below
    // then works with an empty list.
    try {
        dcims = CardDiscovery::findDCIM(folder.string());
    } catch (const std::exception&) {
    }
    if (const auto prepared = FolderCards::prepare(folder, dcims); !prepared) {
        logLine("[" + CardSession::ts() + "] Folder card not started — could not prepare " +
                folder.filename().string() + "/: " + prepared.error().message);
        return std::nullopt;
    }
    // Known names: the ledger's cards, the card-health store's cards and
    // the folders already started; mounted names: the volumes folder.
    std::vector<std::string> known = Ledger(support / "transfer-ledger.json").cardNames();
    for (std::string& name : CardHealthStore(support / "card-health.json", Clock::system()).cardNames())
        known.push_back(std::move(name));
    {
        // Names given out earlier in this process may not have reached the ledger yet. Without
        // them, two folders picked one after the other could be offered the same name.
        std::lock_guard<std::mutex> guard(lock_);
        known.insert(known.end(), offered_.begin(), offered_.end());
    }
    std::vector<std::string> mounted;
    std::error_code ec;
    // The error-code forms are used so that a volumes folder that cannot be read ends the list
    // early instead of throwing.
    for (fs::directory_iterator it(volumes_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        mounted.push_back(it->path().filename().string());
    const std::string name = FolderCards::suggestName(known, mounted);
    folderCards_.set(folder.string(), name);
    return name;
}

// Returns 0 only if no picked folder was refused and every offered card ended well. All cards are
// handed over before the wait begins, so they may queue behind one another.
int Driver::run() {
    for (const std::string& card : options_.cards) {
        const std::string volume = offer(card);
        if (volume.empty()) continue;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The name recorded is that of the link, such as SD1-2, and not of the folder behind
            // it, because outcomes are looked up by that name at the end. It is recorded before
            // the controller hears of the volume.
            offered_.push_back(fs::path(volume).filename().string());
        }
        controller_->volumeAppeared(volume);
    }
    for (const auto& [name, folder] : options_.folderCards) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            offered_.push_back(name);
        }
        controller_->startFolderCard(fs::absolute(folder).lexically_normal().string(), name);
    }
    int refused = 0;
    for (const std::string& picked : options_.pickedFolders) {
        const auto name = pick(picked);
        if (!name) {
            // A refusal does not stop the other cards; it only makes the final status 1.
            ++refused;
            continue;
        }
        note("picked folder " + picked + " opens as " + *name);
        {
            std::lock_guard<std::mutex> guard(lock_);
            offered_.push_back(*name);
        }
        controller_->startFolderCard(fs::absolute(picked).lexically_normal().string(), *name);
    }
    // The body is empty because the call itself does the waiting, up to its timeout, and the loop
    // asks again until the controller is idle.
    while (!controller_->waitUntilIdle(0.2)) {
    }
    std::vector<std::shared_ptr<CardRun>> runs;
    {
        // The list is copied so that the wait for previews happens without the lock, which
        // handle() and the factory's callback also take.
        std::lock_guard<std::mutex> guard(lock_);
        runs = runs_;
    }
    for (const auto& run : runs) run->waitForPreview(120);
    cardDB_->settle();

    int status = refused > 0 ? 1 : 0;
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::string& card : offered_) {
        const auto it = outcomes_.find(card);
        // A card that was offered but has no outcome counts as a failure. With two cards, one
        // successful and one that never ran, the status is 1.
        if (it == outcomes_.end()) {
            note(card + ": no run");
            status = 1;
            continue;
        }
        const RunOutcome& outcome = it->second;
        // A card already at the destination is as good as one uploaded now; every other outcome
        // fails the whole call, though the remaining cards are still reported.
        const bool ok = outcome.is<RunOutcome::Success>() || outcome.is<RunOutcome::AlreadyUploaded>();
        note(card + ": " + outcome.describe());
        if (!ok) status = 1;
    }
    return status;
}

// Gathers no outcomes itself: a run() still in its waiting loop goes on until the controller is
// idle and then works out the status as usual.
void Driver::close() {
    note("closing: stopping every run");
    controller_->closeRequested();
}

}  // namespace ferrow::driver
