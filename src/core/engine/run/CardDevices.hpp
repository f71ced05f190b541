#pragma once
// The devices of one card run: the card's volume name, the unit that
// recorded a card without serials, the device serials the registry does not
// know yet, and the drone a card may be read through. The run calls these
// actions from its steps, on its own thread; each may ask the pilot, and may
// write to the card, the registry or the registry drops. The name chosen for
// the card waits here until the card's eject writes it.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/run/RunOutcome.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/JSONValue.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "identity/SkipCacheStore.hpp"

namespace ferrow {

class CardSession;
class ExifToolReading;
class FleetRegistryStore;
class RenameGuard;
class SessionPrompts;
class SystemServices;
struct CardInventory;
struct CardRole;
struct CardSidecarInfo;
struct DeviceRecord;
struct NewSerialResponse;

class CardDevices {
public:
    // What the run's options say of its devices.
    struct Options {
        // The notes of this app's own renames; none: no note.
        RenameGuard* renameGuard = nullptr;
        // Time limits of the serial question and the drop push, in seconds.
        double newSerialTimeout = 300;
        double dropPushTimeout = 120;
    };
    // The run's own services these actions call.
    struct Hooks {
        // True once the run was asked to stop: no further question is asked.
        std::function<bool()> stopRequested;
        // The run's eject; true when the card is off the system.
        std::function<bool()> eject;
    };

    CardDevices(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                SkipCacheStore skipCache, RegistryDropQueue drops, JSONFileStore prefs, Options options, Hooks hooks);
    CardDevices(const CardDevices&) = delete;
    CardDevices& operator=(const CardDevices&) = delete;

    // True only when "prefs.json" holds "registry_share": true.
    bool shareFleet() const;

    // The card's name: a card whose volume has a remembered name gets it.
    void applyRememberedName();
    // Offers a volume name for the card (the lane table's naming lock held).
    void offerCardNaming(const CardRole& role);
    // Notes a volume name chosen for the card (remembered or asked for), to
    // be written onto it just before its eject.
    void pendVolumeName(std::string name, std::optional<std::string> uuid);
    bool volumeNamePending() const { return pendingVolumeName_.has_value(); }
    // Writes a pending volume name onto the card; the mount to eject.
    std::string finalMountForEject();

    // The named serial-less unit that recorded the card, if any.
    std::optional<DeviceRecord> resolveDevice(const CardRole& role, const CardSidecarInfo& sidecars);

    // Asks whether a card read through a drone's USB link should be read in
    // a card reader instead; an outcome ends the run.
    std::optional<RunOutcome> confirmDroneLink(const CardInventory& inventory);

    // Asks about device serials the registry does not know (at most
    // maxSerialQuestions a card) and registers or skips each as answered.
    void askNewSerials(const std::vector<std::string>& roots, const CardRole& role, const ExifToolReading& exif);
    // Registers one answered serial; with the fleet shared, files a registry
    // drop and pushes the drops. The run keeps the registry it read, so the
    // new key applies from the next card on.
    void registerSerial(const NewSerialResponse& response);
    // Moves every queued drop file (".json") to "<destination>/RegistryDrop"
    // with rclone, one push at a time across all runs. A failed push keeps
    // the files for the next one.
    void pushRegistryDrops();
    // The drop record of one registration.
    static JSONObject registrationRecord(const NewSerialResponse& response, const std::string& registeredAt,
                                         const std::string& pilotID, const std::string& hostname,
                                         const std::string& appVersion);
    static constexpr std::size_t maxSerialQuestions = 5;

private:
    // The lock every run's push holds.
    static std::mutex& dropPushLock();
    bool stopRequested() const { return hooks_.stopRequested && hooks_.stopRequested(); }
    bool eject() const { return hooks_.eject ? hooks_.eject() : false; }

    const std::shared_ptr<CardSession> session_;
    const std::shared_ptr<SessionPrompts> prompts_;
    const std::shared_ptr<SystemServices> services_;
    const std::shared_ptr<FleetRegistryStore> registry_;
    SkipCacheStore skipCache_;
    RegistryDropQueue drops_;
    JSONFileStore prefs_;
    const Options options_;
    const Hooks hooks_;
    // A volume name chosen for the card and not yet written (run thread only).
    struct PendingVolumeName {
        std::string name;
        std::optional<std::string> uuid;
    };
    std::optional<PendingVolumeName> pendingVolumeName_;
};

}  // namespace ferrow
