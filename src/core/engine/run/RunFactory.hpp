#pragma once
// Builds the complete run of one admitted card: its engine settings (tools,
// pilot, preferences, destination-scoped ledgers, rclone target, hand-offs),
// its session with the event sink, its prompts, and the run itself. The
// application and the engine driver both build their runs here; what differs
// between them (how a question is asked, where events go, which system
// services and which rclone target) is given in the setup.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/CardHardware.hpp"
#include "platform/DiskFacts.hpp"
#include "cards/NamingEnvironment.hpp"
#include "destinations/RcloneTarget.hpp"
#include "destinations/UploadConfig.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/run/GraceGate.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "identity/FleetRegistryStore.hpp"

namespace ferrow {

class CardHealthDB;
class CardRun;
class DeliveryPending;
class HTTPPosting;
class RegistryDB;
class SecretStore;
class SystemServices;
struct RetainedCopy;

class RunFactory {
public:
    struct Setup {
        std::filesystem::path support;  // ledgers, stores
        std::filesystem::path settings;  // prefs.json; empty: the support folder
        std::filesystem::path logs;     // the runs' .log and .jsonl
        // The internal staging root: where cards are staged when no cache
        // drive is chosen in the preferences, or when it is not mounted.
        std::filesystem::path staging;
        // The home folder a "~" in the preferences stands for; empty: the
        // process's.
        std::filesystem::path home;
        std::string appVersion;
        // Read at each card, off the main thread.
        std::function<std::string()> pilotID;
        // The pilot's display name on the run's records.
        std::function<std::string()> displayName;
        // The absolute path of a tool ("rsync"), or none.
        std::function<std::optional<std::string>(std::string_view)> locate;
        // The upload target of the configured destination, given rclone's path.
        std::function<std::optional<RcloneTarget>(const UploadConfig&, const std::string& rclone)> target;
        // Told, off the main thread, when a card cannot run for want of rsync.
        std::function<void()> rsyncMissing;
        std::shared_ptr<CardHealthDB> cardDB;
        // The fleet registry's database, the one the Fleet Registry window
        // and fleet sharing use: every run reads its routing, naming and
        // catalog machines from it and registers new serials in it. None:
        // the registry text files alone (the system file and the overlay).
        std::shared_ptr<RegistryDB> registryDB;
        std::shared_ptr<DeliveryPending> delivery;
        // Told after a kept copy was recorded for delivery (or failed to be).
        std::function<void(const RetainedCopy&, const std::string& error)> retained;
        std::shared_ptr<SystemServices> services;
        std::shared_ptr<HTTPPosting> http;
        // The questions of one card, asked under its card key.
        std::function<std::shared_ptr<SessionPrompts>(const std::string& cardKey, std::shared_ptr<GraceGate>)> prompts;
        // Where one card's engine events go.
        std::function<CardSession::Sink(const std::string& cardKey)> events;
        std::optional<CardHardwareRead> hardwareRead;  // none: the system's reader
        std::optional<double> graceSeconds;            // none: the run's own
        // Card naming for the runs of real cards (the application turns it
        // off in a sandboxed run); the names of the volumes mounted now (none:
        // the entries of the volumes roots), and the disk facts reader of the runs
        // (none: the system's).
        bool naming = false;
        std::function<std::vector<std::string>()> mountedNames;
        std::shared_ptr<const DiskFactsReading> disks;
        // Completes each run's settings (the application's hand-offs) before
        // its session is made: a session's settings are fixed from then on.
        std::function<void(EngineSettings&)> completeSettings;
        // Told about every run made, before it starts.
        std::function<void(const std::shared_ptr<CardRun>&)> made;
    };

    explicit RunFactory(Setup setup);

    // The run of the card at `volume`, or none (rsync missing).
    std::shared_ptr<CardRun> make(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                  const std::optional<std::string>& folderCardName) const;

    // The device codes the card-name question offers: one per shortcode of
    // the merged registry (the smallest key wins), sorted by shortcode.
    static std::vector<NameCodeChoice> registryCodes(const FleetRegistryMap& registry);

    // The application's target: in a sandboxed run a local "fake-bucket"
    // folder of the support folder; otherwise by the destination's method,
    // with secrets from the secret store (handed to rclone by environment).
    static std::optional<RcloneTarget> appTarget(const UploadConfig& config, const std::string& rclone,
                                                 bool sandboxed, const std::filesystem::path& support,
                                                 SecretStore* secrets);

private:
    Setup setup_;
};

}  // namespace ferrow
