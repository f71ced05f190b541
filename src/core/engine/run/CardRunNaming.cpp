// The naming steps of a card run: a remembered name applied without a
// question, the card-name question for a card without a scheme name, a
// pending name written onto the card just before it is ejected, and the unit
// of a serial-less device (the goggles), asked once and remembered.

#include <cstdio>
#include <filesystem>
#include <utility>

#include "cards/CardNaming.hpp"
#include "cards/CardRole.hpp"
#include "cards/DeviceStore.hpp"
#include "cards/NameCardRequest.hpp"
#include "cards/NameDeviceRequest.hpp"
#include "cards/RenameGuard.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/Clock.hpp"
#include "platform/SystemServices.hpp"
#include "metadata/CardSidecarInfo.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

constexpr double kNameCardTimeout = 300;
constexpr double kNameDeviceTimeout = 300;

// The file system's refusal of a name, as the rename services word it.
bool refusedByFileSystem(const std::string& message) {
    // The message is lowercased first, so the search text must stay in lower case. A match makes
    // finalMountForEject() give the name up for good instead of keeping it for another try.
    return ASCII::lowercased(message).find("valid volume name") != std::string::npos;
}

// Joins whatever is known of the card and skips the rest. A size of 63.9, the file system "exfat",
// the model "Cam" and the shortcode "abc" give "64 GB · exfat · Cam (abc)"; with nothing known the
// line is empty.
std::string detailLine(const CardMediaProbe& probe, const CardRole& role) {
    std::vector<std::string> parts;
    if (probe.sizeGB) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f GB", *probe.sizeGB);
        parts.emplace_back(text);
    }
    if (probe.fs) parts.push_back(*probe.fs);
    if (!role.model.empty() || !role.shortcode.empty()) {
        // A shortcode without a model still needs a noun before its brackets, as in "device
        // (abc)".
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
    // The failure goes no further than the log, so a preference that cannot be written does not
    // stop the naming step or the run.
    if (!saved) s.log("Warning: could not save " + what + " (" + saved.error().message + ").", "info");
}

}  // namespace

// Works only for a card with a volume UUID, the key under which offerCardNaming() remembered the
// name. The session takes the name at once, while the volume keeps its old label until
// finalMountForEject(). The pending name set here also makes offerCardNaming() return early, so
// this has to run before it.
void CardRun::applyRememberedName() {
    CardSession& s = *session_;
    if (s.isFolderCard() || !s.settings().naming) return;
    const NamingEnvironment& naming = *s.settings().naming;
    if (!naming.enabled()) return;
    // A label that already conforms wins over a remembered name, which is then not even looked up.
    if (CardNaming::isConforming(s.card())) return;
    const std::optional<std::string> uuid = s.medium().probe().uuid;
    if (!uuid) return;
    const std::optional<std::string> name = naming.remembered(*uuid);
    if (!name) return;
    s.setCard(*name, "remembered", uuid);
    pendVolumeName(*name, uuid);
}

void CardRun::offerCardNaming(const CardRole& role) {
    CardSession& s = *session_;
    // A pending name means the card has been named in this run already, so the pilot is not asked.
    if (s.isFolderCard() || !s.settings().naming || pendingVolumeName_) return;
    const NamingEnvironment& naming = *s.settings().naming;

    const CardMediaProbe probe = s.medium().probe();
    const std::string label = s.card();
    if (!CardNaming::shouldOffer(label, probe, true, isReadOnly(s.mount().string()), naming.enabled(), probe.uuid,
                                 naming.uuidSet(NamingEnvironment::ignoreKey),
                                 naming.uuidSet(NamingEnvironment::failedKey), naming.requireRemovable,
                                 role.shortcode))
        return;

    const std::vector<std::string> mounted = naming.mountedNames ? naming.mountedNames() : std::vector<std::string>{};
    std::vector<std::string> otherMounted;
    // The card's own label is left out, or its present name would count as taken by another
    // volume. Both sides go through RenameGuard::key, so the comparison follows the guard's idea
    // of equal names.
    for (const std::string& name : mounted)
        if (RenameGuard::key(name) != RenameGuard::key(label)) otherMounted.push_back(name);
    // Names on mounted volumes count as known too, so the proposal takes account of them even if
    // no list has recorded them.
    std::vector<std::string> known = naming.knownNames ? naming.knownNames() : std::vector<std::string>{};
    known.insert(known.end(), otherMounted.begin(), otherMounted.end());

    NameCardRequest request;
    request.currentLabel = label;
    request.proposal = CardNaming::propose(probe, role.lane, role.model, role.shortcode, known, std::nullopt);
    request.detail = detailLine(probe, role);
    // Reads the code of the proposal, which therefore has to be filled in first.
    request.existingNames = CardNaming::existingCandidates(request.proposal.code, known, otherMounted);
    request.codes = naming.registryCodes ? naming.registryCodes() : std::vector<NameCodeChoice>{};
    request.knownNames = known;
    request.mountedNames = otherMounted;

    const NameCardAnswer answer = prompts_->ask(question::NameCard{request}, kNameCardTimeout);
    // Nothing is stored here, so a later insert can bring the question up again.
    if (std::holds_alternative<NameCardSkipOnce>(answer)) {
        s.log("Card naming skipped for this insert.", "info");
        return;
    }
    if (std::holds_alternative<NameCardNever>(answer)) {
        s.log("Card naming: won\u2019t ask again for this card.", "info");
        if (probe.uuid)
            tellUnsaved(s, naming.add(*probe.uuid, NamingEnvironment::ignoreKey), "the answer for this card");
        return;
    }
    // The two other answers have returned above; std::get would throw on anything but a rename.
    const std::string name = std::get<NameCardRename>(answer).name;
    // The answer is checked against this card's file system and the other mounted names before
    // anything changes. On a problem the session keeps the old label, and no name is pending or
    // remembered.
    const std::vector<CardNaming::Problem> problems = CardNaming::validate(name, probe.fs, otherMounted);
    if (!problems.empty()) {
        std::string why;
        for (const CardNaming::Problem& p : problems) why += (why.empty() ? "" : " ") + CardNaming::message(p);
        s.log("Card name \u201C" + name + "\u201D was not used: " + why, "info");
        return;
    }
    s.setCard(name, "dialog", probe.uuid);
    pendVolumeName(name, probe.uuid);
    // Remembered now, before the volume is renamed, so that applyRememberedName() can use the name
    // at a later insert if the write at eject does not succeed.
    if (probe.uuid) tellUnsaved(s, naming.remember(*probe.uuid, name), "the name " + name + " for a later insert");
}

void CardRun::pendVolumeName(std::string name, std::optional<std::string> uuid) {
    pendingVolumeName_ = PendingVolumeName{std::move(name), std::move(uuid)};
}

// Returns the mount path to eject, which can differ from the session's because a rename may move
// the mount point. Each way a rename can fail returns the old path, so the eject can still go
// ahead.
std::string CardRun::finalMountForEject() {
    CardSession& s = *session_;
    const std::string mount = s.mount().string();
    if (!pendingVolumeName_) return mount;
    // Takes the name out of the member, so a second call finds none and does not rename again.
    const PendingVolumeName pending = *std::exchange(pendingVolumeName_, std::nullopt);
    const std::string& name = pending.name;
    // Null when the session has no naming settings. The rename is still tried then, and only the
    // updates of the remembered names are skipped.
    const NamingEnvironment* naming = s.settings().naming ? &*s.settings().naming : nullptr;

    // A remembered name is left in place here, so it can be applied again at the next insert.
    if (isReadOnly(mount)) {
        s.log("Card is write-protected — the name " + name +
                  " was used for this offload but could not be written to the card.",
              "info");
        return mount;
    }
    s.post(EngineEvent::Status{"Writing the card name " + name + " onto the card…"});
    // Told before the rename starts, so the guard already expects the name when the volume turns
    // up under it.
    if (options_.renameGuard) options_.renameGuard->expect(name);
    const Result<std::string> renamed = services_->renameVolume(mount, name);
    if (renamed) {
        if (pending.uuid && naming)
            tellUnsaved(s, naming->forget(*pending.uuid), "that the name " + name + " is on the card");
        // The new path may end in something other than the name asked for: "/mnt/A01 1" is logged
        // as "A01 1". An empty result counts as success without a new path, so the name asked for
        // is logged and the old mount returned.
        const std::string newName = renamed->empty() ? name : fs::path(*renamed).filename().string();
        s.log("✓ Card renamed: " + s.mount().filename().string() + " → " + newName, "ok");
        s.jlog("card_volume_renamed", {{"name", name}, {"outcome", "ok"}});
        return renamed->empty() ? mount : *renamed;
    }
    const std::string& why = renamed.error().message;
    s.log("Warning: could not write the new name to the card (" + why + "); " + name + " will be applied next time.",
          "info");
    s.jlog("card_volume_renamed", {{"name", name}, {"outcome", "fail"}, {"reason", why.substr(0, 160)}});
    // A refused name would fail again at each insert, so it is forgotten, and the card joins the
    // failed set that offerCardNaming() passes to shouldOffer(). After other errors the remembered
    // name stays for another try.
    if (refusedByFileSystem(why) && pending.uuid && naming) {
        tellUnsaved(s, naming->forget(*pending.uuid), "that the name " + name + " is dropped");
        tellUnsaved(s, naming->add(*pending.uuid, NamingEnvironment::failedKey), "that this card refuses new names");
    }
    return mount;
}

// Asks only when the role has no serial and the live sidecar index is of the goggles family. An
// empty result means that no unit was settled, whether the question did not apply, was skipped or
// was declined.
std::optional<DeviceRecord> CardRun::resolveDevice(const CardRole& role, const CardSidecarInfo& sidecars) {
    CardSession& s = *session_;
    if (!role.serial.empty()) return std::nullopt;
    const std::optional<SidecarIndex> live = sidecars.live();
    if (!live || live->family != SidecarIndex::Family::goggles) return std::nullopt;
    if (!s.settings().prefs) return std::nullopt;
    const DeviceStore store{*s.settings().prefs};

    const std::string card = s.card();
    // The volume UUID comes first, then the card name; a missing or empty one is left out. Lookup,
    // refusal and save all use this same list, so an answer saved here is found again under the
    // same keys.
    std::vector<std::string> keys;
    for (const std::optional<std::string>& key : {s.medium().probe().uuid, std::optional<std::string>(card)})
        if (key && !key->empty()) keys.push_back(*key);

    // Looked up before the refusal mark, so a remembered unit is used even if the card is also
    // marked never to ask.
    if (const std::optional<DeviceRecord> known = store.device(keys)) {
        s.log("Device for " + card + ": " + known->display() + " (remembered).", "info");
        return known;
    }
    if (store.isNever(keys)) return std::nullopt;

    static const std::string shortcode = "ggl3";
    NameDeviceRequest request;
    request.card = card;
    request.deviceClass = sidecars.deviceClass();
    request.detail = "Goggles recordings carry no serial number, so Ferrow can't tell your units apart by itself.";
    for (const DeviceRecord& d : store.devices())
        if (d.shortcode == shortcode) request.known.push_back(d);
    // The suggested unit is counted under the same shortcode that filters the known units above,
    // so the two belong to one series.
    request.suggested = DeviceRecord{shortcode, store.nextUnit(shortcode), ""};

    const NameDeviceAnswer answer = prompts_->ask(question::NameDevice{request}, kNameDeviceTimeout);
    if (std::holds_alternative<NameDeviceSkipOnce>(answer)) return std::nullopt;
    if (std::holds_alternative<NameDeviceNever>(answer)) {
        s.log("Device naming: won\u2019t ask again for " + card + ".", "info");
        tellUnsaved(s, store.markNever(keys), "the answer for " + card);
        return std::nullopt;
    }
    const DeviceRecord device = std::get<NameDeviceUse>(answer).device;
    // Saved locally before it is shared. If the save or the queueing fails, that is only logged,
    // and this run still uses the chosen unit.
    tellUnsaved(s, store.save(device, keys), "the unit of " + card);
    if (shareFleet()) {
        // The Z in the pattern is quoted, plain text, so the stamp is true only because the zone
        // passed is UTC.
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

}  // namespace ferrow
