#pragma once
// The settings, tools, stores and hand-off callbacks one card run works
// with. The app builds a fresh value for every admitted card; the first ten
// fields are required, the rest start at their defaults and are set after.
// Callbacks are called on the run's threads and must be safe from any
// thread; an empty callback means none.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DriveIdentity.hpp"
#include "cards/CardHardware.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "platform/DiskFacts.hpp"
#include "platform/DiskFacts.hpp"
#include "identity/FleetLaneMap.hpp"
#include "cards/NamingEnvironment.hpp"
#include "destinations/RcloneTarget.hpp"
#include "destinations/RetainedCopy.hpp"
#include "destinations/UploadConfig.hpp"
#include "engine/records/FileLedger.hpp"
#include "engine/records/ProofLedger.hpp"
#include "engine/records/Ledger.hpp"
#include "engine/shared/StagingCandidate.hpp"
#include "cards/CardHealthStore.hpp"
#include "foundation/JSONFileStore.hpp"
#include "engine/shared/StagingReservations.hpp"
#include "identity/RegistryEntry.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

struct EngineSettings {
    // Required.
    std::string rsync;                   // absolute path of rsync
    std::string pilotID;                 // "pilot_id" of every record
    std::string appVersion;              // "app_version" of every record
    std::filesystem::path stagingRoot;   // cache folder for the staged copies
    Ledger ledger;                       // scoped to the destination
    CardHealthStore health;              // "card-health.json"
    std::optional<std::string> exiftool;
    std::optional<std::string> ffprobe;
    std::function<FleetLaneMap()> fleet;  // evaluated when needed
    std::string creatorTag;

    // Set by the app after construction.
    bool perFileRouting = true;
    std::optional<FileLedger> fileLedger;  // none: no duplicate-clip detection
    // What each card file became at the destination; none: nothing recorded,
    // and a card counts as already uploaded only where the destination holds
    // its very bytes.
    std::optional<ProofLedger> proofLedger;
    std::optional<std::filesystem::path> shadowDir;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> sameVolumeProbe;
    std::function<std::uint64_t(const std::filesystem::path&)> freeBytesProbe;
    // A fresh table unless the app passes its one shared table.
    std::shared_ptr<StagingReservations> reservations = std::make_shared<StagingReservations>();
    std::function<std::vector<StagingCandidate>()> stagingCandidates;
    bool skipPass2Photographer = false;
    bool verifyCopy = true;
    std::function<void(const std::vector<std::string>&)> panoramasReady;
    std::function<void(const std::vector<std::string>&)> gyroflowReady;
    std::function<void(const std::vector<std::string>&)> studioReady;
    std::function<void(const AvataSettings::Report&)> avataSettingsReady;
    bool strictDiskVerify = true;
    std::optional<std::filesystem::path> localRepo;
    // The drive the staging root lies on when it is the pilot's cache drive
    // (as it was chosen): staging stops when it is not mounted there any more.
    std::optional<DriveIdentity> stagingDrive;
    std::optional<std::string> localRepoMissing;
    std::function<void(const RetainedCopy&)> onRetained;
    std::optional<JSONFileStore> prefs;
    std::optional<NamingEnvironment> naming;  // none: card naming off
    std::string hostname;                     // this machine's host name
    int largeCardThresholdGB = 128;           // GiB
    // How many long-lived exiftool processes a card run reads and writes
    // through side by side; 0: the cores free for it, shared among the cards
    // running (RunExifTool::poolSize).
    int exiftoolWorkers = 0;
    // Reader of the volumes' disk facts: the system's by default; none
    // knows nothing, so every medium fact stays absent.
    std::shared_ptr<const DiskFactsReading> disks = DiskFactsReader::shared();
    std::optional<RcloneTarget> rclone;  // none: no destination configured
    std::string uploadLabel;
    DestinationLayout layout = DestinationLayout::receiving;
    std::shared_ptr<CardHealthDB> cardDB;  // none: nothing recorded there
    // Reader of the card's hardware facts (this system's card readers);
    // none: the card is known only by its volume UUID and name.
    CardHardwareRead hardwareRead = CardHardware::reader();
    std::function<FleetRegistryMap()> fleetEntries = [] { return FleetRegistryMap{}; };

    EngineSettings(std::string rsync, std::string pilotID, std::string appVersion,
                   std::filesystem::path stagingRoot, Ledger ledger, CardHealthStore health,
                   std::optional<std::string> exiftool, std::optional<std::string> ffprobe,
                   std::function<FleetLaneMap()> fleet, std::string creatorTag);
};

}  // namespace ferrow
