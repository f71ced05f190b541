// The devices of one card: its volume name (remembered, asked for, written
// onto the card just before its eject), the unit of a serial-less device
// (the goggles), asked once and remembered, the drone a card may be read
// through, and the device serials the registry does not know yet: the pilot
// is asked about each, the answers registered in the fleet registry or
// remembered as skipped, and the registrations filed as drop files that are
// pushed to the destination when the fleet is shared.

#include "engine/run/CardDevices.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <set>
#include <utility>

#include "cards/CardInventory.hpp"
#include "cards/CardNaming.hpp"
#include "cards/CardRole.hpp"
#include "cards/DeviceStore.hpp"
#include "cards/DroneLink.hpp"
#include "cards/NameCardRequest.hpp"
#include "cards/NameDeviceRequest.hpp"
#include "cards/RenameGuard.hpp"
#include "cards/SlowLinkRequest.hpp"
#include "cards/SlowLinkStore.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/Clock.hpp"
#include "foundation/ProcessRunner.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/NewSerialEvidence.hpp"
#include "identity/NewSerials.hpp"
#include "metadata/CardSidecarInfo.hpp"
#include "metadata/DeviceRecord.hpp"
#include "metadata/ExifToolReading.hpp"
#include "platform/StatVFS.hpp"
#include "platform/SystemServices.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

// In seconds, like Options::newSerialTimeout, which goes to the same ask call: the pilot has five
// minutes to answer.
constexpr double kNameCardTimeout = 300;
constexpr double kNameDeviceTimeout = 300;

// The file system's refusal of a name, as the rename services word it.
bool refusedByFileSystem(const std::string& message) {
    // The message is lowercased first, so its capitals do not matter. Only this wording counts as
    // a refusal; other failures leave the name remembered for a later insert.
    return ASCII::lowercased(message).find("valid volume name") != std::string::npos;
}

// Joins only the parts that are known: a size of 63.9, file system "exfat" and shortcode "a1"
// without a model give "64 GB · exfat · device (a1)". With nothing known the line is empty.
std::string detailLine(const CardMediaProbe& probe, const CardRole& role) {
    std::vector<std::string> parts;
    if (probe.sizeGB) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f GB", *probe.sizeGB);
        parts.emplace_back(text);
    }
    if (probe.fs) parts.push_back(*probe.fs);
    if (!role.model.empty() || !role.shortcode.empty()) {
        std::string device = role.model.empty() ? "device" : role.model;
        if (!role.shortcode.empty()) device += " (" + role.shortcode + ")";
        parts.push_back(device);
    }
    std::string line;
    for (const std::string& part : parts) line += (line.empty() ? "" : " \u00B7 ") + part;
    return line;
}

// A naming answer the preferences could not keep is said in the run's log:
// the pilot may be asked again.
void tellUnsaved(CardSession& s, const Result<void>& saved, const std::string& what) {
    // The answer still holds for this run: a failed save costs a log line and nothing else.
    if (!saved) s.log("Warning: could not save " + what + " (" + saved.error().message + ").", "info");
}

// A decimal integer within 64 bits (an optional "+" or "-", then digits) as
// a number; anything else, the empty text too, as the text itself.
JSONValue fleetIDValue(const std::string& fleetID) {
    // A view onto the caller's text, so the sign is dropped for the digit check only. Just one
    // sign is taken off: "+-5" leaves "-5", which fails the check and stays text.
    std::string_view digits = fleetID;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (numeric) {
        std::string text = fleetID;
        // std::from_chars accepts a leading "-" but not a "+", so the plus has to go before
        // parsing: "+7" becomes the number 7.
        if (text.front() == '+') text.erase(0, 1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Digits alone do not prove that the value fits: "9223372036854775808" is one past the
        // 64-bit maximum, gives an out-of-range error and falls through to the text below.
        if (error == std::errc() && end == text.data() + text.size()) return JSONValue(value);
    }
    return JSONValue(fleetID);
}

// True when the volume is mounted read-only.
bool mountedReadOnly(const std::string& mount) {
    // A volume whose state cannot be read counts as writable here, so a rename is still tried and
    // reports its own failure.
    const auto st = StatVFS::bounded(mount);
    return st && StatVFS::isReadOnly(*st);
}

}  // namespace

// The rename guard in the options is a plain pointer and the hooks call back into the run, so both
// must stay alive as long as this object.
CardDevices::CardDevices(std::shared_ptr<CardSession> session, std::shared_ptr<SessionPrompts> prompts,
                         std::shared_ptr<SystemServices> services, std::shared_ptr<FleetRegistryStore> registry,
                         SkipCacheStore skipCache, RegistryDropQueue drops, JSONFileStore prefs, Options options,
                         Hooks hooks)
    : session_(std::move(session)),
      prompts_(std::move(prompts)),
      services_(std::move(services)),
      registry_(std::move(registry)),
      skipCache_(std::move(skipCache)),
      drops_(std::move(drops)),
      prefs_(std::move(prefs)),
      options_(options),
      hooks_(std::move(hooks)) {}

bool CardDevices::shareFleet() const {
    // Asked of the preferences at each call and not kept here. A missing entry compares unequal to
    // true, so it reads as not shared.
    return prefs_.load().getBool("registry_share") == std::optional<bool>(true);
}

// --- the card's name and unit --------------------------------------------------

void CardDevices::applyRememberedName() {
    CardSession& s = *session_;
    if (s.isFolderCard() || !s.settings().naming) return;
    const NamingEnvironment& naming = *s.settings().naming;
    if (!naming.enabled()) return;
    // A label that already follows the naming scheme wins over whatever is remembered for the
    // volume.
    if (CardNaming::isConforming(s.card())) return;
    // Names are remembered under the volume's UUID, so a card without one cannot be recognised
    // again.
    const std::optional<std::string> uuid = s.medium().probe().uuid;
    if (!uuid) return;
    const std::optional<std::string> name = naming.remembered(*uuid);
    if (!name) return;
    // The session takes the name at once, so the offload runs under it, while the volume keeps its
    // old label until finalMountForEject writes the new one.
    s.setCard(*name, "remembered", uuid);
    pendVolumeName(*name, uuid);
}

void CardDevices::offerCardNaming(const CardRole& role) {
    CardSession& s = *session_;
    // A pending name means this card's name is already settled, for instance by
    // applyRememberedName, so the pilot is not asked on top of it.
    if (s.isFolderCard() || !s.settings().naming || pendingVolumeName_) return;
    const NamingEnvironment& naming = *s.settings().naming;

    const CardMediaProbe probe = s.medium().probe();
    const std::string label = s.card();
    // The ignore set holds cards the pilot said never to ask about, the failed set those whose
    // file system refused a name. Both are filled by UUID further down, in this method and in
    // finalMountForEject.
    if (!CardNaming::shouldOffer(label, probe, true, mountedReadOnly(s.mount().string()), naming.enabled(),
                                 probe.uuid, naming.uuidSet(NamingEnvironment::ignoreKey),
                                 naming.uuidSet(NamingEnvironment::failedKey), naming.requireRemovable,
                                 role.shortcode))
        return;

    // The naming hooks are optional. Calling an empty std::function throws, so each is tested
    // first and an absent one counts as an empty list.
    const std::vector<std::string> mounted = naming.mountedNames ? naming.mountedNames() : std::vector<std::string>{};
    // The card itself is among the mounted volumes. It is left out by its RenameGuard key, or its
    // own current label would count as a name taken by another card.
    std::vector<std::string> otherMounted;
    for (const std::string& name : mounted)
        if (RenameGuard::key(name) != RenameGuard::key(label)) otherMounted.push_back(name);
    std::vector<std::string> known = naming.knownNames ? naming.knownNames() : std::vector<std::string>{};
    // Names of cards mounted now join the known ones, so the proposal is made with both in view.
    known.insert(known.end(), otherMounted.begin(), otherMounted.end());

    NameCardRequest request;
    request.currentLabel = label;
    request.proposal = CardNaming::propose(probe, role.lane, role.model, role.shortcode, known, std::nullopt);
    request.detail = detailLine(probe, role);
    request.existingNames = CardNaming::existingCandidates(request.proposal.code, known, otherMounted);
    request.codes = naming.registryCodes ? naming.registryCodes() : std::vector<NameCodeChoice>{};
    request.knownNames = known;
    request.mountedNames = otherMounted;

    const NameCardAnswer answer = prompts_->ask(question::NameCard{request}, kNameCardTimeout);
    // Nothing is stored for a single skip, so the next insert can ask again.
    if (std::holds_alternative<NameCardSkipOnce>(answer)) {
        s.log("Card naming skipped for this insert.", "info");
        return;
    }
    // The refusal is stored under the UUID. Without one it holds for this run only, and a later
    // insert may ask again.
    if (std::holds_alternative<NameCardNever>(answer)) {
        s.log("Card naming: won\u2019t ask again for this card.", "info");
        if (probe.uuid)
            tellUnsaved(s, naming.add(*probe.uuid, NamingEnvironment::ignoreKey), "the answer for this card");
        return;
    }
    // The other two answers have returned above, and std::get would throw on anything but a
    // rename.
    const std::string name = std::get<NameCardRename>(answer).name;
    // The answer is checked before use, against the card's file system and the other mounted
    // names. A name with problems is dropped whole: the session keeps its label and nothing is
    // pended or remembered.
    const std::vector<CardNaming::Problem> problems = CardNaming::validate(name, probe.fs, otherMounted);
    if (!problems.empty()) {
        std::string why;
        for (const CardNaming::Problem& p : problems) why += (why.empty() ? "" : " ") + CardNaming::message(p);
        s.log("Card name \u201C" + name + "\u201D was not used: " + why, "info");
        return;
    }
    s.setCard(name, "dialog", probe.uuid);
    pendVolumeName(name, probe.uuid);
    // Remembered before the volume is written, so a run that ends without its eject can still
    // apply the name at the next insert. finalMountForEject forgets it once the card carries it.
    if (probe.uuid) tellUnsaved(s, naming.remember(*probe.uuid, name), "the name " + name + " for a later insert");
}

void CardDevices::pendVolumeName(std::string name, std::optional<std::string> uuid) {
    // There is room for one name: a later call replaces the earlier one.
    pendingVolumeName_ = PendingVolumeName{std::move(name), std::move(uuid)};
}

std::string CardDevices::finalMountForEject() {
    CardSession& s = *session_;
    const std::string mount = s.mount().string();
    if (!pendingVolumeName_) return mount;
    // Taking the name out empties the slot first, so a second call in the same run returns the
    // mount without trying the rename again, whatever the outcome here.
    const PendingVolumeName pending = *std::exchange(pendingVolumeName_, std::nullopt);
    const std::string& name = pending.name;
    // Null when the session has no naming settings. The name is still written then; only the
    // remembered entries are left alone.
    const NamingEnvironment* naming = s.settings().naming ? &*s.settings().naming : nullptr;

    // Returns before anything is forgotten, so a name remembered for this volume stays for an
    // insert with the card writable.
    if (mountedReadOnly(mount)) {
        s.log("Card is write-protected — the name " + name +
                  " was used for this offload but could not be written to the card.",
              "info");
        return mount;
    }
    s.post(EngineEvent::Status{"Writing the card name " + name + " onto the card…"});
    // The note has to be in place before the volume changes its name, or the change could be seen
    // before it is known as the app's own.
    if (options_.renameGuard) options_.renameGuard->expect(name);
    const Result<std::string> renamed = services_->renameVolume(mount, name);
    if (renamed) {
        // The label on the card now holds the name, so the remembered entry is no longer needed.
        if (pending.uuid && naming)
            tellUnsaved(s, naming->forget(*pending.uuid), "that the name " + name + " is on the card");
        // The new name is read off the mount path, so "/Volumes/A1" is logged as "A1". An empty
        // path falls back to the name that was asked for.
        const std::string newName = renamed->empty() ? name : fs::path(*renamed).filename().string();
        s.log("✓ Card renamed: " + s.mount().filename().string() + " → " + newName, "ok");
        s.jlog("card_volume_renamed", {{"name", name}, {"outcome", "ok"}});
        // Renaming can move the mount point, so the caller must eject the path returned here and
        // not the one it knew before.
        return renamed->empty() ? mount : *renamed;
    }
    const std::string& why = renamed.error().message;
    s.log("Warning: could not write the new name to the card (" + why + "); " + name + " will be applied next time.",
          "info");
    // The reason is cut to its first 160 bytes to keep the record short; a shorter one is kept
    // whole.
    s.jlog("card_volume_renamed", {{"name", name}, {"outcome", "fail"}, {"reason", why.substr(0, 160)}});
    // Only a refusal of the name itself changes what is stored. After another failure, such as a
    // busy volume, the remembered name stays.
    if (refusedByFileSystem(why) && pending.uuid && naming) {
        tellUnsaved(s, naming->forget(*pending.uuid), "that the name " + name + " is dropped");
        // Puts the card in the set that offerCardNaming passes to shouldOffer.
        tellUnsaved(s, naming->add(*pending.uuid, NamingEnvironment::failedKey), "that this card refuses new names");
    }
    return mount;
}

std::optional<DeviceRecord> CardDevices::resolveDevice(const CardRole& role, const CardSidecarInfo& sidecars) {
    CardSession& s = *session_;
    // A serial already tells which unit recorded the card, so only serial-less goggles recordings
    // go further.
    if (!role.serial.empty()) return std::nullopt;
    const std::optional<SidecarIndex> live = sidecars.live();
    if (!live || live->family != SidecarIndex::Family::goggles) return std::nullopt;
    if (!s.settings().prefs) return std::nullopt;
    const DeviceStore store{*s.settings().prefs};

    const std::string card = s.card();
    // Answers are filed under the volume's UUID and the card's name together. Empty ones are left
    // out, or unrelated cards could share a blank key.
    std::vector<std::string> keys;
    for (const std::optional<std::string>& key : {s.medium().probe().uuid, std::optional<std::string>(card)})
        if (key && !key->empty()) keys.push_back(*key);

    if (const std::optional<DeviceRecord> known = store.device(keys)) {
        s.log("Device for " + card + ": " + known->display() + " (remembered).", "info");
        return known;
    }
    // Looked up after the known device, so a unit on record for these keys wins over an earlier
    // "never".
    if (store.isNever(keys)) return std::nullopt;

    static const std::string shortcode = "ggl3";
    NameDeviceRequest request;
    request.card = card;
    request.deviceClass = sidecars.deviceClass();
    request.detail = "Goggles recordings carry no serial number, so Ferrow can't tell your units apart by itself.";
    // The pilot may pick only among units with the same shortcode; the suggestion below takes that
    // shortcode's next free unit from the store.
    for (const DeviceRecord& d : store.devices())
        if (d.shortcode == shortcode) request.known.push_back(d);
    request.suggested = DeviceRecord{shortcode, store.nextUnit(shortcode), ""};

    const NameDeviceAnswer answer = prompts_->ask(question::NameDevice{request}, kNameDeviceTimeout);
    if (std::holds_alternative<NameDeviceSkipOnce>(answer)) return std::nullopt;
    if (std::holds_alternative<NameDeviceNever>(answer)) {
        s.log("Device naming: won\u2019t ask again for " + card + ".", "info");
        tellUnsaved(s, store.markNever(keys), "the answer for " + card);
        return std::nullopt;
    }
    const DeviceRecord device = std::get<NameDeviceUse>(answer).device;
    // The device is used for this run even when the save fails; the cost is that the question may
    // come back.
    tellUnsaved(s, store.save(device, keys), "the unit of " + card);
    // The drop is only queued here. It leaves with the next pushRegistryDrops, which
    // registerSerial and the upload step can both start.
    if (shareFleet()) {
        const std::string at = Clock::format("yyyy-MM-dd'T'HH:mm:ss'Z'", Clock::Zone::utc,
                                             std::chrono::system_clock::now());
        const Result<fs::path> queued =
            drops_.queueDevice(device, card, request.deviceClass, s.settings().pilotID, s.settings().hostname, at);
        if (!queued) {
            s.log("Warning: the unit of " + card + " could not be queued for the fleet registry (" +
                      queued.error().message + ").",
                  "info");
        }
    }
    s.log("Device for " + card + ": " + device.display() + " (" + device.fleetID() + ").", "ok");
    s.jlog("device_named", {{"card", card},
                            {"fleet_id", device.fleetID()},
                            {"name", device.display()},
                            {"device_class", request.deviceClass}});
    return device;
}

// --- new serials ---------------------------------------------------------------

std::mutex& CardDevices::dropPushLock() {
    // A function-local static is one mutex for the whole process, and its first use is
    // thread-safe, so runs on different threads share it.
    static std::mutex lock;
    return lock;
}

JSONObject CardDevices::registrationRecord(const NewSerialResponse& r, const std::string& registeredAt,
                                       const std::string& pilotID, const std::string& hostname,
                                       const std::string& appVersion) {
    // The value packs four fields with "|" and keeps the fleet id as typed, while "fleet_id" goes
    // through fleetIDValue. Code "x1", id "07", description "Main" and lane "air" give
    // "x1|07|Main|air" but the number 7.
    return JSONObject{{"key", JSONValue(r.key)},
                      {"value", JSONValue(r.code + "|" + r.fleetID + "|" + r.desc + "|" + r.lane)},
                      {"shortcode", JSONValue(r.code)},
                      {"fleet_id", fleetIDValue(r.fleetID)},
                      {"description", JSONValue(r.desc)},
                      {"lane", JSONValue(r.lane)},
                      {"serial", JSONValue(r.key)},
                      {"model", JSONValue(r.model)},
                      {"make", JSONValue(r.make)},
                      {"registered_at", JSONValue(registeredAt)},
                      {"registered_by", JSONValue(pilotID)},
                      {"host", JSONValue(hostname)},
                      {"app_version", JSONValue(appVersion)}};
}

void CardDevices::askNewSerials(const std::vector<std::string>& roots, const CardRole& role,
                            const ExifToolReading& exif) {
    // Without a registry store there is nowhere to register an answer.
    if (!registry_) return;
    CardSession& s = *session_;

    std::set<std::string> skipped;
    if (const std::optional<JSONObject> members = skipCache_.load().getObject("skipped")) {
        // Only the serials, which are the keys, decide what is left out; the stored reasons are
        // not read here.
        for (const std::string& serial : members->keys()) skipped.insert(serial);
    }
    // Read once before the questions, so serials registered in the loop below do not change the
    // list being asked about.
    const FleetRegistryMap known = registry_->merged();
    const std::vector<NewSerialEvidence> found =
        NewSerials::collect(roots, {role.unregisteredSN, role.step, role.lane}, known, skipped, exif,
                            s.settings().exiftool.has_value());

    // Serials past the limit are neither asked about nor recorded as skipped, so a later card can
    // bring them up again.
    for (std::size_t i = 0; i < found.size() && i < maxSerialQuestions; ++i) {
        // Tested before each question, so a stop keeps the answers already given and leaves the
        // rest unasked.
        if (stopRequested()) return;
        const NewSerialEvidence& evidence = found[i];
        const std::string card = s.card();
        const NewSerialAnswer answer = prompts_->ask(question::NewSerial{card, evidence}, options_.newSerialTimeout);
        // An answer that is neither a registration nor a skip stores nothing, and the loop moves
        // on to the next serial.
        if (const auto* registration = std::get_if<NewSerialRegister>(&answer)) {
            registerSerial(registration->response);
        } else if (const auto* skip = std::get_if<NewSerialSkip>(&answer)) {
            if (!skipCache_.recordSkipped(evidence.serial, skip->reason, evidence.model, card,
                                          skipCache_.clock.utcISOZ()))
                s.logQuiet("The skip of " + evidence.serial + " could not be saved: it may be asked again.");
            s.jlog("serial_onboard_skipped", {{"serial", evidence.serial}, {"reason", skip->reason}});
        }
    }
}

void CardDevices::registerSerial(const NewSerialResponse& r) {
    CardSession& s = *session_;
    if (!registry_) return;
    // The local registry comes first: if this write fails, no drop is filed, so the shared fleet
    // does not hear of a serial this computer lacks.
    const Result<std::string> written =
        registry_->writeOverlayEntry(r.key, r.code, r.fleetID, r.desc, r.lane, false);
    if (!written) {
        s.log("Warning: could not register " + r.key + ": " + written.error().message, "info");
        return;
    }
    s.log("\u2713 Registered " + r.key + " \u2192 " + r.code + "." + r.fleetID + " (" + r.lane +
              ") \u2014 takes effect starting with the next card",
          "ok");
    s.jlog("serial_registered", {{"serial", r.key},
                                 {"shortcode", r.code},
                                 {"fleet_id", fleetIDValue(r.fleetID)},
                                 {"lane", r.lane},
                                 {"description", r.desc},
                                 {"model", r.model},
                                 {"overlay", registry_->overlayPath.string()}});
    if (!shareFleet()) return;
    const JSONObject record = registrationRecord(r, Clock::system().utcISOZ(), s.settings().pilotID,
                                                 s.settings().hostname, s.settings().appVersion);
    // A failed queueing does not end the method: the push below still takes drops left from
    // earlier.
    if (const Result<std::filesystem::path> queued = drops_.queue(record, s.settings().hostname); !queued) {
        s.log("Warning: " + r.key + " could not be queued for the fleet registry (" + queued.error().message +
                  "); it is registered on this computer only.",
              "info");
    }
    pushRegistryDrops();
}

void CardDevices::pushRegistryDrops() {
    // Held from the count until the tool ends, so two runs do not move the same files. A second
    // run waits here, then usually finds the folder empty and returns.
    std::lock_guard<std::mutex> guard(dropPushLock());
    CardSession& s = *session_;
    if (!shareFleet()) return;
    const std::optional<RcloneTarget>& target = s.settings().rclone;
    if (!target) return;
    // Drops stay queued here rather than land in a bare mount point.
    if (DestinationCheck::leftItsDrive(s)) return;

    // With the error code, a drop folder that does not exist or cannot be opened ends the push
    // quietly instead of throwing.
    std::error_code ec;
    std::filesystem::directory_iterator it(drops_.dir, ec);
    if (ec) return;
    std::int64_t count = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The length test comes first because size() - 5 would wrap around for a shorter name. The
        // suffix matches the "*.json" filter given to the tool, so an empty count means there is
        // nothing to start it for.
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) ++count;
    }
    if (count == 0) return;

    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    // A cancelled session ends the transfer too, instead of holding the lock for the whole time
    // limit.
    options.stop = s.stopToken();
    const ProcessResult result =
        ProcessRunner::run(target->binary,
                           RcloneRunner::moveArgs(*target, drops_.dir.string(), target->path("RegistryDrop"), "*.json"),
                           options_.dropPushTimeout, options);
    if (result.ok()) {
        // Counted before the move: a drop that another run queued in between may have gone along
        // without being in this number.
        s.jlog("registry_drop_pushed", {{"count", count}});
    } else {
        s.log("Registry drop(s) queued locally (push failed)", "info");
    }
}

// --- the drone link --------------------------------------------------------------

std::optional<RunOutcome> CardDevices::confirmDroneLink(const CardInventory& inventory) {
    CardSession& s = *session_;
    if (s.isFolderCard()) return std::nullopt;
    if (!SlowLinkStore::warnEnabled(prefs_)) return std::nullopt;
    const CardMediaProbe probe = s.medium().probe();
    const std::string card = s.card();
    if (!DroneLink::isCardThroughDrone(probe, card)) return std::nullopt;

    // The same pair of keys as in resolveDevice, UUID and card name, so the choice can also be
    // kept for a card without a UUID.
    std::vector<std::string> keys;
    for (const std::optional<std::string>& key : {probe.uuid, std::optional<std::string>(card)})
        if (key && !key->empty()) keys.push_back(*key);
    const SlowLinkStore store{prefs_};
    if (store.isNever(keys)) {
        s.log(card + " is read through a drone \u2014 not asking again (your choice for this card).", "info");
        return std::nullopt;
    }

    const std::uint64_t used = inventory.totalBytes();
    // Both times are worked out from the bytes in use, not the card's capacity, so the pilot
    // compares what this copy would take on each path.
    const DroneLink::Estimate times = DroneLink::estimate(used);
    const SlowLinkRequest request{card, probe.sizeGB.value_or(0), used, DroneLink::duration(times.drone),
                                  DroneLink::duration(times.reader)};
    s.log(card + " is being read through a drone\u2019s USB link (about " +
              std::to_string(static_cast<int>(DroneLink::droneMBps)) +
              " MB/s) \u2014 asking whether to use a card reader instead.",
          "info");
    const SlowLinkAnswer answer = prompts_->ask(question::SlowLink{request}, 300);
    // Whatever is not one of the two named answers is logged as a plain "continue".
    const char* word = answer == SlowLinkAnswer::continueNever ? "continue_never"
                       : answer == SlowLinkAnswer::useReader   ? "use_reader"
                                                               : "continue";
    // The log takes a signed number. A byte count above that maximum would turn negative in the
    // cast, so it is capped first.
    constexpr auto cap = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    s.jlog("slow_link_prompt",
           {{"card", card}, {"bytes", static_cast<long long>(std::min(used, cap))}, {"answer", std::string(word)}});

    // Both ways of continuing return no outcome and the run goes on; only the card reader choice
    // leaves the switch and ends it.
    switch (answer) {
        case SlowLinkAnswer::continueOnce:
            return std::nullopt;
        case SlowLinkAnswer::continueNever:
            s.log("Won\u2019t ask again about " + card + ".", "info");
            if (!store.markNever(keys)) s.logQuiet("The answer for " + card + " could not be saved: it may be asked again.");
            return std::nullopt;
        case SlowLinkAnswer::useReader:
            break;
    }
    // The eject hook leads to CardRun::eject, which calls finalMountForEject. A name still pending
    // is therefore written onto the card here, although no recording is copied.
    s.log("Pilot chose a card reader \u2014 nothing will be copied from " + card +
          "; ejecting so the drone can be unplugged.");
    s.post(EngineEvent::Inventory{std::nullopt});
    (void)eject();  // a failure is logged: the pilot unplugs the drone anyway
    services_->notify(Notice{"Ferrow \u2014 Use a Card Reader",
                             card + " is ejected: unplug the drone, put the card in a card reader and plug that in. "
                                    "Nothing was copied or deleted.",
                             Notice::Kind::attention, card});
    // Returning an outcome is what ends the run; it is the same whether or not the eject worked.
    return RunOutcome{RunOutcome::CancelledSlowLink{}};
}

}  // namespace ferrow
