#pragma once
// The app-level sheets: which one is up (at most one at a time), how many
// have been presented (a sheet presented again, even of the same kind,
// starts afresh), the completion to run when it closes, and what the sheets
// call of the rest of the application (SheetActions, connected once by the
// shell). It owns that state: the sheet host and the sheets read it through
// the accessors below and change it only through the named actions. The
// first-run chain (destination, local copy, fleet lanes), the completions
// its sheets call and the small actions that open one sheet are its too.
// Main thread only, like the app model that owns it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/FirstRunDialog.hpp"
#include "app/models/SheetActions.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/base/Changed.hpp"
#include "app/base/MainQueue.hpp"

namespace ferrow {

class PrefsModel;
class RegistrySharingModel;
class StatusModel;
class StorageModel;
class WindowModel;
struct FleetDevice;

class SheetsModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    // One-time keys: they carry the application's version (appVersion()),
    // so that a new version asks once more.
    static constexpr std::string_view destinationConfirmedKey = "destination_confirmed_" FERROW_VERSION;
    static constexpr std::string_view lanesVerifiedKey = "lanes_verified_" FERROW_VERSION;

    // What the model asks of its owner; every hook is optional.
    struct Hooks {
        // A line for the in-app log ("info", "ok" or "fail"), with its time.
        std::function<void(const std::string& text, const std::string& tag)> log;
        // A card the pilot allowed access to is offered to the admission again.
        // The card checked again: its mount (or folder) and its card name.
        std::function<void(const std::string& mount, const std::string& card)> retryVolume;
    };

    // The models the sheets' actions read and change; `prefs` is read at
    // every call (start-up chooses its file later).
    struct Models {
        PrefsModel& prefs;
        WindowModel& window;
        StatusModel& status;
        RegistrySharingModel& registry;
        StorageModel& storage;
    };

    SheetsModel(MainQueue& queue, Models models, Hooks hooks = {});
    SheetsModel(const SheetsModel&) = delete;
    SheetsModel& operator=(const SheetsModel&) = delete;

    // ---- what the views read --------------------------------------------------
    // The sheet up now; none when no sheet is up.
    const std::optional<FirstRunDialog>& shown() const { return shown_; }
    // Counts the sheets presented.
    std::uint64_t presented() const { return presented_; }
    // What the sheets call; a hook left empty does nothing.
    const SheetActions& actions() const { return actions_; }

    // ---- actions ----------------------------------------------------------------
    // The shell's operations for the sheets (start-up; a test gives what it drives).
    void connect(SheetActions actions) { actions_ = std::move(actions); }
    // Presents a sheet whose closing runs `then`: a sheet up before is
    // replaced and its completion dropped.
    void present(const FirstRunDialog& dialog, std::function<void()> then);
    // Puts a sheet up in place of the one up now, keeping the completion
    // left before; the same sheet again keeps its view.
    void show(const FirstRunDialog& dialog) {
        const auto notice = changed_.notice();
        shown_ = dialog;
    }
    // Takes the sheet down; the completion left for the caller to run
    // (which may present the next sheet).
    [[nodiscard]] std::function<void()> close();

    // ---- opening and closing, with the window -------------------------------------
    // Opens a sheet: brings the window forward, and keeps then to run when the
    // sheet is closed. A sheet shown before is replaced and its completion
    // dropped.
    void open(const FirstRunDialog& dialog, std::function<void()> then);
    // Closes the sheet, arms the auto-hide and runs the sheet's completion
    // (which may open the next sheet).
    void closeFirstRun();

    // ---- the first-run chain ---------------------------------------------------------
    void beginFirstRunChain();
    void offerLaneVerify(std::function<void()> then);
    // The end of the destination sheet: sets the flag key (when given) to
    // true in the preferences, then closes the sheet.
    void finishDestination(const std::optional<std::string>& flag);
    // False when an overlay write failed: the sheet stays open and the lanes
    // are not marked verified.
    bool finishLaneVerify(const std::vector<FleetDevice>& devices, const std::map<std::string, std::string>& changes,
                          bool manual);

    // ---- the sheets the menus and Settings open --------------------------------------
    void openDelivery();
    void openUploadDestination();
    void openAbout();
    void openTimeSlate();
    void openMeasureClock();
    // Shows the kept copies' folder, else the Settings window.
    void openLocalFolder();

    // ---- what the clock and permission sheets call --------------------------------------
    void recordMeasuredClock(const std::string& device, int offsetSeconds, const std::string& file);
    // Tests the card again after the pilot allowed access (on a worker: the
    // listing of a stalled card may hang); done gets whether it is readable,
    // on the main thread. A readable card is retried by the admission.
    void askCardPermissionAgain(const std::string& card, std::function<void(bool)> done);

private:
    void log(const std::string& text, const std::string& tag) const;

    Models models_;
    Hooks hooks_;
    std::optional<FirstRunDialog> shown_;
    std::uint64_t presented_ = 0;
    std::function<void()> done_;
    SheetActions actions_;
    Changed changed_;
    // Card-permission re-tests (last member, first stopped): a listing of a
    // stalled card is left to end on its own, its answer dropped.
    BackgroundWork permissionChecks_;
};

}  // namespace ferrow
