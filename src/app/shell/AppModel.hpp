#pragma once
// The application's model: the state the windows show, and the rules that
// change it. Engine threads never touch it: every engine event, admission
// event and question reaches it through the main queue, and it runs only on
// the main thread (the one exception, offloadsBusy, has its own lock). No
// Qt here; the shell gives it the main queue and the window hooks.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/records/EngineEvent.hpp"
#include "engine/run/AppController.hpp"
#include "engine/run/RunOutcome.hpp"
#include "app/dialogs/FirstRunDialog.hpp"
#include "app/mainwindow/LaneState.hpp"
#include "app/shell/DialogRequest.hpp"
#include "app/shell/MainQueue.hpp"
#include "cards/DroneFamily.hpp"
#include "foundation/ProgressText.hpp"
#include "app/mainwindow/HUDStatus.hpp"
#include "app/mainwindow/Theme.hpp"
#include "postprocess/PanoramaQueue.hpp"

namespace ferrow {

class ActiveLanes;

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
        // The log tray was opened or closed (stored as "log_tray_open").
        std::function<void(bool open)> logTrayChanged;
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

    // ---- lanes ---------------------------------------------------------------
    // Where the spoken lane numbers come from (the process's table).
    ActiveLanes* laneNumbers;
    bool isDemo = false;
    ProgressStyle progressStyle = ProgressStyle::minimal;
    bool logTrayOpen = false;
    // The height of the main screen's visible frame; none without a screen.
    std::optional<double> screenHeight;
    // The ffmpeg that makes the reduced previews (empty: found at first use).
    std::string previewTool;

    // The first lane with this key, or -1.
    int laneIndex(const std::string& key) const;
    // A card's run started: a lane with its key starts afresh in its place;
    // otherwise finished lanes go, the oldest goes while four are shown,
    // and the new lane is appended.
    LaneState& startLane(const std::string& key, const std::string& name);
    // The lane is finished and loses its inventory; finished lanes are
    // pruned 12 s later.
    void markLaneFinished(const std::string& key);
    void removeLane(const std::string& key);
    void pruneFinishedLanes();
    // The lane the views show: the lead lane (the first unfinished, else the
    // first), or a new default lane when there are none.
    [[nodiscard]] LaneState currentLane() const;
    // Writes the current lane; with no lanes only a demo keeps the value (as
    // its one lane).
    void setLane(const LaneState& value);
    // The first unfinished lane that has an inventory.
    [[nodiscard]] std::optional<LaneState> inventoryLane() const;
    // -1 per finished lane, else its step (at least 1): when it changes, the
    // window is laid out again.
    std::vector<int> layoutSignature() const;
    // The height of the passes area: the single-lane form for one lane,
    // else every lane's block but no more than the screen leaves.
    [[nodiscard]] double passesHeight() const;
    struct LeadDrone {
        DroneFamily family;
        std::string name;
        bool operator==(const LeadDrone&) const = default;
    };
    [[nodiscard]] std::optional<LeadDrone> leadDrone() const;
    [[nodiscard]] std::vector<DroneFamily> otherDrones() const;
    [[nodiscard]] std::vector<HUD::DotColor> laneDotColors() const;
    [[nodiscard]] std::vector<bool> laneDotPulsing() const;
    // Number and name of an unfinished lane at that position.
    [[nodiscard]] std::optional<int> laneNumber(int index) const;
    [[nodiscard]] std::optional<std::string> laneName(int index) const;
    // Makes the reduced preview of every lane that has a picture and no
    // reduced copy, off the main thread; a result arrives through the main
    // queue and is kept only while its lane still shows the same picture.
    void shrinkPreviews();
    // "x.jpg" → "x-q.jpg": only the file's own suffix is replaced.
    static std::string quarterPath(const std::string& previewPath);
    static constexpr int quarterPixels = 180;
    static constexpr double quarterTimeoutSec = 8;

    // ---- what the main window reads beside the lanes ---------------------------
    bool showStatusPanel = false;
    // A tool panel (stabilizing, else panoramas) opened into the log tray,
    // and whether the tray shows the log instead.
    bool panelOpen = false;
    bool panelShowsLog = false;
    bool stabilizePanel = false;
    struct StagingOption {
        std::string label;
        std::optional<std::string> path;  // none: the internal default
        bool operator==(const StagingOption&) const = default;
    };
    std::vector<StagingOption> stagingOptions;
    std::string stagingSelection;
    std::optional<std::string> pilotNotice;
    bool acceleratedCaching = false;
    int pendingDeliveryCount = 0;
    struct PanoViewing {
        std::string setPath;
        std::string projection;
        bool operator==(const PanoViewing&) const = default;
    };
    std::optional<PanoViewing> panoViewing;
    struct PanoDot {
        std::string id;
        std::string phase;  // the set's name and state: the dot's help text
        ThemeColor hue;
        bool pulsing = false;
        bool operator==(const PanoDot&) const = default;
    };
    std::vector<PanoDot> panoDots;
    // The panorama queue's export states, in queue order.
    std::vector<PanoramaQueue::ExportState> panoExports;
    // The exports of the viewed set (by its folder's name) and projection.
    [[nodiscard]] std::vector<PanoramaQueue::ExportState> viewedExports() const;
    // The destination's label, or "your destination" when none is set.
    [[nodiscard]] std::string destinationName() const;
    // The current lane's noun ("card", "folder", …).
    [[nodiscard]] std::string sourceNoun() const { return currentLane().sourceNoun(); }
    // Opens or closes the log tray and lays the window out again.
    void setLogTray(bool open);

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
    [[nodiscard]] int leadIndex() const;
    void startCountdown(const std::shared_ptr<DialogRequest>& request);
    // The focused lane: none selects the lead lane, -1 the scratch lane; a
    // write with nothing selected is dropped.
    LaneState& lane();
    void clearWaitingStatus();
    std::string destinationLabel() const;

    MainQueue& queue_;
    const bool sandboxed_;
    Hooks hooks_;
    std::string status_ = "Watching for cards…";
    TimePoint statusSince_;
    std::optional<int> focus_;
    LaneState scratch_;
    LaneState dropped_;
    int hideGeneration_ = 0;
    std::function<void()> firstRunDone_;
    mutable std::mutex runContextLock_;
    std::string runPilotID_ = "unknown";
    mutable std::mutex busyLock_;
    int offloadsBusy_ = 0;
    // Reduced previews being made; joined when the model goes.
    struct Reducer {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::vector<Reducer> reducers_;
};

}  // namespace ferrow
