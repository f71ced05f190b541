// The settings actions: each stores its choice in the preferences, updates the
// model's mirror where a window shows one, applies what cannot wait for the
// next card, and logs one line saying what changed.

#include <filesystem>

#include "app/shell/AppModel.hpp"
#include "cards/DeviceStore.hpp"
#include "cards/NamingEnvironment.hpp"
#include "cards/SlowLinkStore.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/ProgressText.hpp"
#include "metadata/clock/ClockCheckStep.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace ferrow {

namespace {

std::string stamped(const std::string& text) { return ClockText::prefix() + text; }
const char* onOff(bool on) { return on ? "ON" : "OFF"; }

constexpr std::string_view kPreviewKey = "show_card_preview";
constexpr std::string_view kLoginWantedKey = "start_at_login_wanted";
constexpr std::string_view kSnoozeKey = "snooze_minutes";
constexpr std::string_view kShareKey = "registry_share";
constexpr const char* kSkipCacheName = "serial-skip-cache.json";

}  // namespace

// The setters here write through this one method, except where a hook or the settings mirror does
// the storing. It returns nothing: a failed write shows as its own log line and the caller carries
// on. With no preferences file it does nothing.
void AppModel::savePrefs(const JSONFileStore::Mutation& mutation) {
    if (!prefs_.file()) return;
    if (const Result<void> saved = prefs_.update(mutation); !saved)
        addLog(stamped("Settings not saved — " + saved.error().message), "fail");
}

// Both mirrors are filled from one load, so they show the same state of the file.
void AppModel::loadSettingsMirrors() {
    const JSONObject p = prefs_.load();
    settings_.load(p);
    storage_.loadSwitch(p);
}

// Turning previews off also drops those the lanes already hold, which would otherwise outlive the
// choice; turning them on needs no step beyond the save.
void AppModel::setPreview(bool on) {
    savePrefs([&](JSONObject& o) { o.set(kPreviewKey, on); });
    if (on) return;
    lanes_.dropPreviews();
}

void AppModel::setNaming(bool on) {
    savePrefs([&](JSONObject& o) { o.set(NamingEnvironment::enabledKey, on); });
    addLog(stamped(std::string("Name cards when inserted is ") + onOff(on) + "."), "info");
}

// The OFF text is longer than the shared ON/OFF wording because the choice has a consequence the
// pilot should read: clips already at the destination go up again.
void AppModel::setSkipDuplicates(bool on) {
    savePrefs([&](JSONObject& o) { o.set(CardSession::skipDuplicatesKey, on); });
    addLog(stamped(std::string("Skip clips already uploaded is ") + (on ? "ON" : "OFF — they will be uploaded again") +
                   "."),
           "info");
}

void AppModel::setClockCheck(bool on) {
    savePrefs([&](JSONObject& o) { o.set(ClockCheck::clockCheckKey, on); });
    addLog(stamped(std::string("Camera clock check is ") + onOff(on) + "."), "info");
}

void AppModel::setSlowLinkWarn(bool on) {
    savePrefs([&](JSONObject& o) { o.set(SlowLinkStore::warnKey, on); });
    addLog(stamped(std::string("Warning about cards read through a drone is ") + onOff(on) + "."), "info");
}

// The choice is handed to the hook, and nothing is written to the preferences here. The same holds
// for the automatic install below.
void AppModel::setAutoCheck(bool on) {
    if (settingsHooks_.setAutomaticChecks) settingsHooks_.setAutomaticChecks(on);
    addLog(stamped(std::string("Checking for updates automatically is ") + onOff(on) + "."), "info");
}

void AppModel::setAutoInstall(bool on) {
    if (settingsHooks_.setAutomaticDownloads) settingsHooks_.setAutomaticDownloads(on);
    addLog(stamped(std::string("Installing updates automatically is ") + onOff(on) + "."), "info");
}

// Three separate steps: the hook changes the login item, the wish is saved, and the hook is asked
// for the resulting state. An error from the first is logged without stopping the others.
void AppModel::setStartAtLogin(bool on) {
    if (settingsHooks_.setLoginItem) {
        if (const auto error = settingsHooks_.setLoginItem(on)) addLog(stamped("Start at Login: " + *error), "fail");
    }
    // Saved even when the hook reported an error, so the stored value is what the pilot wants and
    // may differ from what the system has.
    savePrefs([&](JSONObject& o) { o.set(kLoginWantedKey, on); });
    // The closing line tells the state read back after the change, not the one asked for; without
    // a status hook it reads "unknown".
    const std::string status = settingsHooks_.loginItemStatus ? settingsHooks_.loginItemStatus() : "unknown";
    addLog(stamped("Start at Login is " + status + "."), "info");
}

void AppModel::setShowStatusPanel(bool on) {
    // A failed write is in the log and the switch keeps what is stored; the
    // layout follows whichever it shows.
    (void)settings_.setShowStatusPanel(on);
    if (hooks_.applyLayout) hooks_.applyLayout();
    if (windowControl_) windowControl_->applyLayout(false);
}

void AppModel::setOpenLogOnStart(bool on) {
    savePrefs([&](JSONObject& o) { o.set(ProgressStyleKeys::openLogKey, on); });
}

void AppModel::setSnoozeMinutes(int minutes) {
    savePrefs([&](JSONObject& o) { o.set(kSnoozeKey, minutes); });
}

// Only the flag is stored and no sync starts here. The registry sync and the clock measurements
// read the same key each time they run, so the choice counts from their next run.
void AppModel::setShareFleet(bool on) {
    savePrefs([&](JSONObject& o) { o.set(kShareKey, on); });
}

// With no preferences file there are no stored answers to reset, so the method goes straight to
// the success line. A failed reset returns before it, so the log never claims both.
void AppModel::reofferDeviceNames() {
    if (const auto file = prefs_.file()) {
        if (const Result<void> reset = DeviceStore{*file}.resetCards(); !reset) {
            addLog(stamped("Goggles unit answers NOT cleared — " + reset.error().message + "."), "fail");
            return;
        }
    }
    addLog(stamped("Goggles unit answers cleared — Ferrow will ask which unit each Goggles card came from."), "info");
}

void AppModel::reofferSlowLink() {
    // The reset is tried only when there is a file; the test short-circuits, so no file leads to
    // the success line, as for the goggles answers.
    if (const auto file = prefs_.file(); file && !SlowLinkStore{*file}.reset()) {
        addLog(stamped("Drone-link answers NOT cleared — the preferences could not be written."), "fail");
        return;
    }
    addLog(stamped("Drone-link answers cleared — Ferrow will warn again about cards read through a drone."), "info");
}

void AppModel::reofferSkippedSerials() {
    // The line says the cache is gone only when it is: a file that was never
    // there counts as gone, one that could not be removed is reported.
    const std::filesystem::path file = paths_.support / kSkipCacheName;
    std::error_code ec;
    // Removing a file that does not exist returns false but leaves the error code clear, so a
    // cache that was never written passes as cleared.
    std::filesystem::remove(file, ec);
    // An error alone is not enough to report: the path is looked up again in case nothing is
    // there. The lookup does not follow links, so a dangling link that could not be removed still
    // counts as present.
    if (ec && std::filesystem::symlink_status(file).type() != std::filesystem::file_type::not_found) {
        addLog(stamped("Skipped serials NOT cleared — can't remove " + file.string() + ": " + ec.message() + "."),
               "fail");
        return;
    }
    addLog(stamped("Skipped serials cleared — they will be offered again."), "info");
}

}  // namespace ferrow
