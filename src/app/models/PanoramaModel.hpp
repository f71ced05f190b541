#pragma once
// Panoramas: the panorama queue, what the windows show of it (its one-line
// status, its sets and their dots, the full-resolution renders, the
// projection being viewed, the notice of the last request) and the
// pilot's panorama switches. It owns that state: the views read it, and
// change it only through the actions below. Main thread only; the queue
// and the background work reach it only through the main queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/FolderChoice.hpp"
#include "app/models/Theme.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/base/MainQueue.hpp"
#include "app/base/MainWhileAlive.hpp"
#include "postprocess/PanoramaQueue.hpp"
#include "app/base/Changed.hpp"
#include "app/models/ProgramSearch.hpp"

namespace ferrow {

class PanoramaModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    // The projection of a set shown large in the main window.
    struct Viewing {
        std::string setPath;
        std::string projection;
        bool operator==(const Viewing&) const = default;
    };
    // One progress dot per panorama set: those still on a card, then those
    // of the queue.
    struct Dot {
        std::string id;
        std::string phase;  // the tooltip
        ThemeColor hue;
        bool pulsing = false;
        bool operator==(const Dot&) const = default;
    };

    // What a set's folder holds, as last read in the background.
    struct SetFolder {
        int tiles = 0;
        // The preview picture of each projection offered that has one.
        std::map<std::string, std::string> previews;
        bool operator==(const SetFolder&) const = default;
    };
    // What the folders of the sets and the saved renders hold: read in the
    // background when the sets change, after each change of the queue (a
    // render ended) and when the panel comes into view. The views read
    // this, never the disk.
    struct Folders {
        std::map<std::string, SetFolder> sets;  // by the set's path
        std::set<std::string> renders;          // the saved renders still there
        bool operator==(const Folders&) const = default;
    };

    // What the model asks of its owner; all are called on the main thread
    // unless said otherwise, and every one is optional.
    struct Hooks {
        // A line for the in-app log, with its tag ("info", "ok", "fail").
        std::function<void(const std::string& text, const std::string& tag)> log;
        // Where the model's background work runs (another owner's thread, or
        // a test's runner). None: a thread of the model's own.
        BackgroundWork::Runner background;
        // Called from the queue's threads: how many offloads run now.
        std::function<int()> offloadsBusy;
        // The panorama sets still on the cards of unfinished lanes.
        std::function<int()> setsOnCards;
        // Opens the tray panel on the panoramas (nothing while it is open),
        // and closes it.
        std::function<void()> openPanel;
        std::function<void()> closePanel;
        // The cloud drive syncs this folder.
        std::function<bool(const std::string& path)> cloudSynced;
    };

    PanoramaModel(MainQueue& main, PrefsModel& prefs, Hooks hooks);
    // Stops the queue: its threads call back.
    ~PanoramaModel();
    PanoramaModel(const PanoramaModel&) = delete;
    PanoramaModel& operator=(const PanoramaModel&) = delete;

    // ---- what the views read ------------------------------------------------
    bool found() const { return search_.found(); }  // PanoVolo is installed
    bool searched() const { return search_.answered(); }  // the first search for it has answered
    const std::optional<std::string>& version() const { return search_.version(); }
    const std::string& status() const { return status_; }
    bool paused() const { return paused_; }
    // The notice of the last export request, folder choice or scan.
    const std::string& notice() const { return notice_; }
    // The queue's sets and full-resolution renders, in queue order.
    const std::vector<PanoramaQueue::SetState>& sets() const { return sets_; }
    const std::vector<PanoramaQueue::ExportState>& exports() const { return exports_; }
    const std::vector<Dot>& dots() const { return dots_; }
    const std::optional<Viewing>& viewing() const { return viewing_; }
    // The renders of the viewed projection (one per format), and the first,
    // read from the queue as they are now.
    [[nodiscard]] std::vector<PanoramaQueue::ExportState> viewedExports() const;
    [[nodiscard]] std::optional<PanoramaQueue::ExportState> viewedExport() const;
    // The folders as last read; a set not read yet has none.
    const Folders& folders() const { return folders_; }
    [[nodiscard]] const SetFolder* folder(const std::string& setPath) const;
    [[nodiscard]] std::optional<std::string> preview(const std::string& setPath, const std::string& projection) const;
    [[nodiscard]] bool renderExists(const std::string& file) const { return folders_.renders.contains(file); }
    // A reading of the folders runs or waits (for tests).
    bool readingFolders() const { return readingFolders_; }
    // The queue itself, for its projections.
    const PanoramaQueue& queue() const { return *queue_; }
    // The queue for a run's hand-off: the run may end after the model.
    std::shared_ptr<PanoramaQueue> sharedQueue() const { return queue_; }

    // The stored choices: the export folder, the export format and the
    // program that opens finished renders.
    [[nodiscard]] std::string exportPath() const;
    [[nodiscard]] std::string exportFormat() const;
    [[nodiscard]] std::string openAppChoice() const;
    // The program that opens a finished render: the chosen one while it
    // exists, else none (the desktop's default opener is used).
    [[nodiscard]] std::optional<std::string> openAppFor(const std::string& file) const;

    // ---- actions --------------------------------------------------------------
    // Wires the queue's callbacks and reads its switches (once, at start).
    void setUp();
    // Reads the queue again: the sets, dots and status; with
    // "panorama_keep_open" on, a set not seen before opens the panel. While
    // PanoVolo was not found it is looked for again, in the background
    // (a search of the PATH's folders may stall on a network drive):
    // found() and the status follow when the search answers.
    void refresh();
    // A panel showing the panoramas came into view: the folders are read
    // again, and PanoVolo looked for again also when it was found (it may
    // have been removed since). Both in the background.
    void panelShown();
    void setRender(bool on);
    void setPaused(bool paused);
    void setFast(bool on);
    void setKeepOpen(bool on);
    void setExportFormat(const std::string& format);
    void resetOpenApp();
    // The open panels of the folder and program choices; none chooses nothing.
    void useChooser(FolderPick chooser) { chooser_ = std::move(chooser); }
    // Asks for the folder of full-resolution renders and stores it in
    // "panorama_export_path"; a folder the cloud drive syncs is refused with
    // a notice. Cancelling changes nothing.
    void chooseExportFolder();
    // Asks for the program that opens finished renders and stores it in
    // "panorama_open_app".
    void chooseOpenApp();
    // Queues the full-resolution renders of one projection of a set.
    void exportProjection(const std::string& setPath, const std::string& projection);
    // Opens a finished render with the chosen program, else with the
    // desktop's default application; the outcome is not reported.
    void openRender(const std::string& file);
    // Queues the sets without previews below a folder the pilot chose.
    void renderExisting(const std::string& folder);
    // Shows a projection large, or none.
    void view(const Viewing& viewing) {
        const auto notice = changed_.notice();
        viewing_ = viewing;
    }
    void stopViewing() {
        const auto notice = changed_.notice();
        viewing_.reset();
    }
    // Ends the queue's work (the application quits).
    void stop();

    // ---- the galleries and tests -------------------------------------------------
    // Shows these sets and renders as if the queue held them (their dots
    // follow, their folders are read); the queue's next change replaces
    // them.
    void seed(std::vector<PanoramaQueue::SetState> sets, std::vector<PanoramaQueue::ExportState> exports = {});

private:
    void store(const JSONFileStore::Mutation& mutation);
    void log(const std::string& text, const std::string& tag) const;
    // For callbacks from other threads: work for the main queue that runs
    // only while the model exists.
    [[nodiscard]] std::function<void(std::function<void()>)> mainWhileAlive() const;
    // Runs `work` in the background, then the continuation it returns on
    // the main thread, unless the model is gone by then.
    void inBackground(std::function<std::function<void()>()> work) const;
    [[nodiscard]] std::vector<Dot> dotsFor(const std::vector<PanoramaQueue::SetState>& sets) const;
    // Looks for PanoVolo (and its version, once) in the background; asked
    // while a search is under way, once more after it. The answer gives the
    // status again.
    void lookForPanoVolo();
    // The sets, dots and status from the queue as it is now.
    void readQueue();
    // The status line, from PanoVolo's search, the switches and the queue's counts.
    void readStatus();
    // Reads the folders of the sets and renders in the background; asked
    // while a reading is under way, once more after it. Notices only a
    // change.
    void readFolders();
    BackgroundWork& work() const;

    MainQueue& main_;
    PrefsModel& prefs_;
    Hooks hooks_;
    FolderPick chooser_;
    std::shared_ptr<PanoramaQueue> queue_ = std::make_shared<PanoramaQueue>();
    std::string status_;
    bool paused_ = false;
    std::string notice_;
    std::vector<PanoramaQueue::SetState> sets_;
    std::vector<PanoramaQueue::ExportState> exports_;
    // The sets and renders shown were given (seed), not read from the queue.
    bool seeded_ = false;
    std::vector<Dot> dots_;
    std::optional<Viewing> viewing_;
    Folders folders_;
    bool readingFolders_ = false;
    bool readFoldersAgain_ = false;
    // The sets the panel has been opened for.
    std::set<std::string> seen_;
    // Where PanoVolo is, looked for in the background while not found.
    ProgramSearch search_;
    // Expires first when the model goes: work that arrives later is dropped.
    MainWhileAlive alive_{main_};
    Changed changed_;
    // The model's background work, made at its first job; last, so stopped
    // first: its results never reach a model that has gone.
    mutable std::unique_ptr<BackgroundWork> work_;
};

}  // namespace ferrow
