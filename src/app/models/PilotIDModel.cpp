/*
 * Settles which pilot ID this computer uses and gives it to the runs. The pin is read on the
 * calling thread, the identity and the traces of earlier offloads are looked up in the background,
 * and the continuation puts the answer into the status model, from which both reads for the runs
 * take it. An ID found without a pin is stored as the pin, so the next start begins from it.
 */
#include "app/models/PilotIDModel.hpp"

#include <filesystem>

#include "app/models/PrefsModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow {

PilotIDModel::PilotIDModel(MainQueue& queue, StatusModel& status, PrefsModel& prefs, Background background)
    : queue_(queue), status_(status), prefs_(prefs), background_(std::move(background)) {}

void PilotIDModel::resolve(const std::optional<std::string>& pinned) {
    status_.setPilotID(pinned && !pinned->empty() ? *pinned : "unknown");
}

void PilotIDModel::resolve(const PilotID::Environment& env, const std::function<std::optional<PilotNode>()>& nodes) {
    const std::optional<std::string> pin = prefs_.load().getString("pilot_id_pin");
    struct Found {
        std::optional<PilotIdentity> identity;
        bool offloaded = false;
    };
    if (!work_)
        work_ = background_ ? std::make_unique<BackgroundWork>(queue_, background_)
                            : std::make_unique<BackgroundWork>(queue_, "pilot-id");
    // The job captures copies and not `this`, so the model itself is touched only by the
    // continuation.
    work_->run<Found>(
        [pin, env, nodes, support = prefs_.paths().support](std::stop_token) {
            Found found{PilotID::resolve(pin, env, nodes)};
            // A machine that already offloaded under the older rule keeps its
            // ID, so its ledgers and records stay its own.
            std::error_code ec;
            // With the error code, a folder that cannot be examined counts as never offloaded
            // instead of throwing out of the job.
            found.offloaded = !support.empty() && std::filesystem::exists(support / "transfer-ledger.json", ec);
            return found;
        },
        [this, pin](Found found) { resolved(pin, found.identity, found.offloaded); });
}

void PilotIDModel::resolved(const std::optional<std::string>& pin, const std::optional<PilotIdentity>& identity,
                            bool offloadedBefore) {
    if (!identity) {
        status_.setPilotID("unknown");
        status_.setPilotNotice("No network interface found — PILOT_ID unavailable.");
        return;
    }
    std::string id = identity->id;
    // A pin leaves the preferences as they are. The older ID is weighed only without one, and
    // whichever ID wins is pinned, so the choice is not made again at the next start.
    if (!pin) {
        if (identity->differsFromLegacy() && offloadedBefore) {
            id = *identity->legacyID;
            status_.setPilotNotice("PILOT_ID kept as " + id +
                                   " (this computer already offloaded with it); en0-first rule would give " + identity->id +
                                   ".");
        }
        prefs_.save([&id](JSONObject& p) { p.set("pilot_id_pin", id); });
    }
    status_.setPilotID(id);
}

std::string PilotIDModel::awaitForRuns(std::chrono::milliseconds limit) const {
    const std::string id = status_.pilotIDResolved(limit);
    return id == StatusModel::unresolvedPilotID ? "unknown" : id;
}

std::string PilotIDModel::forRuns() const {
    const std::string id = status_.pilotID();
    // Before start-up has resolved it the status panel shows a dash; a run
    // records "unknown".
    return id == StatusModel::unresolvedPilotID ? "unknown" : id;
}

}  // namespace ferrow
