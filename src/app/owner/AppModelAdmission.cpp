// The admission controller's events, snooze and run outcomes.

#include "app/owner/AppModel.hpp"
#include "app/models/CardHealthModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "foundation/Overload.hpp"
#include "platform/VolumesRoot.hpp"

namespace ferrow {

namespace fs = std::filesystem;

void AppModel::handle(const AppController::Event& event) {
    using E = AppController::Event;
    const int lanesBusy = AppController::maxConcurrent;
    std::visit(Overload{
                   [&](const E::Log& e) { log(e.text, e.tag); },
                   [&](const E::Status& e) { status_->setText(e.text); },
                   [&](const E::SnoozeChanged& e) {
                       status_->setSnoozed(e.until.has_value());
                       if (e.until) snoozeTick();
                   },
                   [&](const E::RunStarted& e) {
                       {
                           std::lock_guard<std::mutex> guard(busyLock_);
                           ++offloadsBusy_;
                       }
                       status_->runStarted(e.card);
                   },
                   [&](const E::RunFinished& e) {
                       const auto before = lanes_->layoutSignature();
                       {
                           std::lock_guard<std::mutex> guard(busyLock_);
                           offloadsBusy_ = std::max(0, offloadsBusy_ - 1);
                       }
                       status_->runFinished(e.card);
                       queue_.after(updateReleaseDelaySec, [this] {
                           if (hooks_.releaseIfIdle) hooks_.releaseIfIdle();
                       });
                       lanes_->finish(e.card);
                       // The run recorded its card's health as it ended.
                       if (cardHealth_) cardHealth_->runEnded();
                       finished(e.card, e.outcome, e.path);
                       applyLayoutIfChanged(before);
                   },
                   [&](const E::Queued& e) {
                       status_->setText(e.card + ": all " + std::to_string(lanesBusy) +
                                       " lanes are busy — waiting (number " + std::to_string(e.position) + " in line)");
                       if (!sandboxed_ && hooks_.speak)
                           hooks_.speak("Card " + e.card + " is waiting. All " + std::to_string(lanesBusy) +
                                            " lanes are busy.",
                                        false, "queue");
                   },
                   [&](const E::Dequeued& e) {
                       if (e.started) status_->setText(e.card + ": a lane is free — starting");
                   },
                   [&](const E::ShowWindow&) { window_->showWindow(); },
                   [&](const E::RefreshStagingMenu&) {
                       if (hooks_.refreshStagingMenu) hooks_.refreshStagingMenu();
                   },
               },
               event.value);
}

void AppModel::finished(const std::string& key, const RunOutcome& outcome, const std::string& path) {
    using O = RunOutcome;
    // The run knows its card by the name it started with; the pilot reads
    // the name the run gave it.
    const std::string card = status_->nameOf(key);
    const int others = status_->activeRuns();
    const auto removeLaneNow = [&] { lanes_->remove(key); };
    if (const auto* success = outcome.as<O::Success>()) {
        // Files that went up without their stamps: the footage is safe, the
        // line says what is missing.
        const std::string mark = success->unstamped ? "⚠ " : "✓ ";
        const std::string stamps = success->unstamped ? "; " + std::to_string(success->unstamped) +
                                                            " file(s) without their metadata stamps — see the log"
                                                      : std::string();
        // A folder is never ejected, whatever the run answers: it is known
        // as one by the folder cards or by its lane.
        const int lane = lanes_->indexOf(key);
        const bool folderCard = (hooks_.isFolderCard && hooks_.isFolderCard(key)) ||
                                (lane >= 0 && lanes_->all()[static_cast<std::size_t>(lane)].sourceNoun() == "folder");
        if (folderCard)
            status_->setText(mark + card + " — uploaded and verified, folder cleared" + stamps);
        else if (success->ejected) status_->setText(mark + card + " — ejected, safe to remove" + stamps);
        else status_->setText(mark + card + " complete — remove card manually" + stamps);
        window_->scheduleHide();
        return;
    }
    if (const auto* kept = outcome.as<O::FilesKept>()) {
        // Uploaded and verified, but files stayed on the card after a wipe
        // was asked for: not a failure of the copy, yet the card must not
        // be formatted.
        const int lane = lanes_->indexOf(key);
        const bool folderCard = (hooks_.isFolderCard && hooks_.isFolderCard(key)) ||
                                (lane >= 0 && lanes_->all()[static_cast<std::size_t>(lane)].sourceNoun() == "folder");
        status_->setText("⚠ " + card + " — uploaded and verified, but " + std::to_string(kept->kept) + " file" +
                         (kept->kept == 1 ? " was" : "s were") + " kept " + (folderCard ? "in the folder" : "on the card") +
                         " — do NOT format " + (folderCard ? "it" : "the card"));
        window_->scheduleHide();
        return;
    }
    if (outcome.is<O::CannotReachServer>() || outcome.is<O::Failed>()) {
        status_->setText("✗ " + card + " FAILED — do NOT format card");
        window_->scheduleHide();
        return;
    }
    if (const auto* cloud = outcome.as<O::CloudDownloadFailed>()) {
        status_->setText("✗ " + card + " — " + cloud->reason);
        lanes_->clearCloudLine(key);
        window_->scheduleHide();
        return;
    }
    if (outcome.is<O::PermissionDenied>()) {
        status_->setText("Ferrow can't read " + card + " — permission needed");
        window_->showWindow();
        // Asked again, the card is looked for where it really is: an
        // injected card, a folder card or a card mounted elsewhere is not
        // below the volumes root under its name.
        status_->cardPermissionAsked(key, path.empty() ? (fs::path(VolumesRoot::path()) / key).string() : path);
        // The sheet goes up in place of any other and keeps the completion left before.
        sheets_->show(FirstRunSheet::CardPermission{key});
        if (hooks_.cardPermission) hooks_.cardPermission(key);
        return;
    }
    if (outcome.is<O::NoMedia>()) {
        status_->setText(card + " has no photos or videos in its DCIM folder — nothing was copied or changed.");
        removeLaneNow();
        if (others == 0) window_->scheduleHide();
        return;
    }
    // The short outcomes: nothing was copied.
    removeLaneNow();
    const bool cancelled = outcome.is<O::CancelledDuringGrace>();
    if (others > 0) {
        status_->setText(card + ": " + (cancelled ? "cancelled — not processed" : "nothing to copy") + "  ·  " +
                  std::to_string(others) + " card" + (others == 1 ? "" : "s") + " still working");
        return;
    }
    if (cancelled) status_->setText("Transfer cancelled — card was not processed.");
    else if (outcome.is<O::CancelledSlowLink>())
        status_->setText(card + " ejected — unplug the drone and use a card reader for a faster offload.");
    else status_->setText("Watching for cards…");
    if (!cancelled && storage_->stagingOverride()) {
        storage_->stagingRestored();
        if (hooks_.refreshStagingMenu) hooks_.refreshStagingMenu();
    }
    window_->hideWindow();
}

void AppModel::snoozeTick() {
    const std::optional<std::string> text = controller_ ? controller_->snoozeTick() : std::nullopt;
    status_->setSnoozeLabel(text);
    if (!text) return;
    queue_.after(snoozeTickSec, [this] {
        if (status_->snoozed()) snoozeTick();
    });
}

}  // namespace ferrow
