/*
 * Looks for a program on the owner's background work, one search at a time. Each search works on
 * copies of the functions and of the known place; its continuation stores the answer, calls `done`
 * if something changed, and then makes the repeat asked for meanwhile.
 */
#include "app/models/ProgramSearch.hpp"

#include <algorithm>
#include <utility>

namespace ferrow {

ProgramSearch::ProgramSearch(Locate locate, Version version)
    : locate_(std::move(locate)), versionOf_(std::move(version)) {}

void ProgramSearch::use(Locate locate, Version version) {
    locate_ = std::move(locate);
    versionOf_ = std::move(version);
}

void ProgramSearch::look(BackgroundWork& work, std::function<void()> done) {
    if (found()) return;
    search(work, std::move(done), Again::ifMissing);
}

void ProgramSearch::lookAgain(BackgroundWork& work, std::function<void()> done) {
    search(work, std::move(done), Again::always);
}

void ProgramSearch::search(BackgroundWork& work, std::function<void()> done, Again again) {
    if (searching_) {
        // The stronger request wins by the order of the enumerators (no, ifMissing, always), so
        // that order matters. The repeat reports to the running search's `done`.
        again_ = std::max(again_, again);
        return;
    }
    searching_ = true;
    work.run<Found>(
        [locate = locate_, versionOf = versionOf_, known = binary_](std::stop_token) {
            Found found{locate ? locate() : std::nullopt, std::nullopt, false};
            // The same place as before skips the version, and the stored one stays.
            if (found.binary && found.binary != known) {
                if (versionOf) found.version = versionOf(*found.binary);
                found.versionAsked = true;
            }
            return found;
        },
        [this, &work, done = std::move(done)](Found answer) {
            // Cleared before `done` runs, so that a search asked for there can start.
            searching_ = false;
            bool changed = !std::exchange(answered_, true);
            if (!answer.binary) {
                changed = changed || binary_.has_value();
                binary_.reset();
                version_.reset();
            } else if (answer.versionAsked) {
                changed = true;  // found anew, or at another place
                binary_ = std::move(answer.binary);
                version_ = std::move(answer.version);
            }
            if (changed && done) done();
            const Again again = std::exchange(again_, Again::no);
            if (again == Again::always || (again == Again::ifMissing && !found())) search(work, done, Again::no);
        });
}

}  // namespace ferrow
