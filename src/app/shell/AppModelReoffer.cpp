// Questions offered again (goggles units, drone links, skipped serials) and
// clock offsets measured with the time slate.

#include "app/shell/AppModel.hpp"
#include "cards/DeviceStore.hpp"
#include "cards/SlowLinkStore.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/Clock.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow {

// The callback is optional and gets the same answer the log line tells, after that line is written
// and, for a readable card, after the retry was requested.
void AppModel::askCardPermissionAgain(const std::string& card, std::function<void(bool)> done) {
    // Linux keeps no per-application permission to reset: the card's
    // folder is simply listed again, as the access the permission governs.
    const std::string mount = (fs::path(VolumesRoot::path()) / card).string();
    // The first function takes only the path and returns a bool; everything that touches the model
    // is left to the second, which receives that bool.
    permissionChecks_.run<bool>(
        [mount](std::stop_token) {
            std::error_code ec;
            // Building the iterator is what opens the folder, and the error code reports a refusal
            // without throwing. An empty card opens too, so it counts as readable.
            fs::directory_iterator listing(mount, ec);
            return !ec;
        },
        [this, card, mount, done = std::move(done)](bool readable) {
            if (readable) {
                addLog(ClockText::prefix() + "Permission granted for " + card + " — starting the offload.", "ok");
                if (controller_) controller_->retryVolume(mount);
            } else {
                addLog(ClockText::prefix() + "The system still blocks " + card + ".", "fail");
            }
            if (done) done(readable);
        });
}

// The time is taken once, so the stored offset, the queued record and the log lines all carry the
// same moment.
void AppModel::recordMeasuredClock(const std::string& device, int offsetSeconds, const std::string& file) {
    const std::string now = ClockCheck::isoNow(std::chrono::system_clock::now());
    savePrefs([&](JSONObject& p) {
        // The whole object is read, changed and put back inside one mutation, which keeps the
        // entries of other devices; an earlier measurement of the same device is replaced.
        JSONObject offsets = p.getObject("clock_offsets").value_or(JSONObject{});
        offsets.set(device, JSONObject{{"offset_s", offsetSeconds},
                                       {"measured_at", now},
                                       {"source", "slate"},
                                       {"file", file}});
        p.set("clock_offsets", std::move(offsets));
    });
    if (prefs_.load().getBool("registry_share").value_or(false)) {
        const RegistryDropQueue drops(paths_.support / "registry-drops", Clock::system());
        // A measured zero is still recorded, but without a flag: 0 gives an empty list, while 5 or
        // -5 gives "clock_offset".
        const std::vector<std::string> flags =
            offsetSeconds != 0 ? std::vector<std::string>{"clock_offset"} : std::vector<std::string>{};
        const JSONObject record = ClockCheck::offsetRecord(device, offsetSeconds, std::nullopt, flags, "slate",
                                                           status_.pilotID(), RegistryDropQueue::hostname(), now);
        // A record that cannot be queued is only logged; the offset saved in the preferences above
        // stays.
        if (const Result<std::filesystem::path> queued = drops.queueClock(record, RegistryDropQueue::hostname());
            !queued) {
            addLog("[" + now + "] The clock measurement of " + device +
                       " could not be queued for the fleet registry: " + queued.error().message + ".",
                   "fail");
        }
    }
    // A negative number brings its own sign, so only the plus is added: 90 reads "+90 s ahead",
    // -90 reads "-90 s behind" and 0 reads "0 s ahead".
    addLog("[" + now + "] Clock measured with a slate: " + device + " is " + (offsetSeconds > 0 ? "+" : "") +
               std::to_string(offsetSeconds) + " s " + (offsetSeconds >= 0 ? "ahead" : "behind") + ".",
           "info");
}

}  // namespace ferrow
