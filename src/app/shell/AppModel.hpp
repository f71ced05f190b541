#pragma once
// The application's model: the state the windows show, and the rules that
// change it. Engine threads never touch it: every engine event, admission
// event and question reaches it through the main queue, and it runs only on
// the main thread (the one exception, offloadsBusy, has its own lock). No
// Qt here; the shell gives it the main queue and the window hooks.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/records/EngineEvent.hpp"
#include "engine/run/AppController.hpp"
#include "engine/run/RunOutcome.hpp"
#include "app/dialogs/FirstRunDialog.hpp"
#include "app/mainwindow/LaneState.hpp"
#include "app/shell/DialogRequest.hpp"
#include "app/shell/MainQueue.hpp"
#include "platform/AppPaths.hpp"

namespace ferrow {

class RegistryDB;

// One entry of the cache-drive picker: what the pilot reads, and the folder
// (none: the internal default; "__choose__" and "__inuse__" are markers).
struct StagingOption {
    std::string label;
    std::optional<std::string> path;
    bool operator==(const StagingOption&) const = default;
};

class AppModel {
public:
    using TimePoint = MainQueue::TimePoint;

    struct LogLine {
        std::string text;
        std::string tag;  // "info", "ok", "fail" or ""
        bool operator==(const LogLine&) const = default;
    };

    // What the model asks of the rest of the application. Every hook is
    // optional; all are called on the main thread.
    struct Hooks {
        std::function<void()> showWindow;
        std::function<void()> hideWindow;
        std::function<void()> applyLayout;
        // Spoken announcements (never in a sandboxed run).
        std::function<void(const std::string& text, bool urgent, const std::string& key)> speak;
        std::function<void()> refreshStagingMenu;
        // A postponed update may go ahead once nothing runs.
        std::function<void()> releaseIfIdle;
        std::function<bool(const std::string& card)> isFolderCard;
        // The upload destination's label, read from the preferences at the call.
        std::function<std::string()> destinationLabel;
        // Every line added to the in-app log.
        std::function<void(const LogLine&)> logged;
        // The card-permission sheet for a card.
        std::function<void(const std::string& card)> cardPermission;
        // The storage-folder chooser, and a new storage area (none: the
        // internal default), for the cache-drive picker.
        std::function<void()> chooseStorageFolder;
        std::function<void(const std::optional<std::string>& folder)> setStorageArea;
    };

    static constexpr double hideDelaySec = 10;
    static constexpr double pruneDelaySec = 12;
    static constexpr double updateReleaseDelaySec = 2;
    static constexpr double snoozeTickSec = 1;
    static constexpr double firstRunDelaySec = 1.5;
    static constexpr double injectDelaySec = 2;
    static constexpr double largeCardTimeoutSec = 60;

    AppModel(MainQueue& queue, bool sandboxed, Hooks hooks = {});

    MainQueue& queue() { return queue_; }
    bool sandboxed() const { return sandboxed_; }

    // Set once by start-up, before any controller event can arrive.
    std::shared_ptr<AppController> controller;

    // ---- state the windows show -------------------------------------------
    std::vector<LaneState> lanes;
    std::vector<std::string> queuedCards;
    std::vector<std::string> activeCards;
    int activeRuns = 0;
    bool snoozed = false;
    std::string snoozeLabel;
    std::vector<std::shared_ptr<DialogRequest>> runDialogs;
    std::optional<TimePoint> graceDeadline;
    double graceTotal = 0;
    std::vector<LogLine> log;
    bool windowPinned = false;
    bool windowVisible = false;
    std::string pilotID = "—";
    std::string destination = "—";
    std::string hudRole;
    std::optional<std::string> hudDuplicates;
    struct ClockLine {
        std::string text;
        bool ok = false;
        bool operator==(const ClockLine&) const = default;
    };
    std::optional<ClockLine> hudClock;
    std::optional<int> clockErrorSeconds;
    std::string clockSummary;
    std::optional<std::string> stagingOverride;
    bool stagingCacheValid = false;  // the cached Cache row of the status panel
    bool cardPermissionShown = false;
    std::string cardPermissionCard;

    const std::string& status() const { return status_; }
    TimePoint statusSince() const { return statusSince_; }
    void setStatus(const std::string& text);

    // Read from any thread: how many offloads are running.
    int offloadsBusy() const;

    // The pilot ID: the pinned one, else "unknown" until this machine's
    // identity can be resolved. Runs read it from their own threads.
    void resolvePilotID(const std::optional<std::string>& pinned);
    std::string pilotIDForRuns() const;

    // ---- events ------------------------------------------------------------
    void handle(const AppController::Event& event);
    void handle(const EngineEvent& event, const std::string& card);

    // ---- log, window ---------------------------------------------------------
    void addLog(const std::string& text, const std::string& tag);
    void showWindow();
    void hideWindow();
    // Hides the main window 10 s from now, unless pinned or shown again since.
    void scheduleHide();

    // ---- lanes -------------------------------------------------------------
    int laneIndex(const std::string& key) const;
    LaneState& startLane(const std::string& key, const std::string& name);
    void markLaneFinished(const std::string& key);
    void removeLane(const std::string& key);
    // The shape the main window is laid out for: each lane's step.
    std::vector<int> layoutSignature() const;

    // ---- questions -----------------------------------------------------------
    void present(const std::shared_ptr<DialogRequest>& request);
    void dismiss(const std::shared_ptr<DialogRequest>& request);
    void graceStarted(double seconds);
    // The application is ending: a question is answered with its default at once.
    bool closing = false;
    // Until the dialogs exist, the countdown of a shown question ends it
    // with no answer, as the dialog's own countdown does.
    bool answerOnCountdown = true;
    // A sandboxed run may shorten that countdown for every question
    // (FERROW_QUESTION_SECONDS), so that an end-to-end run need not wait
    // minutes for a question nobody answers.
    std::optional<double> countdownSeconds;

    // ---- cache drive ------------------------------------------------------------
    std::vector<StagingOption> stagingOptions;
    std::string stagingSelection;  // the label of the entry in use
    // The entry with this label: "__choose__" opens the storage-folder
    // chooser, "__inuse__" only records the selection, any other entry
    // becomes the selection and its folder the storage area. An unknown
    // label changes nothing.
    void chooseStaging(const std::string& label);

    // ---- where the dialogs find the support folder and the fleet registry --------
    AppPaths paths;
    std::shared_ptr<RegistryDB> registryDB;  // none: the registry files alone

    // ---- app-level sheets ------------------------------------------------------
    // The sheet shown now, none when empty; at most one at a time.
    std::optional<FirstRunDialog> firstRunDialog;
    // Opens a sheet: brings the window forward, and keeps then to run when the
    // sheet is closed. A sheet shown before is replaced and its completion
    // dropped.
    void present(const FirstRunDialog& dialog, std::function<void()> then);
    // Closes the sheet, arms the auto-hide and runs the sheet's completion
    // (which may open the next sheet).
    void closeFirstRun();

    // No run, no card waiting and no open question.
    bool updateGateOpen() const;

    void snoozeTick();

    // "under 2 min left", "about 3 min left", "about 1 h 2 min left".
    static std::string remainingTimeText(int seconds);

private:
    void finished(const std::string& card, const RunOutcome& outcome);
    void applyLayoutIfChanged(const std::vector<int>& before);
    void pruneFinishedLanes();
    void startCountdown(const std::shared_ptr<DialogRequest>& request);
    LaneState& lane();  // the focused lane, or the scratch lane
    void clearWaitingStatus();
    std::string destinationLabel() const;

    MainQueue& queue_;
    const bool sandboxed_;
    Hooks hooks_;
    std::string status_ = "Watching for cards…";
    TimePoint statusSince_;
    int focus_ = -1;
    LaneState scratch_;
    int hideGeneration_ = 0;
    std::function<void()> firstRunDone_;
    mutable std::mutex runContextLock_;
    std::string runPilotID_ = "unknown";
    mutable std::mutex busyLock_;
    int offloadsBusy_ = 0;
};

}  // namespace ferrow
