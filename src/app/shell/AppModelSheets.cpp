// The first-run chain (destination, local copy, fleet lanes), the
// completions its sheets call, the small actions that open one sheet, and
// the write test of a chosen folder.

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "app/shell/AppModel.hpp"
#include "destinations/UploadConfig.hpp"
#include "foundation/ClockText.hpp"
#include "identity/FleetRegistryStore.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

constexpr std::string_view laneFingerprintKey = "lane_verified_fp";
// Written when the local-copy sheet first saves a choice.
constexpr std::string_view localRepoSetupKey = "local_repo_setup_done";

// Only the JSON boolean true counts as set.
bool isTrue(const JSONObject& p, std::string_view key) { return p.getBool(key).value_or(false); }

}  // namespace

void AppModel::beginFirstRunChain() {
    auto lanes = [this] {
        offerLaneVerify([this] { scheduleHide(); });
    };
    const JSONObject p = prefs_.load();
    // Offered at every launch; once a choice is saved, the later offers show
    // it and ask for the typed phrase before copies stop or move.
    const bool firstRun = !isTrue(p, localRepoSetupKey);
    auto localCopy = [this, lanes, firstRun] { present(FirstRunSheet::LocalCopy{firstRun}, lanes); };
    if (UploadConfig::from(p).isConfigured() && isTrue(p, destinationConfirmedKey)) {
        localCopy();
        return;
    }
    present(FirstRunSheet::Destination{std::string(destinationConfirmedKey)}, localCopy);
}

void AppModel::offerLaneVerify(std::function<void()> then) {
    const JSONObject p = prefs_.load();
    const auto done = [&] {
        if (then) then();
    };
    // Asked whenever the units seen here are not those whose lanes were last
    // confirmed: a unit that joined the fleet since sends its files to a
    // lane no one has confirmed. A fleet confirmed under an earlier version
    // counts as confirmed.
    const auto visible = registry_.visibleFleetUnits();
    const auto markVerified = [this] {
        savePrefs([](JSONObject& q) { q.set(lanesVerifiedKey, JSONValue(true)); });
    };
    if (visible.empty()) {
        if (!isTrue(p, lanesVerifiedKey)) markVerified();
        return done();
    }
    if (p.getString(laneFingerprintKey) == LaneDevices::fingerprint(visible)) {
        if (!isTrue(p, lanesVerifiedKey)) markVerified();
        return done();
    }
    status_.setLaneVerifyError(std::nullopt);
    present(FirstRunSheet::LaneVerify{false}, std::move(then));
}

void AppModel::finishDestination(const std::optional<std::string>& flag, bool /*saved*/) {
    if (flag) savePrefs([&](JSONObject& p) { p.set(*flag, JSONValue(true)); });
    closeFirstRun();
}

bool AppModel::finishLaneVerify(const std::vector<FleetDevice>& devices,
                                const std::map<std::string, std::string>& changes, bool /*manual*/) {
    const FleetRegistryStore store = registry_.store();
    std::vector<std::string> failures;
    for (const FleetDevice& device : devices) {
        const auto change = changes.find(device.id);
        if (change == changes.end() || change->second == device.lane) continue;
        for (const DeviceKey& key : device.keys) {
            const auto result =
                store.writeOverlayEntry(key.key, key.code, key.fleetID, key.desc, change->second, true);
            if (!result) failures.push_back(device.name + ": " + result.error().message);
        }
    }
    // The lanes count as verified only when every new lane was stored: a
    // failed write keeps the sheet open, so the pilot's choice is not lost
    // behind a fingerprint that says it was confirmed.
    if (!failures.empty()) {
        std::string joined;
        for (const std::string& f : failures) joined += (joined.empty() ? "" : "; ") + f;
        status_.setLaneVerifyError("Lanes not saved — " + joined);
        addLog(ClockText::prefix() + "Lanes not saved — " + joined, "fail");
        return false;
    }
    status_.setLaneVerifyError(std::nullopt);
    const std::string fp = LaneDevices::fingerprint(registry_.visibleFleetUnits());
    savePrefs([&](JSONObject& p) {
        p.set(lanesVerifiedKey, JSONValue(true));
        p.set(laneFingerprintKey, JSONValue(fp));
    });
    closeFirstRun();
    return true;
}

void AppModel::openDelivery() { present(FirstRunSheet::Delivery{}, [] {}); }
void AppModel::openUploadDestination() { present(FirstRunSheet::Destination{std::nullopt}, [] {}); }
void AppModel::openAbout() { present(FirstRunSheet::About{}, [] {}); }
void AppModel::openTimeSlate() { present(FirstRunSheet::TimeSlate{}, [] {}); }
void AppModel::openMeasureClock() { present(FirstRunSheet::MeasureClock{}, [] {}); }

void AppModel::openLocalFolder() {
    storage_.openLocalFolder([this] {
        if (windowControl_) windowControl_->openSettings();
    });
}

std::optional<std::string> AppModel::probeWritable(const std::string& path) {
    const auto refused = [&](const std::string& why) {
        return "Can't write to " + path + ": " + why +
               ". If the system blocked it, allow Ferrow to use that folder in the desktop's privacy settings "
               "(or the folder's permissions), or pick another folder.";
    };
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return refused(ec.message());
    const fs::path probe = fs::path(path) / (".ferrow-probe-" + std::to_string(::getpid()));
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return refused(std::strerror(errno));
        out << "ok";
        out.flush();
        if (!out) return refused(std::strerror(errno));
    }
    if (!fs::remove(probe, ec) || ec) return refused(ec ? ec.message() : std::string("the test file vanished"));
    return std::nullopt;
}

}  // namespace ferrow
