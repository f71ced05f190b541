/*
 * Holds at most one update action until the model's gate opens. With the gate shut, a request
 * stores its action in postponed_ and announces it; releaseIfIdle() later runs it once. postponed_
 * has no lock, so the calls belong on one thread.
 */
#include "app/owner/UpdateManager.hpp"

#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "foundation/ClockText.hpp"

namespace ferrow {

UpdateManager::UpdateManager(AppModel& model, bool available, Notify notify)
    : model_(model), available_(available), notify_(std::move(notify)) {}

bool UpdateManager::postponeRelaunch(const std::string& version, Action resume) {
    // False hands the relaunch back to the caller; resume is neither kept nor called.
    if (model_.updateGateOpen()) return false;
    // A later request replaces the action held, so only the newest one runs.
    postponed_ = std::move(resume);
    announce(version);
    return true;
}

bool UpdateManager::installOnQuit(const std::string& version, Action install) {
    // Unlike postponeRelaunch(), an open gate runs the action here, before true is returned.
    if (model_.updateGateOpen()) {
        model_.log().add(ClockText::prefix() + "Installing Ferrow " + version + " and restarting.", "info");
        if (install) install();
        return true;
    }
    postponed_ = std::move(install);
    announce(version);
    return true;
}

void UpdateManager::found(const std::string& version) {
    model_.log().add(ClockText::prefix() + "Update available: Ferrow " + version + ".", "info");
}

void UpdateManager::checkFailed(const std::string& error) {
    model_.log().add(ClockText::prefix() + "Update check: " + error, "info");
}

void UpdateManager::announce(const std::string& version) {
    model_.log().add(ClockText::prefix() + "Update " + version +
                      " is downloaded — waiting for the current offload to finish; Ferrow will then install it and "
                      "restart by itself.",
                  "info");
    if (notify_ && !model_.sandboxed()) {
        notify_("Update ready — waiting on the offload",
                "Ferrow " + version + " will install and restart by itself when the current offload has finished.");
    }
}

void UpdateManager::releaseIfIdle() {
    if (!postponed_ || !model_.updateGateOpen()) return;
    // Taken out and cleared before the call: a moved-from std::function has no specified state,
    // and holding() must already be false if the action calls back into this class.
    Action action = std::move(postponed_);
    postponed_ = nullptr;
    model_.log().add(ClockText::prefix() + "All cards are finished — installing the downloaded update and restarting Ferrow.",
                  "info");
    action();
}

}  // namespace ferrow
