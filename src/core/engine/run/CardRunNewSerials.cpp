// New device serials found on a card: the pilot is asked about each, the
// answers registered in the fleet registry or remembered as skipped, and the
// registrations filed as drop files that are pushed to the destination when
// the fleet is shared.

#include <charconv>
#include <set>

#include "cards/CardRole.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/run/CardRun.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "engine/run/SessionPrompts.hpp"
#include "foundation/Clock.hpp"
#include "foundation/ProcessRunner.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/NewSerialEvidence.hpp"
#include "identity/NewSerials.hpp"
#include "metadata/ExifToolReading.hpp"

namespace ferrow {

namespace {

// A decimal integer within 64 bits (an optional "+" or "-", then digits) as
// a number; anything else, the empty text too, as the text itself.
JSONValue fleetIDValue(const std::string& fleetID) {
    std::string_view digits = fleetID;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // A sign on its own leaves no digits and so stays text, as does "12a".
    const bool numeric = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (numeric) {
        std::string text = fleetID;
        // std::from_chars accepts a leading "-" but not a "+", so "+12" is parsed as "12".
        if (text.front() == '+') text.erase(0, 1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // A number too large for 64 bits, such as "9223372036854775808", reports an error here and
        // falls through to the text form.
        if (error == std::errc() && end == text.data() + text.size()) return JSONValue(value);
    }
    return JSONValue(fleetID);
}

}  // namespace

// The function-local static gives every card run in the process the same mutex, created on first
// use, so two runs never count and move drops at the same time.
std::mutex& CardRun::dropPushLock() {
    static std::mutex lock;
    return lock;
}

// Builds the content of one drop file. The joined "value" keeps the fleet ID as typed while
// "fleet_id" may become a number: "007" stays "007" in the first and is 7 in the second.
JSONObject CardRun::registrationRecord(const NewSerialResponse& r, const std::string& registeredAt,
                                       const std::string& pilotID, const std::string& hostname,
                                       const std::string& appVersion) {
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

// Collects the serials on the card that are neither registered nor skipped before, then asks about
// them one at a time. A registration goes through registerSerial; a skip is saved with its reason.
// Any other answer records nothing.
void CardRun::askNewSerials(const std::vector<std::string>& roots, const CardRole& role,
                            const ExifToolReading& exif) {
    // Without a registry store there is nowhere to register an answer.
    if (!registry_) return;
    CardSession& s = *session_;

    // A cache without a "skipped" object leaves this set empty, so no serial is held back on its
    // account.
    std::set<std::string> skipped;
    if (const std::optional<JSONObject> members = skipCache_.load().getObject("skipped")) {
        for (const std::string& serial : members->keys()) skipped.insert(serial);
    }
    // The registry is read once, before the first question; what is registered in the loop below
    // does not change the list being asked.
    const FleetRegistryMap known = registry_->merged();
    const std::vector<NewSerialEvidence> found =
        NewSerials::collect(roots, {role.unregisteredSN, role.step, role.lane}, known, skipped, exif,
                            s.settings().exiftool.has_value());

    // Serials beyond maxSerialQuestions are neither asked about nor recorded in this call.
    for (std::size_t i = 0; i < found.size() && i < maxSerialQuestions; ++i) {
        // Checked before each question, so a stop keeps the answers already given and asks nothing
        // more.
        if (stopRequested()) return;
        const NewSerialEvidence& evidence = found[i];
        const std::string card = s.card();
        const NewSerialAnswer answer = prompts_->ask(question::NewSerial{card, evidence}, options_.newSerialTimeout);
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

// Writes the registration to this computer's overlay first; only then, when the fleet is shared,
// is it queued as a drop and pushed. The order means that a drop exists only for an entry the
// local registry has accepted.
void CardRun::registerSerial(const NewSerialResponse& r) {
    CardSession& s = *session_;
    if (!registry_) return;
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
    // A drop that cannot be queued leaves the local registration standing. The push below still
    // runs, since drops from earlier registrations may be waiting.
    if (const Result<std::filesystem::path> queued = drops_.queue(record, s.settings().hostname); !queued) {
        s.log("Warning: " + r.key + " could not be queued for the fleet registry (" + queued.error().message +
                  "); it is registered on this computer only.",
              "info");
    }
    pushRegistryDrops();
}

// Moves every waiting ".json" drop to the destination's RegistryDrop folder, not just the newest,
// so a drop left by a failed push gets another chance at the next call.
void CardRun::pushRegistryDrops() {
    // Held until the rclone run has ended: a second card run waits here and then counts only what
    // is still in the folder.
    std::lock_guard<std::mutex> guard(dropPushLock());
    CardSession& s = *session_;
    if (!shareFleet()) return;
    const std::optional<RcloneTarget>& target = s.settings().rclone;
    if (!target) return;
    // Drops stay queued here rather than land in a bare mount point.
    if (DestinationCheck::leftItsDrive(s)) return;

    std::error_code ec;
    // With the error code, a drop folder that does not exist ends the push quietly instead of
    // throwing.
    std::filesystem::directory_iterator it(drops_.dir, ec);
    if (ec) return;
    std::int64_t count = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // The length test comes first because size() - 5 would wrap around for a shorter name. The
        // suffix matches the "*.json" filter given to rclone, so the count covers the files it is
        // to move.
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) ++count;
    }
    // With no drop waiting, no rclone process is started.
    if (count == 0) return;

    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    // The session's stop token goes with the process, so that a cancelled session need not wait
    // out the push timeout.
    options.stop = s.stopToken();
    const ProcessResult result =
        ProcessRunner::run(target->binary,
                           RcloneRunner::moveArgs(*target, drops_.dir.string(), target->path("RegistryDrop"), "*.json"),
                           options_.dropPushTimeout, options);
    if (result.ok()) {
        // The count was taken before the move, as the moved files are no longer in the folder
        // afterwards.
        s.jlog("registry_drop_pushed", {{"count", count}});
    } else {
        s.log("Registry drop(s) queued locally (push failed)", "info");
    }
}

}  // namespace ferrow
