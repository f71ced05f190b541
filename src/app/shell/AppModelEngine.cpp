// The engine's events of one card: the lanes model changes the card's lane;
// here the status line, the status panel and the log follow.

#include <cstdio>

#include "app/shell/AppModel.hpp"
#include "destinations/Destination.hpp"
#include "foundation/Overload.hpp"

namespace ferrow {

namespace {

std::string roleLabel(const std::string& role) {
    if (role == "fpv") return "FPV";
    if (role == "pilot") return "Pilot";
    if (role == "photographer") return "Photographer";
    return role;  // "360" and anything else unchanged
}

// The search resumes after the inserted text, so a replacement that itself contains the pattern is
// not matched again: "a" to "aa" turns "a-a" into "aa-aa" and ends. The pattern must not be empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// Clears only a status that begins with "Please stand by" (rfind at position 0 is a prefix test),
// so a newer message that has already replaced the waiting text stays.
void AppModel::clearWaitingStatus() {
    if (status_.rfind("Please stand by", 0) == 0) setStatus("");
}

// The event is used twice: the lanes model applies it to the card's lane and answers with a status
// change, then the same event is visited again for its effects outside the lane.
void AppModel::handle(const EngineEvent& event, const std::string& card) {
    using E = EngineEvent;
    using S = LanesModel::StatusChange;
    // Must be read before lanes_.apply() below; taken later, it would already hold the changed
    // lanes and the comparison at the end would miss the change.
    const auto before = lanes_.layoutSignature();
    std::visit(Overload{
                   [](const S::None&) {},
                   [&](const S::ClearWaiting&) { clearWaitingStatus(); },
                   [&](const S::Replace& change) { setStatus(change.text); },
                   [&](const S::NameSource& change) {
                       // Edits the status now shown: with kind "Folder", "Card detected" becomes
                       // "Folder detected". A text without that phrase is set again as it was.
                       setStatus(replaceAll(status_, "Card detected", change.kind + " detected"));
                   },
               },
               lanes_.apply(event, card));

    // What the event changes beyond its lane.
    std::visit(Overload{
                   [&](const E::Log& e) { addLog(e.text, e.tag); },
                   [&](const E::Clock& e) { hudClock = ClockLine{e.text, e.ok}; },
                   [&](const E::ClockLevel& e) {
                       clockErrorSeconds = e.errorSeconds;
                       clockSummary = e.summary;
                   },
                   [&](const E::StagingMoved& e) {
                       storage_.stagingMoved(e.path);
                       if (hooks_.refreshStagingMenu) hooks_.refreshStagingMenu();
                   },
                   [&](const E::Duplicates& e) {
                       char size[32];
                       // Counted in units of 2^30 bytes, so 1610612736 bytes read "1.5 GB".
                       std::snprintf(size, sizeof size, "%.1f GB", double(e.bytes) / double(1ULL << 30));
                       hudDuplicates = std::to_string(e.count) + " clip" + (e.count == 1 ? "" : "s") + " (" + size +
                                       ") already uploaded — " +
                                       (e.skipped ? "SKIPPED, not uploaded again" : "will be uploaded AGAIN");
                   },
                   [&](const E::Status& e) { setStatus(e.text); },
                   [&](const E::CardStart&) {
                       // What the previous card left on the display is dropped first, so that its
                       // duplicates and clock are not taken for the new card's.
                       hudDuplicates.reset();
                       hudClock.reset();
                       clockErrorSeconds.reset();
                       clockSummary.clear();
                       storage_.stagingRestored();
                       showWindow();
                   },
                   [&](const E::Identity& e) {
                       destination = destinationLabel() + "  /" + Destination::module(e.role) + "/" + pilotID + "/…";
                       hudRole = roleLabel(e.role);
                   },
                   [](const auto&) {},  // the lane's alone
               },
               event.value);
    applyLayoutIfChanged(before);
}

}  // namespace ferrow
