#pragma once
// Stabilising: the stabilising queue, what the windows show of it (its
// one-line status, the notice of the last clips the pilot picked, the 360°
// files waiting for the 360 studio) and the pilot's stabilising switches.
// It owns that state: the views read it, and change it only through the
// actions below. Main thread only; the queue and the background work reach
// it only through the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/PrefsModel.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/base/MainQueue.hpp"
#include "app/base/MainWhileAlive.hpp"
#include "postprocess/Gyroflow.hpp"
#include "postprocess/GyroflowQueue.hpp"
#include "app/base/Changed.hpp"
#include "app/models/ProgramSearch.hpp"

namespace ferrow {

class StabilizeModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    // What the model asks of its owner; all are called on the main thread
    // unless said otherwise, and every one is optional.
    struct Hooks {
        // A line for the in-app log, with its tag ("info", "ok", "fail").
        std::function<void(const std::string& text, const std::string& tag)> log;
        // Where the model's background work runs (another owner's thread, or
        // a test's runner). None: a thread of the model's own.
        BackgroundWork::Runner background;
        // Called from the queue's thread too: how many offloads run now.
        std::function<int()> offloadsBusy;
        // Opens the tray panel in stabilising mode (nothing while it is
        // open), and closes it while it is in that mode.
        std::function<void()> openPanel;
        std::function<void()> closePanel;
    };

    StabilizeModel(MainQueue& main, PrefsModel& prefs, Hooks hooks);
    // Stops the queue: its thread calls back.
    ~StabilizeModel();
    StabilizeModel(const StabilizeModel&) = delete;
    StabilizeModel& operator=(const StabilizeModel&) = delete;

    // ---- what the views read ------------------------------------------------
    bool found() const { return search_.found(); }  // Gyroflow is installed
    bool searched() const { return search_.answered(); }  // the first search for it has answered
    const std::optional<std::string>& version() const { return search_.version(); }
    const std::string& status() const { return status_; }
    bool paused() const { return paused_; }
    // The outcome of the last clips the pilot picked.
    const std::string& notice() const { return notice_; }
    // 360° files of finished cards, waiting for the 360 studio.
    const std::vector<std::string>& studioPending() const { return studioPending_; }
    // The 360 studio is installed: looked for in the background each time
    // 360° files start to wait, false until the search answers.
    bool studioFound() const { return studioFound_; }
    // The queue itself, for its jobs.
    const GyroflowQueue& queue() const { return *queue_; }
    // The queue for a run's hand-off: the run may end after the model.
    std::shared_ptr<GyroflowQueue> sharedQueue() const { return queue_; }
    // The styles the preferences choose ("gyroflow_style").
    [[nodiscard]] std::vector<Gyroflow::Style> styles() const;
    [[nodiscard]] static std::vector<Gyroflow::Style> styles(const JSONObject& prefs);

    // ---- actions --------------------------------------------------------------
    // Makes the queue over these services (empty ones get the queue's
    // defaults) with the model's log, change notice and yielding to
    // offloads, and reads its paused switch (once, at start).
    void setUp(GyroflowQueue::Services services = {});
    // Reads the queue again: the status; with nothing left to stabilise and
    // no 360° file waiting, the panel closes. While Gyroflow was not found
    // it is looked for again, in the background (a search of the PATH's
    // folders may stall on a network drive): found() and the status follow
    // when the search answers.
    void refresh();
    // Opens the panel unless the pilot switched it off ("gyroflow_panel").
    void openPanel();
    // The panel came into view: Gyroflow is looked for again also when it
    // was found (it may have been removed since), and the 360 studio while
    // 360° files wait for it. Both in the background.
    void panelShown();
    void setPaused(bool paused);
    void setAuto(bool on);
    void setShowPanel(bool on);
    void setStyle(const std::string& style);
    // Queues the chosen clips and folders of clips (the pilot's choice,
    // made in a file chooser by the caller); the outcome lands in notice().
    void stabilizeClips(const std::vector<std::string>& chosen);
    // 360° files a finished card handed over: they wait, and the panel opens.
    void studioReady(const std::vector<std::string>& files);
    // Opens the waiting 360° files that still exist in the 360 studio; the
    // list empties.
    void openInStudio();
    // The pilot let the waiting 360° files be.
    void dismissStudioFiles();
    // Looks for the 360 studio again, in the background (the panel asks as
    // it shows the waiting files: the pilot may have installed it since).
    void lookForStudio();
    // Ends the queue's work (the application quits).
    void stop();

    // ---- the demo, the galleries and tests --------------------------------------
    // Fills the queue with sample clips in every phase, and the 360° files
    // waiting with these.
    void seedDemo(std::vector<std::string> studioFiles);
    // A status as the queue gives it on a machine with Gyroflow; the next
    // refresh replaces it.
    void showStatus(std::string status) {
        const auto notice = changed_.notice();
        status_ = std::move(status);
    }

private:
    void store(const JSONFileStore::Mutation& mutation);
    void log(const std::string& text, const std::string& tag) const;
    [[nodiscard]] int offloadsBusy() const;
    [[nodiscard]] std::function<void(std::function<void()>)> mainWhileAlive() const;
    void inBackground(std::function<std::function<void()>()> work) const;
    BackgroundWork& work() const;
    // Looks for Gyroflow (and its version, once) in the background; asked
    // while a search is under way, once more after it. The answer reads the
    // queue again.
    void lookForGyroflow();
    // The status from the queue as it is now; closes the panel with nothing left.
    void readQueue();

    MainQueue& main_;
    PrefsModel& prefs_;
    Hooks hooks_;
    std::shared_ptr<GyroflowQueue> queue_ = std::make_shared<GyroflowQueue>();
    std::string status_;
    bool paused_ = false;
    std::string notice_;
    std::vector<std::string> studioPending_;
    bool studioFound_ = false;
    // Where Gyroflow is, looked for in the background while not found.
    ProgramSearch search_;
    // Expires first when the model goes: work that arrives later is dropped.
    MainWhileAlive alive_{main_};
    Changed changed_;
    // The model's background work, made at its first job; last, so stopped
    // first: its results never reach a model that has gone.
    mutable std::unique_ptr<BackgroundWork> work_;
};

}  // namespace ferrow
