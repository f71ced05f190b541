/*
 * Holds the settings switches, writes each change to the preferences or hands it to the system
 * hooks, and logs most of them. Five switches are mirrored in members: their setters go through
 * `store`, change the member only after the write succeeded and return the result. The other
 * preferences have no member here and are written straight through `prefs_.save`. `loadMirrors`
 * fills the members from the stored preferences, and `store` does the same after a failed write,
 * so the window keeps showing what is on disk. The `reoffer` methods clear remembered answers so
 * that the questions are asked again.
 */
#include "app/models/SettingsModel.hpp"

#include <filesystem>

#include "app/models/PrefsModel.hpp"
#include "cards/DeviceStore.hpp"
#include "cards/NamingEnvironment.hpp"
#include "cards/SlowLinkStore.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/ProgressText.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "metadata/clock/ClockCheckStep.hpp"

namespace ferrow {

namespace {

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

constexpr std::string_view kLoginWantedKey = "start_at_login_wanted";
constexpr std::string_view kSnoozeKey = "snooze_minutes";
// The same key that `RegistrySharingModel::shareFolder` reads; the two spellings must stay equal
// or the switch no longer governs the sync.
constexpr std::string_view kShareKey = "registry_share";
constexpr const char* kSkipCacheName = "serial-skip-cache.json";

}  // namespace

SettingsModel::SettingsModel(PrefsModel& prefs, Hooks hooks) : prefs_(prefs), hooks_(std::move(hooks)) {}

void SettingsModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(ClockText::prefix() + text, tag);
}

// Sets all five mirrored switches from one set of preferences. A missing key gives the default:
// copy check, per-file routing and preview on, skipping pass 2 and the status panel off. The
// setters rely on this to undo a change that could not be stored.
void SettingsModel::load(const JSONObject& prefs) {
    const auto notice = changed_.notice();
    verifyCopy_ = prefs.getBool(verifyCopyKey).value_or(true);
    skipPass2_ = prefs.getBool(skipPass2Key).value_or(false);
    perFileRouting_ = prefs.getBool(perFileRoutingKey).value_or(true);
    showPreview_ = prefs.getBool(previewKey).value_or(true);
    loadStatusPanel(prefs);
}

// Separate from `load` so that the status panel switch can be refreshed without touching the other
// four.
void SettingsModel::loadStatusPanel(const JSONObject& prefs) {
    const auto notice = changed_.notice();
    showStatusPanel_ = prefs.getBool(ProgressStyleKeys::statusPanelKey).value_or(false);
}

// Writes one switch and reports whether the caller may change its member. Without a preferences
// file it returns success, so the switch still works but only in memory. After a failed write
// every mirrored switch is read again, not just the one being set.
Result<void> SettingsModel::store(std::string_view key, bool value) {
    if (!prefs_.file()) return {};
    Result<void> stored = prefs_.set(key, JSONValue(value));
    if (!stored) {
        log("Settings not saved — " + stored.error().message, "fail");
        // The switches show what is stored, which the next card goes by.
        load(prefs_.load());
    }
    return stored;
}

Result<void> SettingsModel::setVerifyCopy(bool on) {
    const auto notice = changed_.notice();
    Result<void> stored = store(verifyCopyKey, on);
    // On failure `store` has already reloaded the members. For example, with the check stored as
    // on, a failed switch to off leaves `verifyCopy_` true and no "OFF" line is logged.
    if (!stored) return stored;
    verifyCopy_ = on;
    if (on) {
        log("Copy check (Step 2) is ON.", "info");
    } else {
        // Tagged "fail" although the write succeeded: from here on copies go unchecked, and the
        // line is marked like a problem.
        log("Copy check (Step 2) is OFF — the copy is not compared with the card; takes effect on the next card.",
            "fail");
    }
    return stored;
}

Result<void> SettingsModel::setSkipPass2(bool skip) {
    const auto notice = changed_.notice();
    Result<void> stored = store(skipPass2Key, skip);
    if (!stored) return stored;
    skipPass2_ = skip;
    // The parameter is the inverse of the check: true means pass 2 is left out, hence "disabled"
    // in the first text.
    log(skip ? "Pass 2 verification disabled for stills cards (Fuji/Osmo) — takes effect on the next card inserted."
             : "Pass 2 verification re-enabled for stills cards (Fuji/Osmo).",
        "info");
    return stored;
}

Result<void> SettingsModel::setPerFileRouting(bool on) {
    const auto notice = changed_.notice();
    Result<void> stored = store(perFileRoutingKey, on);
    if (!stored) return stored;
    perFileRouting_ = on;
    log(on ? "Per-file lane routing ENABLED — each file will be routed by its own serial/make/model, and a "
             "mixed card will split across lanes. Takes effect on the next card inserted."
           : "Per-file lane routing disabled — the whole card follows one lane. The server-side "
             "lane-reconciler still corrects misroutes after arrival.",
        "info");
    return stored;
}

Result<void> SettingsModel::setShowStatusPanel(bool on) {
    // The inner function limits the notice's scope: it ends before `layoutChanged` runs, so the
    // hook is called with the change completed.
    Result<void> stored = [&] {
        const auto notice = changed_.notice();
        Result<void> result = store(ProgressStyleKeys::statusPanelKey, on);
        if (result) showStatusPanel_ = on;
        return result;
    }();
    // A failed write is in the log and the switch keeps what is stored; the
    // layout follows whichever it shows.
    if (hooks_.layoutChanged) hooks_.layoutChanged();
    return stored;
}

void SettingsModel::loadMirrors() {
    // Loaded once and used for both, so the hook's receiver and the switches here work from the
    // same values.
    const JSONObject p = prefs_.load();
    load(p);
    if (hooks_.mirrorsLoaded) hooks_.mirrorsLoaded(p);
}

Result<void> SettingsModel::setPreview(bool on) {
    const auto notice = changed_.notice();
    Result<void> stored = store(previewKey, on);
    if (!stored) return stored;
    showPreview_ = on;
    // Previews are dropped only once "off" is stored; after a failed write the early return leaves
    // them in place, matching the switch.
    if (!on && hooks_.dropPreviews) hooks_.dropPreviews();
    return stored;
}

void SettingsModel::setNaming(bool on) {
    prefs_.save([&](JSONObject& o) { o.set(NamingEnvironment::enabledKey, on); });
    log(std::string("Name cards when inserted is ") + onOff(on) + ".", "info");
}

void SettingsModel::setSkipDuplicates(bool on) {
    prefs_.save([&](JSONObject& o) { o.set(CardSession::skipDuplicatesKey, on); });
    log(std::string("Skip clips already uploaded is ") + (on ? "ON" : "OFF — they will be uploaded again") + ".",
        "info");
}

void SettingsModel::setClockCheck(bool on) {
    prefs_.save([&](JSONObject& o) { o.set(ClockCheck::clockCheckKey, on); });
    log(std::string("Camera clock check is ") + onOff(on) + ".", "info");
}

void SettingsModel::setSlowLinkWarn(bool on) {
    prefs_.save([&](JSONObject& o) { o.set(SlowLinkStore::warnKey, on); });
    log(std::string("Warning about cards read through a drone is ") + onOff(on) + ".", "info");
}

void SettingsModel::setAutoCheck(bool on) {
    // This choice goes to the system hook and is not written to the preferences here; the same
    // holds for `setAutoInstall`.
    if (system_.setAutomaticChecks) system_.setAutomaticChecks(on);
    log(std::string("Checking for updates automatically is ") + onOff(on) + ".", "info");
}

void SettingsModel::setAutoInstall(bool on) {
    if (system_.setAutomaticDownloads) system_.setAutomaticDownloads(on);
    log(std::string("Installing updates automatically is ") + onOff(on) + ".", "info");
}

void SettingsModel::setStartAtLogin(bool on) {
    if (system_.setLoginItem) {
        if (const auto error = system_.setLoginItem(on)) log("Start at Login: " + *error, "fail");
    }
    // The wish is stored even when the system refused the login item, so what the pilot wanted and
    // what the system reports are kept apart.
    prefs_.save([&](JSONObject& o) { o.set(kLoginWantedKey, on); });
    // Asked after the change, so the line tells the state the system reports and not the value
    // requested. After a refusal the log holds the error first and then this status.
    const std::string status = system_.loginItemStatus ? system_.loginItemStatus() : "unknown";
    log("Start at Login is " + status + ".", "info");
}

void SettingsModel::setOpenLogOnStart(bool on) {
    prefs_.save([&](JSONObject& o) { o.set(ProgressStyleKeys::openLogKey, on); });
}

void SettingsModel::setSnoozeMinutes(int minutes) {
    prefs_.save([&](JSONObject& o) { o.set(kSnoozeKey, minutes); });
}

void SettingsModel::setShareFleet(bool on) {
    prefs_.save([&](JSONObject& o) { o.set(kShareKey, on); });
}

void SettingsModel::reofferDeviceNames() {
    // Without a preferences file there are no stored answers to reset, and the method goes
    // straight to the success line.
    if (const auto file = prefs_.file()) {
        if (const Result<void> reset = DeviceStore{*file}.resetCards(); !reset) {
            log("Goggles unit answers NOT cleared — " + reset.error().message + ".", "fail");
            return;
        }
    }
    log("Goggles unit answers cleared — Ferrow will ask which unit each Goggles card came from.", "info");
}

void SettingsModel::reofferSlowLink() {
    if (const auto file = prefs_.file(); file && !SlowLinkStore{*file}.reset()) {
        log("Drone-link answers NOT cleared — the preferences could not be written.", "fail");
        return;
    }
    log("Drone-link answers cleared — Ferrow will warn again about cards read through a drone.", "info");
}

void SettingsModel::reofferSkippedSerials() {
    // The line says the cache is gone only when it is: a file that was never
    // there counts as gone, one that could not be removed is reported.
    const std::filesystem::path file = prefs_.paths().support / kSkipCacheName;
    std::error_code ec;
    std::filesystem::remove(file, ec);
    // `symlink_status` does not follow links, so a link whose target is missing still counts as
    // present, just as `remove` acts on the link itself.
    if (ec && std::filesystem::symlink_status(file).type() != std::filesystem::file_type::not_found) {
        log("Skipped serials NOT cleared — can't remove " + file.string() + ": " + ec.message() + ".", "fail");
        return;
    }
    log("Skipped serials cleared — they will be offered again.", "info");
}

}  // namespace ferrow
