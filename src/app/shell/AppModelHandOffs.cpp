// What a finished run hands back to the application: panorama sets and
// clips for the post-processing queues, 360° files for the 360 studio, and
// the camera-settings report of the card.

#include "app/shell/AppModel.hpp"
#include "foundation/ClockText.hpp"
#include "postprocess/Gyroflow.hpp"
#include "postprocess/OutsideApp.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

void AppModel::connectHandOffs(EngineSettings& settings) {
    auto post = mainWhileAlive();
    // The queues, not the model, are held: a run that ends after the model
    // still hands its work over.
    settings.panoramasReady = PanoramaQueue::handOff(panorama_.sharedQueue());
    settings.gyroflowReady = [this, post, queue = stabilize_.sharedQueue(),
                              store = prefs_.file()](const std::vector<std::string>& clips) {
        // Read afresh: the pilot may have switched it since the card started.
        const JSONObject prefs = store ? store->load() : JSONObject{};
        if (!prefs.getBool("gyroflow_auto").value_or(true)) return;
        if (!Gyroflow::locate(std::nullopt, OutsideApp::searchPath())) return;
        const GyroflowQueue::Enqueued result =
            queue->enqueue(GyroflowQueue::autoClips(clips), StabilizeModel::styles(prefs), Gyroflow::Codec::hevc);
        if (result.queued >= 1) post([this] { stabilize_.openPanel(); });
    };
    settings.studioReady = [this, post](const std::vector<std::string>& files) {
        post([this, files] { stabilize_.studioReady(files); });
    };
    settings.avataSettingsReady = [this, post](const AvataSettings::Report& report) {
        post([this, report] { avataSettingsArrived(report); });
    };
}

void AppModel::avataSettingsArrived(const AvataSettings::Report& report) {
    lastAvataReport_ = report;
    if (prefs_.load().getBool("avata_settings_quiet").value_or(false) && report.allReady()) {
        addLog("[" + ClockText::now() + "] Avata 2 camera settings: every clip is Gyroflow-ready.", "ok");
        return;
    }
    if (!sheets_.shown()) {
        present(FirstRunDialog{FirstRunSheet::AvataSettings{}}, [] {});
        return;
    }
    addLog("[" + ClockText::now() + "] Avata 2 camera settings are ready to view: Settings ▸ Gyroflow ▸ Camera settings.",
           "info");
}

void AppModel::openAvataSettings() {
    if (lastAvataReport_) present(FirstRunDialog{FirstRunSheet::AvataSettings{}}, [] {});
}

}  // namespace ferrow
