/*
 * Keeps the proposed texts in step with the title and turns the fields into an answer. appear()
 * and setTitle() both run autofill(), which compares each field with what was filled last to see
 * whether it was edited. The submit, skip and abort answers differ in what they take from the
 * fields.
 */
#include "app/views/dialogs/MissionState.hpp"

#include "stamping/Mission.hpp"

namespace ferrow {

MissionState::MissionState(std::map<std::string, std::string> h) : hint(std::move(h)) {}

bool MissionState::folderCardMode() const { return !hint.empty() && hint.contains("folder_card"); }

bool MissionState::verifyOff() const { return hint.contains("verify_off"); }

std::string MissionState::abortLabel() const {
    return folderCardMode() ? "Cancel \u2014 leave the folder" : "Abort & Eject Now";
}

void MissionState::appear() {
    autofill();
    if (verifyOff()) purge = false;
}

void MissionState::autofill() {
    Mission::Proposal proposal = Mission::prefillSmart(title, hint);
    if (proposal.keywords.empty()) {
        // Without proposed keywords the facts from the hint stand in, joined as "a, b".
        for (const std::string& fact : Mission::keywordPreamble(hint)) {
            if (!proposal.keywords.empty()) proposal.keywords += ", ";
            proposal.keywords += fact;
        }
    }
    const auto follow = [](std::string& field, const std::string& last, const std::string& next) {
        // If "Lake" was filled last, a field still holding "Lake" takes the next proposal and
        // "Lake at dawn" stays. A field the pilot emptied is filled again.
        if (field.empty() || field == last) field = next;
    };
    follow(caption, filled.caption, proposal.caption);
    follow(desc, filled.desc, proposal.description);
    follow(keywords, filled.keywords, proposal.keywords);
    // Must come after the three comparisons, which need the previous proposal.
    filled = {proposal.caption, proposal.description, proposal.keywords};
}

void MissionState::setTitle(std::string text) {
    title = std::move(text);
    autofill();
}

MissionAnswer MissionState::answer(bool deleteAfterUpload) const {
    MissionAnswer a;
    a.mission = {title, caption, desc, keywords};
    a.deleteAfterUpload = deleteAfterUpload;
    a.shootDates = shootDates;
    a.ejectOnly = false;
    return a;
}

// Folder mode overrides purge, which appear() may have cleared although no box is shown to tick it
// again.
MissionAnswer MissionState::submitDefault() const { return answer(purge || folderCardMode()); }

MissionAnswer MissionState::skipAnswer() { return MissionAnswer{}; }

MissionAnswer MissionState::abortAnswer() {
    MissionAnswer a;
    a.ejectOnly = true;
    return a;
}

std::string MissionState::skipLabel(int seconds) { return "Skip in " + std::to_string(seconds) + "s"; }

}  // namespace ferrow
