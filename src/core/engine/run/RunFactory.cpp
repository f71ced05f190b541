/*
 * Assembles a card run from the preferences on disk and the hooks in the setup. Each call loads
 * the preferences again, fills one settings object from them, lets the setup amend it, and only
 * then creates the session and the run around it. One fleet registry is shared by the settings'
 * callbacks and the run, while staging reservations and active lanes come from process-wide
 * objects. Two static helpers turn the registry into naming choices and an upload configuration
 * into an rclone target.
 */
#include "engine/run/RunFactory.hpp"

#include <filesystem>
#include <map>

#include "cards/CardHealthStore.hpp"
#include "cards/CardNaming.hpp"
#include "destinations/DeliveryPending.hpp"
#include "destinations/RcloneProviders.hpp"
#include "destinations/RcloneRunner.hpp"
#include "destinations/RemoteSecrets.hpp"
#include "destinations/RetainedCopy.hpp"
#include "destinations/S3Keychain.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "engine/shared/StagingReservations.hpp"
#include "engine/records/FileLedger.hpp"
#include "engine/records/Ledger.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/run/RunStorage.hpp"
#include "engine/records/EngineSettings.hpp"
#include "foundation/Clock.hpp"
#include "foundation/Constants.hpp"
#include "foundation/JSONFileStore.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryDB.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "identity/SkipCacheStore.hpp"
#include "stamping/CreatorTag.hpp"
#include "platform/ActiveLanes.hpp"
#include "platform/AppPaths.hpp"
#include "platform/SecretStore.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

// The names of the volumes mounted now: the entries of every volumes root
// (none from a root that cannot be listed).
std::vector<std::string> mountedVolumeNames() {
    std::vector<std::string> names;
    for (const std::string& root : VolumesRoot::roots()) {
        std::error_code ec;
        // A root that fails midway ends its own loop and keeps the names read so far; the next
        // root starts with a fresh error code.
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
    }
    return names;
}

}  // namespace

RunFactory::RunFactory(Setup setup) : setup_(std::move(setup)) {}

// Returns null when rsync is not located, so callers must test the result. The locate, pilotID and
// prompts hooks are called untested and must be set; the target hook must be too once rclone is
// found.
std::shared_ptr<CardRun> RunFactory::make(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                          const std::optional<std::string>& folderCardName) const {
    // Looked up before anything else, so a failed call leaves no session or run behind.
    const std::optional<std::string> rsync = setup_.locate("rsync");
    if (!rsync) {
        if (setup_.rsyncMissing) setup_.rsyncMissing();
        return nullptr;
    }
    const fs::path& support = setup_.support;
    const JSONFileStore prefs = JSONFileStore::preferences(setup_.settings.empty() ? support : setup_.settings);
    const JSONObject values = prefs.load();
    const UploadConfig config = UploadConfig::from(values);
    const std::string destination = config.destinationID();
    const std::string pilot = setup_.pilotID();
    // The cache drive of this card, as the preferences say now.
    const RunStorage storage =
        RunStorage::resolve(values, setup_.staging,
                            setup_.home.empty() ? AppPaths::Environment::ofProcess().home : setup_.home,
                            VolumesRoot::roots());

    // The transfer, file and proof ledgers all receive the same destination id, taken from the
    // configuration loaded above.
    EngineSettings settings(*rsync, pilot, setup_.appVersion, storage.stagingRoot,
                            Ledger(support / "transfer-ledger.json", destination),
                            CardHealthStore(support / "card-health.json", Clock::system()), setup_.locate("exiftool"),
                            setup_.locate("ffprobe"), {},
                            CreatorTag::make(CreatorTag::displayName(CreatorTag::ownerLogin()),
                                             CreatorTag::hardwareNode()));
    auto registry = std::make_shared<FleetRegistryStore>(std::string(Constants::fleetRegistryPath),
                                                         support / "fleet-registry-overlay.zsh", std::nullopt,
                                                         setup_.registryDB, pilot);
    // The callbacks hold the registry by shared pointer, which keeps it alive with the settings,
    // and query it at each call instead of keeping a result from now.
    settings.fleet = [registry] { return registry->laneMap(); };
    settings.fleetEntries = [registry] { return registry->merged(); };
    settings.fileLedger = FileLedger(support / "transfer-files.json", destination);
    settings.proofLedger = ProofLedger(support / "transfer-proofs.json", destination);
    // A value of another JSON type counts as absent.
    settings.perFileRouting = values.getBool("per_file_routing").value_or(true);
    settings.skipPass2Photographer = values.getBool("skip_pass2_photographer").value_or(false);
    settings.verifyCopy = values.getBool("verify_copy").value_or(true);
    settings.shadowDir = support / "shadow";
    settings.localRepoMissing = storage.localRepoMissing;
    settings.stagingDrive = storage.drive;
    settings.prefs = prefs;
    settings.hostname = RegistryDropQueue::hostname();
    // Without rclone the run is still made; the target and the upload label just keep their
    // defaults.
    if (const std::optional<std::string> rclone = setup_.locate("rclone")) {
        settings.rclone = setup_.target(config, *rclone);
        settings.uploadLabel = config.destLabel();
    }
    settings.layout = config.layout;
    settings.cardDB = setup_.cardDB;
    if (setup_.hardwareRead) settings.hardwareRead = *setup_.hardwareRead;
    // The deleter does nothing because the object belongs to the process; a normal one would
    // destroy it when the last run lets go.
    settings.reservations = std::shared_ptr<StagingReservations>(&StagingReservations::shared(),
                                                                  [](StagingReservations*) {});
    // Holds its own copies of both hooks, so it does not depend on this factory staying alive. A
    // standard exception while recording becomes the error text passed on, so the listener is told
    // either way; an empty text means that no such exception occurred.
    settings.onRetained = [delivery = setup_.delivery, told = setup_.retained](const RetainedCopy& copy) {
        std::string error;
        try {
            if (delivery) delivery->record(copy, Clock::system().localISO());
        } catch (const std::exception& e) {
            error = e.what();
        }
        if (told) told(copy, error);
    };
    if (setup_.disks) settings.disks = setup_.disks;
    // A card name given by the caller already settles the naming, so no naming environment is set
    // up then.
    if (setup_.naming && !folderCardName) {
        settings.naming = NamingEnvironment{
            prefs,
            [ledger = settings.ledger, health = settings.health] {
                // Joins names from the ledger, the health store and the lanes active at the time
                // of the call. Duplicates stay in the list.
                std::vector<std::string> names = ledger.cardNames();
                for (std::string& name : health.cardNames()) names.push_back(std::move(name));
                for (std::string& name : ActiveLanes::shared().activeNames()) names.push_back(std::move(name));
                return names;
            },
            setup_.mountedNames ? setup_.mountedNames : mountedVolumeNames,
            [registry] { return registryCodes(registry->merged()); },
            true,
        };
    }
    settings.stagingCandidates = [volume, internal = setup_.staging] {
        return StagingFallback::volumes({volume}, internal, {"valdrisk:"});
    };

    // Runs after every setting above and before the session receives them, so the hook can replace
    // any of these values.
    if (setup_.completeSettings) setup_.completeSettings(settings);

    // Day and full stamp come from one clock reading, so they cannot disagree around midnight:
    // 20250314-235959 gives the day 20250314.
    const std::string stamp = Clock::fmt("yyyyMMdd-HHmmss", Clock::Zone::local);
    auto session = CardSession::create(volume, "pilot", stamp.substr(0, 8), stamp, setup_.logs, settings,
                                       folderCardName);
    // The folder card name wins; otherwise the last path component is used, so /Volumes/CARD1
    // gives CARD1. Events, lane and prompts all use this one key.
    const std::string key = folderCardName ? *folderCardName : fs::path(volume).filename().string();
    if (setup_.events) session->setPost(setup_.events(key));

    CardRun::Options options;
    options.uploadConfig = config;
    if (setup_.graceSeconds) options.graceSeconds = *setup_.graceSeconds;
    options.lanes = std::shared_ptr<ActiveLanes>(&ActiveLanes::shared(), [](ActiveLanes*) {});
    options.laneKey = key;
    options.displayName = setup_.displayName ? setup_.displayName() : pilot;
    options.fullMAC = CreatorTag::fullMAC(CreatorTag::hardwareNode());
    auto run = std::make_shared<CardRun>(session, setup_.prompts(key, std::move(gate)), setup_.services, registry,
                                         SkipCacheStore(support / "serial-skip-cache.json", Clock::system()),
                                         RegistryDropQueue(support / "registry-drops", Clock::system()), prefs,
                                         setup_.http, std::move(options));
    if (setup_.made) setup_.made(run);
    return run;
}

// Entries without a shortcode are skipped, and the result is sorted by shortcode, not by registry
// key.
std::vector<NameCodeChoice> RunFactory::registryCodes(const FleetRegistryMap& registry) {
    std::map<std::string, NameCodeChoice> byShortcode;  // keys walked in order: the first wins
    for (const auto& [key, entry] : registry) {
        if (entry.shortcode.empty() || byShortcode.count(entry.shortcode)) continue;
        // Drops a bracketed suffix from the label: shortcode M3 with description "Mavic 3 (spare)"
        // reads "M3 — Mavic 3". Without " (" the search gives npos, and substr then keeps the
        // whole description.
        const std::size_t cut = entry.description.find(" (");
        byShortcode.emplace(entry.shortcode,
                            NameCodeChoice{entry.shortcode, entry.shortcode + " — " + entry.description.substr(0, cut),
                                           CardNaming::code(entry.shortcode)});
    }
    std::vector<NameCodeChoice> choices;
    for (auto& [shortcode, choice] : byShortcode) choices.push_back(std::move(choice));
    return choices;
}

// An empty result means that the configuration cannot produce a target. The secret store may be
// null for a local folder or a sandboxed run, but the S3 and rclone methods need it.
std::optional<RcloneTarget> RunFactory::appTarget(const UploadConfig& config, const std::string& rclone,
                                                  bool sandboxed, const fs::path& support, SecretStore* secrets) {
    // Tested before the method, so a sandboxed run gets the local bucket folder whatever the
    // configuration says.
    if (sandboxed) {
        const fs::path bucket = support / "fake-bucket";
        std::error_code ec;
        // An existing folder is no error, and a failure does not throw: the target is returned
        // either way.
        fs::create_directories(bucket, ec);
        return RcloneRunner::localTarget(rclone, bucket.string());
    }
    switch (config.method) {
        case UploadMethod::s3AWS:
        case UploadMethod::s3Custom: {
            if (!secrets) return std::nullopt;
            const std::optional<std::string> secret = S3Keychain::get(*secrets, config.s3.accessKey);
            // An empty stored secret counts the same as a missing one.
            if (!secret || secret->empty()) return std::nullopt;
            return RcloneRunner::s3Target(config.s3, config.method == UploadMethod::s3AWS, *secret, rclone);
        }
        case UploadMethod::localFolder:
            if (config.localPath.empty()) return std::nullopt;
            return RcloneRunner::localTarget(rclone, config.localPath);
        case UploadMethod::rclone: {
            if (!config.remote.isConfigured() || !secrets) return std::nullopt;
            return RcloneRunner::remoteTarget(config.remote, RemoteSecrets::load(*secrets, config.remote),
                                              RcloneProviders::load(rclone), rclone,
                                              [rclone](const std::string& value) {
                                                  return RcloneRunner::obscure(value, rclone);
                                              });
        }
        case UploadMethod::unset:
            break;
    }
    return std::nullopt;
}

}  // namespace ferrow
