#include "app/models/SheetsModel.hpp"

#include <filesystem>

#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/base/WindowControl.hpp"
#include "destinations/UploadConfig.hpp"
#include "engine/discovery/CardDiscovery.hpp"
#include "foundation/Clock.hpp"
#include "foundation/ClockText.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/LaneDevices.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

constexpr std::string_view laneFingerprintKey = "lane_verified_fp";

// Only the JSON boolean true counts as set.
bool isTrue(const JSONObject& p, std::string_view key) { return p.getBool(key).value_or(false); }

}  // namespace

SheetsModel::SheetsModel(MainQueue& queue, Models models, Hooks hooks)
    : models_(models), hooks_(std::move(hooks)),
      permissionChecks_(queue, "card-permission", BackgroundWork::Ending::leave) {}

void SheetsModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(text, tag);
}

void SheetsModel::present(const FirstRunDialog& dialog, std::function<void()> then) {
    const auto notice = changed_.notice();
    done_ = std::move(then);
    shown_ = dialog;
    ++presented_;
}

std::function<void()> SheetsModel::close() {
    const auto notice = changed_.notice();
    auto done = std::move(done_);
    done_ = nullptr;
    shown_.reset();
    return done;
}

void SheetsModel::open(const FirstRunDialog& dialog, std::function<void()> then) {
    models_.window.showWindow();
    present(dialog, std::move(then));
}

void SheetsModel::closeFirstRun() {
    auto done = close();
    models_.window.scheduleHide();
    if (done) done();
}

// ---- the first-run chain ---------------------------------------------------------

void SheetsModel::beginFirstRunChain() {
    auto lanes = [this] {
        offerLaneVerify([this] { models_.window.scheduleHide(); });
    };
    const JSONObject p = models_.prefs.load();
    // Offered at every launch; once a choice is saved, the later offers show
    // it and ask for the typed phrase before copies stop or move.
    const bool firstRun = !isTrue(p, StorageModel::localRepoSetupKey);
    auto localCopy = [this, lanes, firstRun] { open(FirstRunSheet::LocalCopy{firstRun}, lanes); };
    if (UploadConfig::from(p).isConfigured() && isTrue(p, destinationConfirmedKey)) {
        localCopy();
        return;
    }
    open(FirstRunSheet::Destination{std::string(destinationConfirmedKey)}, localCopy);
}

void SheetsModel::offerLaneVerify(std::function<void()> then) {
    const JSONObject p = models_.prefs.load();
    const auto done = [&] {
        if (then) then();
    };
    // Asked whenever the units seen here are not those whose lanes were last
    // confirmed: a unit that joined the fleet since sends its files to a
    // lane no one has confirmed. A fleet confirmed under an earlier version
    // counts as confirmed.
    const auto visible = models_.registry.visibleFleetUnits();
    const auto markVerified = [this] {
        models_.prefs.save([](JSONObject& q) { q.set(lanesVerifiedKey, JSONValue(true)); });
    };
    if (visible.empty()) {
        if (!isTrue(p, lanesVerifiedKey)) markVerified();
        return done();
    }
    if (p.getString(laneFingerprintKey) == LaneDevices::fingerprint(visible)) {
        if (!isTrue(p, lanesVerifiedKey)) markVerified();
        return done();
    }
    models_.status.setLaneVerifyError(std::nullopt);
    open(FirstRunSheet::LaneVerify{false}, std::move(then));
}

void SheetsModel::finishDestination(const std::optional<std::string>& flag) {
    if (flag) models_.prefs.save([&](JSONObject& p) { p.set(*flag, JSONValue(true)); });
    closeFirstRun();
}

bool SheetsModel::finishLaneVerify(const std::vector<FleetDevice>& devices,
                                   const std::map<std::string, std::string>& changes, bool /*manual*/) {
    const FleetRegistryStore store = models_.registry.store();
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
        models_.status.setLaneVerifyError("Lanes not saved — " + joined);
        log(ClockText::prefix() + "Lanes not saved — " + joined, "fail");
        return false;
    }
    models_.status.setLaneVerifyError(std::nullopt);
    const std::string fp = LaneDevices::fingerprint(models_.registry.visibleFleetUnits());
    models_.prefs.save([&](JSONObject& p) {
        p.set(lanesVerifiedKey, JSONValue(true));
        p.set(laneFingerprintKey, JSONValue(fp));
    });
    closeFirstRun();
    return true;
}

// ---- the sheets the menus and Settings open --------------------------------------

void SheetsModel::openDelivery() { open(FirstRunSheet::Delivery{}, [] {}); }
void SheetsModel::openUploadDestination() { open(FirstRunSheet::Destination{std::nullopt}, [] {}); }
void SheetsModel::openAbout() { open(FirstRunSheet::About{}, [] {}); }
void SheetsModel::openTimeSlate() { open(FirstRunSheet::TimeSlate{}, [] {}); }
void SheetsModel::openMeasureClock() { open(FirstRunSheet::MeasureClock{}, [] {}); }

void SheetsModel::openLocalFolder() {
    models_.storage.openLocalFolder([this] {
        if (WindowControl* control = models_.window.control()) control->openSettings();
    });
}

// ---- what the clock and permission sheets call --------------------------------------

void SheetsModel::askCardPermissionAgain(const std::string& card, std::function<void(bool)> done) {
    // Linux keeps no per-application permission to reset: the card's
    // folder is simply listed again, as the access the permission governs,
    // where the card really is (its mount, or the folder opened as it).
    const bool known = models_.status.cardPermissionCard() == card && !models_.status.cardPermissionPath().empty();
    const std::string mount =
        known ? models_.status.cardPermissionPath() : (fs::path(VolumesRoot::path()) / card).string();
    // The whole card is checked as the offload will read it: its own
    // folder and every folder of its DCIM folders.
    permissionChecks_.run<std::optional<std::string>>(
        [mount](std::stop_token) { return CardDiscovery::unreadablePart(mount); },
        [this, card, mount, done = std::move(done)](std::optional<std::string> blocked) {
            const bool readable = !blocked;
            if (readable) {
                log(ClockText::prefix() + "Permission granted for " + card + " — starting the offload.", "ok");
                if (hooks_.retryVolume) hooks_.retryVolume(mount, card);
            } else if (const fs::path part = fs::path(*blocked).lexically_relative(mount);
                       !part.empty() && part != "." && !part.string().starts_with("..")) {
                log(ClockText::prefix() + "The system still blocks " + card + " — " + part.string() +
                        "/ cannot be read.",
                    "fail");
            } else {
                log(ClockText::prefix() + "The system still blocks " + card + ".", "fail");
            }
            if (done) done(readable);
        });
}

void SheetsModel::recordMeasuredClock(const std::string& device, int offsetSeconds, const std::string& file) {
    const std::string now = ClockCheck::isoNow(std::chrono::system_clock::now());
    models_.prefs.save([&](JSONObject& p) {
        JSONObject offsets = p.getObject("clock_offsets").value_or(JSONObject{});
        offsets.set(device, JSONObject{{"offset_s", offsetSeconds},
                                       {"measured_at", now},
                                       {"source", "slate"},
                                       {"file", file}});
        p.set("clock_offsets", std::move(offsets));
    });
    if (models_.prefs.load().getBool("registry_share").value_or(false)) {
        const RegistryDropQueue drops(models_.prefs.paths().support / "registry-drops", Clock::system());
        const std::vector<std::string> flags =
            offsetSeconds != 0 ? std::vector<std::string>{"clock_offset"} : std::vector<std::string>{};
        const JSONObject record = ClockCheck::offsetRecord(device, offsetSeconds, std::nullopt, flags, "slate",
                                                           models_.status.pilotID(), RegistryDropQueue::hostname(), now);
        if (const Result<std::filesystem::path> queued = drops.queueClock(record, RegistryDropQueue::hostname());
            !queued) {
            log("[" + now + "] The clock measurement of " + device +
                    " could not be queued for the fleet registry: " + queued.error().message + ".",
                "fail");
        }
    }
    log("[" + now + "] Clock measured with a slate: " + device + " is " + (offsetSeconds > 0 ? "+" : "") +
            std::to_string(offsetSeconds) + " s " + (offsetSeconds >= 0 ? "ahead" : "behind") + ".",
        "info");
}

}  // namespace ferrow
