#pragma once
// The card lanes the main window shows, the grace countdown before a run and
// the run's open questions. It owns them: the views read them, the app model
// changes them through the actions below, and the engine's events of one
// card change that card's lane (apply). Main thread only, like the app model
// that owns it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/models/HUDStatus.hpp"
#include "app/models/LaneState.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/base/DialogRequest.hpp"
#include "app/base/MainQueue.hpp"
#include "cards/DroneFamily.hpp"
#include "engine/records/EngineEvent.hpp"
#include "app/base/Changed.hpp"

namespace ferrow {

class ActiveLanes;

class LanesModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    using TimePoint = MainQueue::TimePoint;

    static constexpr double pruneDelaySec = 12;
    static constexpr int quarterPixels = 180;
    static constexpr double quarterTimeoutSec = 8;

    // What an engine event asks of the status line beside its lane.
    struct StatusChange {
        struct None {
            bool operator==(const None&) const = default;
        };
        // A "Please stand by" line goes: the run moved on.
        struct ClearWaiting {
            bool operator==(const ClearWaiting&) const = default;
        };
        struct Replace {
            std::string text;
            bool operator==(const Replace&) const = default;
        };
        // "Card detected" becomes "<kind> detected".
        struct NameSource {
            std::string kind;
            bool operator==(const NameSource&) const = default;
        };
        // The card was renamed: the status line names it by its new name.
        struct RenameCard {
            std::string oldName;
            std::string newName;
            bool operator==(const RenameCard&) const = default;
        };
        using Variant = std::variant<None, ClearWaiting, Replace, NameSource, RenameCard>;
    };

    struct Hooks {
        // The lanes' layout signature changed outside an event (a prune).
        std::function<void()> layoutChanged{};
        // The upload destination's label, read at the call.
        std::function<std::string()> destinationLabel{};
        // The kind of source a card name stands for when a folder was
        // opened under it ("Folder", "Cloud Drive"); none for a card.
        std::function<std::optional<std::string>(const std::string& card)> folderKind{};
    };

    LanesModel(MainQueue& queue, Hooks hooks);
    LanesModel(const LanesModel&) = delete;
    LanesModel& operator=(const LanesModel&) = delete;

    // ---- what the views read ------------------------------------------------
    const std::vector<LaneState>& all() const { return lanes_; }
    std::size_t size() const { return lanes_.size(); }
    bool empty() const { return lanes_.empty(); }
    // The first lane with this key, or -1.
    [[nodiscard]] int indexOf(const std::string& key) const;
    // The lane the views show: the lead lane (the first unfinished, else the
    // first), or a new default lane when there are none.
    [[nodiscard]] LaneState current() const;
    // The destination's label, or "your destination" when none is set.
    [[nodiscard]] std::string destinationName() const;
    // The first unfinished lane that has an inventory.
    [[nodiscard]] std::optional<LaneState> inventoryLane() const;
    // -1 per finished lane, else its step (at least 1): when it changes, the
    // window is laid out again.
    [[nodiscard]] std::vector<int> layoutSignature() const;
    struct LeadDrone {
        DroneFamily family;
        std::string name;
        bool operator==(const LeadDrone&) const = default;
    };
    [[nodiscard]] std::optional<LeadDrone> leadDrone() const;
    [[nodiscard]] std::vector<DroneFamily> otherDrones() const;
    [[nodiscard]] std::vector<HUD::DotColor> dotColors() const;
    [[nodiscard]] std::vector<bool> dotPulsing() const;
    // Number and name of an unfinished lane at that position.
    [[nodiscard]] std::optional<int> number(int index) const;
    [[nodiscard]] std::optional<std::string> name(int index) const;
    // The panorama sets still on the cards of unfinished lanes.
    [[nodiscard]] int panoSetsOnCards() const;

    // ---- engine events --------------------------------------------------------
    // One event of the card's run: a card start opens its lane; every other
    // event changes the lane with the card's key (none: the change is
    // dropped). Events that are not about a lane change nothing here.
    [[nodiscard]] StatusChange::Variant apply(const EngineEvent& event, const std::string& card);

    // ---- lane actions ---------------------------------------------------------
    // A card's run started: a lane with its key starts afresh in its place;
    // otherwise finished lanes go, the oldest goes while four are shown,
    // and the new lane is appended.
    void start(const std::string& key, const std::string& name);
    // The lane is finished and loses its inventory; finished lanes are
    // pruned 12 s later.
    void finish(const std::string& key);
    void remove(const std::string& key);
    void pruneFinished();
    // A cloud download that failed leaves no progress line on its lane.
    void clearCloudLine(const std::string& key);
    // Writes the lead lane; false when there is none.
    bool setCurrent(const LaneState& value);
    // Replaces every lane (the demo's sample lanes).
    void replaceAll(std::vector<LaneState> lanes);
    // Changes the lane at that position (the demo, the galleries and tests
    // that set a lane up); a position out of range changes nothing.
    void amend(std::size_t index, const std::function<void(LaneState&)>& change);
    // The same for the lane with that key; no such lane changes nothing.
    void amendLane(const std::string& key, const std::function<void(LaneState&)>& change);
    // Previews switched off: no lane keeps its picture.
    void dropPreviews();
    // Where the spoken lane numbers come from (the process's table by default).
    void useNumbers(ActiveLanes* numbers) { numbers_ = numbers; }

    // Makes the reduced preview of every lane that has a picture and no
    // reduced copy, off the main thread; a result arrives through the main
    // queue and is kept only while its lane still shows the same picture.
    void shrinkPreviews();
    // "x.jpg" → "x-q.jpg": only the file's own suffix is replaced.
    static std::string quarterPath(const std::string& previewPath);
    // The ffmpeg that makes the reduced previews (empty: found at first use).
    void usePreviewTool(std::string tool) { previewTool_ = std::move(tool); }

    // ---- grace countdown ------------------------------------------------------
    // Each card waiting out its grace has a countdown of its own; the one
    // shown is the one that ends first.
    using GraceId = std::uint64_t;
    std::optional<TimePoint> graceDeadline() const;
    // The length of the countdown shown (of the last one, when none is).
    double graceTotal() const;
    GraceId startGrace(double seconds);
    // A deadline already running, in place of any (a view or test that
    // shows one part-way).
    GraceId setGrace(TimePoint deadline, double total);
    void endGrace(GraceId id);
    void endGrace() {
        const auto notice = changed_.notice();
        graces_.clear();
    }

    // ---- questions ------------------------------------------------------------
    // The questions of the runs, in the order they are shown (the first is
    // the one on screen).
    const std::vector<std::shared_ptr<DialogRequest>>& questions() const { return questions_; }
    // Queues a question; the first one shown starts its countdown.
    void ask(const std::shared_ptr<DialogRequest>& request);
    // The question went; the next one shown starts its countdown.
    void dismiss(const std::shared_ptr<DialogRequest>& request);
    // Until the dialogs exist, the countdown of a shown question ends it
    // with no answer, as the dialog's own countdown does.
    bool answerOnCountdown() const { return answerOnCountdown_; }
    void setAnswerOnCountdown(bool on) { answerOnCountdown_ = on; }
    // A sandboxed run may shorten that countdown for every question
    // (FERROW_QUESTION_SECONDS), so that an end-to-end run need not wait
    // minutes for a question nobody answers.
    const std::optional<double>& countdownSeconds() const { return countdownSeconds_; }
    void setCountdownSeconds(std::optional<double> seconds) {
        const auto notice = changed_.notice();
        countdownSeconds_ = seconds;
    }
    // "Lane 2, CARD, needs your attention." for a question of a shown lane
    // while several lanes are shown; none otherwise.
    [[nodiscard]] std::optional<std::pair<std::string, std::string>> attention(const DialogRequest& request) const;

    // "under 2 min left", "about 3 min left", "about 1 h 2 min left".
    static std::string remainingTimeText(int seconds);

private:
    [[nodiscard]] int leadIndex() const;
    // The lane an event of that card changes; a dropped scratch lane when
    // the card has none.
    LaneState& laneOf(const std::string& card);
    void startCountdown(const std::shared_ptr<DialogRequest>& request);

    MainQueue& queue_;
    Hooks hooks_;
    ActiveLanes* numbers_;
    std::vector<LaneState> lanes_;
    LaneState dropped_;
    struct Grace {
        GraceId id;
        TimePoint deadline;
        double total;
    };
    std::vector<Grace> graces_;
    GraceId lastGrace_ = 0;
    double graceTotal_ = 0;  // of the last countdown started
    std::vector<std::shared_ptr<DialogRequest>> questions_;
    bool answerOnCountdown_ = true;
    std::optional<double> countdownSeconds_;
    std::string previewTool_;
    Changed changed_;
    // Makes the reduced previews, one after another; stopped and waited for
    // (last member, first destroyed) when the lanes go.
    BackgroundWork reducer_;
};

}  // namespace ferrow
