#pragma once
// What the main window says of the runs beside the lanes: the status line
// and since when it says the same thing, the cards running, the
// snooze, the pilot ID and destination, the status panel's run-wide lines
// (role, duplicates, clock, the destination's reachability) and the notices
// under the controls. It owns that state: the views read it through the
// accessors below, and the app model changes it through the named actions
// as the admission controller's and the engine's events arrive. Main thread
// only, like the app model that owns it, except for reading the pilot ID.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/HUDStatus.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/base/MainQueue.hpp"
#include "app/base/MainWhileAlive.hpp"
#include "app/base/Changed.hpp"

namespace ferrow {

class HudProbe;
class PrefsModel;

class StatusModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    using TimePoint = MainQueue::TimePoint;

    // The status panel's clock line of the last card.
    struct ClockLine {
        std::string text;
        bool ok = false;
        bool operator==(const ClockLine&) const = default;
    };

    // `queue` gives the time a status line starts.
    explicit StatusModel(MainQueue& queue);
    StatusModel(const StatusModel&) = delete;
    StatusModel& operator=(const StatusModel&) = delete;

    // ---- the status line -------------------------------------------------------
    const std::string& text() const { return text_; }
    // When the line began to say what it says now.
    TimePoint since() const { return since_; }
    // A new line; one that differs only in its numbers (a countdown, a
    // percentage) keeps its start time.
    void setText(const std::string& text);
    // Clears a "Please stand by" line; any other line stays.
    void clearWaiting();

    // ---- runs ------------------------------------------------------------------
    const std::vector<std::string>& activeCards() const { return active_; }
    int activeRuns() const { return runs_; }
    void runStarted(const std::string& card);
    // One run fewer (never below none); the card leaves the running ones.
    void runFinished(const std::string& card);
    // The sample state: exactly these cards run.
    void showRuns(const std::vector<std::string>& cards);

    // ---- snooze ----------------------------------------------------------------
    bool snoozed() const { return snoozed_; }
    // Empty when not shown.
    const std::string& snoozeLabel() const { return snoozeLabel_; }
    // Ending the snooze clears its label.
    void setSnoozed(bool on);
    // The remaining time as the controller words it; none clears the label.
    void setSnoozeLabel(const std::optional<std::string>& text);

    // ---- who and where ---------------------------------------------------------
    // The pilot ID; the one member read from any thread (the runs read it
    // from theirs), so it has its own lock and is handed out as a copy.
    std::string pilotID() const;
    // The pilot ID once start-up has resolved it, waiting at most `limit`
    // for that (then the one shown, a dash when still unresolved). Never on
    // the main thread: the resolution arrives there.
    std::string pilotIDResolved(std::chrono::milliseconds limit) const;
    // The pilot ID shown before start-up has resolved it.
    static constexpr const char* unresolvedPilotID = "—";
    // The destination the last card's lane goes to ("—" before any).
    const std::string& destination() const { return destination_; }
    void setPilotID(const std::string& id);
    // A card was renamed: the status line and the active cards name it anew.
    void cardRenamed(const std::string& oldName, const std::string& newName);
    // The name a run's card goes by now: its new name once its run renamed
    // it, else the card as the run knows it. Kept until the card's next run.
    [[nodiscard]] std::string nameOf(const std::string& card) const;

    // ---- the status panel's run-wide lines ------------------------------------------
    // The last card's role as the panel names it ("FPV", "Pilot", …).
    const std::string& hudRole() const { return hudRole_; }
    const std::optional<std::string>& hudDuplicates() const { return hudDuplicates_; }
    // The clock line: the warnings of every card whose check found one
    // (each card keeps its own until it starts again; a good check of
    // another card hides none), else the last card's good check.
    [[nodiscard]] std::optional<ClockLine> hudClock() const;
    const std::optional<int>& clockErrorSeconds() const { return clockErrorSeconds_; }
    const std::string& clockSummary() const { return clockSummary_; }
    // The latest reachability probe of the destination (none before the first).
    const std::optional<HUD::NASProbe>& hudProbe() const { return hudProbe_; }

    // A card starts: the last card's duplicate line goes, and the card's own
    // clock line.
    void cardStarted(const std::string& card = {});
    // A card's role ("fpv", "pilot", "photographer", …) and the destination
    // its lane goes to.
    void identified(const std::string& role, const std::string& destination);
    void duplicatesFound(int count, std::uint64_t bytes, bool skipped);
    // A card's clock check.
    void clockChecked(const std::string& card, const ClockLine& line);
    void clockChecked(const ClockLine& line) { clockChecked({}, line); }
    // The largest clock error of the card's devices, and its sentence.
    void clockLevel(int errorSeconds, const std::string& summary);
    void probed(const std::optional<HUD::NASProbe>& result);
    // Points the probe at the configured destination (read from the
    // preferences at every probe), keeps each result through the main
    // queue, and starts the probe's thread. The caller owns the probe and
    // stops it before the model goes.
    void watchReachability(HudProbe& probe, const PrefsModel& prefs);

    // The card-health line of `card`, read from its record file by `read`
    // off the main thread: the line last read for the card; `read` runs
    // again, in the background, only when the card or its run's `stage`
    // (the record is written as the run proves the copy) differ from the
    // last read's. Meanwhile the card's earlier line shows ("checking…"
    // before its first); the line read raises the notice.
    [[nodiscard]] HUD::Line cardHealthLine(const std::string& card, int stage, std::function<HUD::Line()> read) const;
    // A card-health read is under way (for tests).
    [[nodiscard]] bool readingCardHealth() const { return healthReading_.has_value(); }

    // ---- the card-permission sheet -----------------------------------------------------
    // The last card that could not be read (empty before any): the file
    // manager opens its path from the card-permission sheet.
    const std::string& cardPermissionCard() const { return cardPermissionCard_; }
    // Where that card is: its mount, or the folder opened as the card.
    const std::string& cardPermissionPath() const { return cardPermissionPath_; }
    void cardPermissionAsked(const std::string& card, const std::string& path);

    // ---- notices -----------------------------------------------------------------------
    // The line under the controls (pilot ID, staging); none hides it.
    const std::optional<std::string>& pilotNotice() const { return pilotNotice_; }
    void setPilotNotice(const std::optional<std::string>& text);
    // The red line the lane sheet shows after a failed confirmation.
    const std::optional<std::string>& laneVerifyError() const { return laneVerifyError_; }
    void setLaneVerifyError(const std::optional<std::string>& text);

private:
    MainQueue& queue_;
    std::string text_ = "Watching for cards…";
    TimePoint since_;
    std::vector<std::string> active_;
    // Cards renamed by their runs: the card as its run knows it, and the
    // name it has now.
    std::vector<std::pair<std::string, std::string>> renamed_;
    int runs_ = 0;
    bool snoozed_ = false;
    std::string snoozeLabel_;
    mutable std::mutex pilotLock_;
    mutable std::condition_variable pilotSet_;
    std::string pilotID_ = unresolvedPilotID;
    std::string destination_ = "—";
    std::string hudRole_;
    std::optional<std::string> hudDuplicates_;
    // Each card's clock line, in the order of their checks.
    std::vector<std::pair<std::string, ClockLine>> hudClocks_;
    std::optional<int> clockErrorSeconds_;
    std::string clockSummary_;
    std::optional<HUD::NASProbe> hudProbe_;
    std::string cardPermissionCard_;
    std::string cardPermissionPath_;
    std::optional<std::string> pilotNotice_;
    std::optional<std::string> laneVerifyError_;
    Changed changed_;
    // Expires before the state above goes: the probe's results check it.
    MainWhileAlive alive_{queue_};
    // The card-health line as last read, and the read under way.
    struct HealthRead {
        std::string card;
        int stage = 0;
        bool operator==(const HealthRead&) const = default;
    };
    void readCardHealth(const HealthRead& which, std::function<HUD::Line()> read) const;
    mutable std::optional<HealthRead> healthRead_;
    mutable std::optional<HUD::Line> healthLine_;
    mutable std::optional<HealthRead> healthReading_;
    // What the panel asked for while another read was under way.
    mutable std::optional<std::pair<HealthRead, std::function<HUD::Line()>>> healthWanted_;
    // Last: stopped first; a read under way when the model goes is left to
    // end on its own (it holds only copies).
    mutable std::unique_ptr<BackgroundWork> healthWork_;
};

}  // namespace ferrow
