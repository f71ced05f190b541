/*
 * Fills the engine settings with callbacks that route a run's results onward. connect hands the
 * panorama and stabilising queues their work on the calling thread, while whatever touches a model
 * or a sheet is posted to the main queue first. A camera-settings report is stored in
 * lastAvataReport_ and then ends in a sheet or a log line. openAvataSettings later shows that
 * stored report again.
 */
#include "app/models/HandOffsModel.hpp"

#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "engine/records/EngineSettings.hpp"
#include "foundation/ClockText.hpp"
#include "postprocess/Gyroflow.hpp"
#include "postprocess/OutsideApp.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

HandOffsModel::HandOffsModel(MainQueue& queue, Models models, Hooks hooks)
    : models_(models), hooks_(std::move(hooks)), alive_(queue) {}

void HandOffsModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(text, tag);
}

void HandOffsModel::connect(EngineSettings& settings) {
    auto post = alive_.poster();
    // The queues, not the model, are held: a run that ends after the model
    // still hands its work over.
    settings.panoramasReady = PanoramaQueue::handOff(models_.panorama.sharedQueue());
    // The queue and the preferences file are captured by value, so this body uses neither the
    // model nor its members. `this` is touched just inside the posted work.
    settings.gyroflowReady = [this, post, queue = models_.stabilize.sharedQueue(),
                              store = models_.prefs.file()](const std::vector<std::string>& clips) {
        // Read afresh: the pilot may have switched it since the card started.
        const JSONObject prefs = store ? store->load() : JSONObject{};
        // A missing file or key counts as on.
        if (!prefs.getBool("gyroflow_auto").value_or(true)) return;
        if (!Gyroflow::locate(std::nullopt, OutsideApp::searchPath())) return;
        const GyroflowQueue::Enqueued result =
            queue->enqueue(GyroflowQueue::autoClips(clips), StabilizeModel::styles(prefs), Gyroflow::Codec::hevc);
        // autoClips may pick nothing from the run's clips; the panel then stays closed.
        if (result.queued >= 1) post([this] { models_.stabilize.openPanel(); });
    };
    settings.studioReady = [this, post](const std::vector<std::string>& files) {
        post([this, files] { models_.stabilize.studioReady(files); });
    };
    settings.avataSettingsReady = [this, post](const AvataSettings::Report& report) {
        post([this, report] { avataSettingsArrived(report); });
    };
}

void HandOffsModel::avataSettingsArrived(const AvataSettings::Report& report) {
    // Stored before the branches below, so the report can be opened later even when no sheet
    // appears now.
    lastAvataReport_ = report;
    // Quiet alone is not enough: one clip that is not ready still brings up the sheet or the
    // second log line.
    if (models_.prefs.load().getBool("avata_settings_quiet").value_or(false) && report.allReady()) {
        log("[" + ClockText::now() + "] Avata 2 camera settings: every clip is Gyroflow-ready.", "ok");
        return;
    }
    if (!models_.sheets.shown()) {
        models_.sheets.open(FirstRunDialog{FirstRunSheet::AvataSettings{}}, [] {});
        return;
    }
    log("[" + ClockText::now() + "] Avata 2 camera settings are ready to view: Settings ▸ Gyroflow ▸ Camera settings.",
           "info");
}

void HandOffsModel::openAvataSettings() {
    if (lastAvataReport_) models_.sheets.open(FirstRunDialog{FirstRunSheet::AvataSettings{}}, [] {});
}

}  // namespace ferrow
