/*
 * Decides whether the sheet's folder and switch may be applied. opened() fills the state, save()
 * checks the folder and may ask for the typed phrase, and confirm() checks both phrase and folder.
 * Nothing is stored here: the caller acts on the returned Outcome.
 */
#include "app/views/dialogs/LocalCopyState.hpp"

#include "destinations/LocalCopy.hpp"

namespace ferrow {

LocalCopyState LocalCopyState::opened(bool firstRun, const LocalRepoSettings& stored, const std::string& offered,
                                      const std::function<bool(const std::string&)>& cloudSynced) {
    LocalCopyState state;
    state.firstRun = firstRun;
    // A stored folder is taken as it is, even if a cloud drive syncs it; folderChecks() catches
    // that on saving.
    if (stored.path) {
        state.path = *stored.path;
    } else if (!offered.empty() && !(cloudSynced && cloudSynced(offered))) {
        state.path = offered;
    }
    state.on = firstRun ? true : stored.enabled;
    return state;
}

bool LocalCopyState::folderChecks(const Checks& checks) {
    // Switching copies off needs no usable folder, so a bad path must not block it.
    if (!on) return true;
    if (path.empty()) {
        error = "Choose a folder on a drive with plenty of free space.";
        return false;
    }
    if (checks.cloudSynced && checks.cloudSynced(path)) {
        error =
            "That folder is synced by a cloud drive, which would upload your footage to the cloud. Choose a folder on a "
            "drive instead.";
        return false;
    }
    if (checks.probeWritable) {
        if (auto problem = checks.probeWritable(path)) {
            error = *problem;
            return false;
        }
    }
    return true;
}

LocalCopyState::Outcome LocalCopyState::save(const Checks& checks) {
    if (!folderChecks(checks)) return Outcome::stay;
    const LocalRepoSettings now = checks.settings ? checks.settings() : LocalRepoSettings{};
    if (!firstRun && now.enabled) {
        // Switching off counts as a change too. With copies on in "/a", saving "/a" applies at
        // once, while "/b" or off asks for the phrase.
        const bool sameFolder = on && now.path && *now.path == path;
        if (!sameFolder) {
            confirming = true;
            return Outcome::confirm;
        }
    }
    return Outcome::apply;
}

LocalCopyState::Outcome LocalCopyState::confirm(const Checks& checks) {
    if (!confirmEnabled()) return Outcome::stay;
    if (!folderChecks(checks)) return Outcome::stay;
    return Outcome::apply;
}

void LocalCopyState::cancelConfirmation() {
    confirming = false;
    // Without this the next confirmation would open with the phrase already typed.
    phrase.clear();
}

bool LocalCopyState::confirmEnabled() const { return LocalCopy::confirmPhraseOK(phrase); }

std::string LocalCopyState::placeholder() { return "Type " + std::string(LocalCopy::confirmPhrase) + " to continue"; }

}  // namespace ferrow
