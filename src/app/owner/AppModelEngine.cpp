// The engine's events of one card: the lanes model changes the card's lane;
// here the status line, the status panel and the log follow.

#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "engine/records/EngineEvent.hpp"
#include "destinations/Destination.hpp"
#include "foundation/Overload.hpp"

namespace ferrow {

namespace {

// Goes from left to right and resumes after the inserted text, so a replacement that contains
// `from` still ends: "Card detected" turned into "SD Card detected" is not matched again inside
// itself. `from` must not be empty, as an empty string matches at every position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Makes two visits for one event: the first carries out the status change the lanes model answers,
// the second acts on the event itself. A status text set by the second therefore replaces one set
// by the first.
void AppModel::handle(const EngineEvent& event, const std::string& card) {
    using E = EngineEvent;
    using S = LanesModel::StatusChange;
    // Taken before lanes_->apply can alter the lanes; taken later, it would give
    // applyLayoutIfChanged no earlier state to compare with.
    const auto before = lanes_->layoutSignature();
    std::visit(Overload{
                   [](const S::None&) {},
                   [&](const S::ClearWaiting&) { status_->clearWaiting(); },
                   [&](const S::Replace& change) { status_->setText(change.text); },
                   [&](const S::NameSource& change) {
                       status_->setText(replaceAll(status_->text(), "Card detected", change.kind + " detected"));
                   },
                   [&](const S::RenameCard& change) { status_->cardRenamed(change.oldName, change.newName); },
               },
               lanes_->apply(event, card));

    // What the event changes beyond its lane.
    std::visit(Overload{
                   [&](const E::Log& e) { log(e.text, e.tag); },
                   [&](const E::Clock& e) { status_->clockChecked(card, {e.text, e.ok}); },
                   [&](const E::ClockLevel& e) {
                       status_->clockLevel(e.errorSeconds, e.summary);
                   },
                   [&](const E::StagingMoved& e) {
                       // The storage model gets the new path first, so that a menu refresh reading
                       // it from there finds the moved folder.
                       storage_->stagingMoved(e.path);
                       if (hooks_.refreshStagingMenu) hooks_.refreshStagingMenu();
                   },
                   [&](const E::Duplicates& e) { status_->duplicatesFound(e.count, e.bytes, e.skipped); },
                   [&](const E::Status& e) { status_->setText(e.text); },
                   [&](const E::CardStart&) {
                       status_->cardStarted(card);
                       storage_->stagingRestored();
                       window_->showWindow();
                   },
                   [&](const E::Identity& e) {
                       // With the label "NAS", the module "A" and the pilot "P", the second
                       // argument reads "NAS  /A/P/…".
                       status_->identified(e.role, destinationLabel() + "  /" + Destination::module(e.role) + "/" +
                                                      status_->pilotID() + "/…");
                   },
                   [](const auto&) {},  // the lane's alone
               },
               event.value);
    applyLayoutIfChanged(before);
}

}  // namespace ferrow
