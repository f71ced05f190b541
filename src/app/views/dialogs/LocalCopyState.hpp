#pragma once
// The local copy sheet's choices and its save rules: where kept copies go
// and whether they are kept at all, with a typed phrase before switching
// them off or moving them while they are on.

#include <functional>
#include <optional>
#include <string>

#include "app/models/SheetActions.hpp"

namespace ferrow {

struct LocalCopyState {
    // What the rules ask of the model and the machine.
    struct Checks {
        std::function<LocalRepoSettings()> settings;
        std::function<bool(const std::string& folder)> cloudSynced;
        std::function<std::optional<std::string>(const std::string& folder)> probeWritable;
    };

    enum class Outcome { stay, confirm, apply };

    bool firstRun = false;
    bool on = true;
    std::string path;
    std::string error;
    bool confirming = false;
    std::string phrase;

    // A freshly shown sheet: the stored folder, else the offered one ("Ferrow"
    // in the user's videos folder) unless the cloud drive syncs it.
    static LocalCopyState opened(bool firstRun, const LocalRepoSettings& stored, const std::string& offered,
                                 const std::function<bool(const std::string&)>& cloudSynced);

    // "Save": a refusal (stay, error set), the typed confirmation first
    // (confirm) or go ahead (apply: save on and path, then close).
    Outcome save(const Checks& checks);
    // "Confirm": the phrase must be typed, and the folder checks run again
    // on the values shown now (they may have changed since "Save").
    Outcome confirm(const Checks& checks);
    void cancelConfirmation();

    [[nodiscard]] bool confirmEnabled() const;
    // "Type STOP SAVING to continue".
    [[nodiscard]] static std::string placeholder();
    // "Not now" in the first run, else "Cancel".
    [[nodiscard]] std::string leaveTitle() const { return firstRun ? "Not now" : "Cancel"; }
    // Where the keyboard goes as the sheet shows this state: the phrase
    // field while it is asked for, else "Save".
    enum class Keys { save, phrase };
    [[nodiscard]] Keys keysOn() const { return confirming ? Keys::phrase : Keys::save; }

private:
    // Steps 1 to 3 of "Save"; false with error set on a refusal.
    bool folderChecks(const Checks& checks);
};

}  // namespace ferrow
