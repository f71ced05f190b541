// The destination's reachability for the status panel: a probe thread
// times a connection to the configured destination every few seconds and
// the model keeps the latest result.

#include "app/shell/AppModel.hpp"
#include "destinations/UploadConfig.hpp"
#include "platform/HudProbe.hpp"

namespace ferrow {

void AppModel::startReachabilityProbe(HudProbe& probe) {
    // Read afresh at every probe: a destination chosen since is probed next.
    probe.target = [store = prefs_.file()]() -> std::optional<HudProbe::Target> {
        if (!store) return std::nullopt;
        const auto target = UploadConfig::from(store->load()).probeTarget();
        if (!target) return std::nullopt;
        return HudProbe::Target{target->first, target->second};
    };
    probe.onResult = [this, post = mainWhileAlive()](const std::optional<HUD::NASProbe>& result) {
        post([this, result] { status_.probed(result); });
    };
    probe.start();
}

}  // namespace ferrow
