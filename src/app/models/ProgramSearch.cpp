#include "app/models/ProgramSearch.hpp"

#include <utility>

namespace ferrow {

ProgramSearch::ProgramSearch(Locate locate, Version version)
    : locate_(std::move(locate)), versionOf_(std::move(version)) {}

void ProgramSearch::look(BackgroundWork& work, std::function<void()> done) {
    if (found_) return;
    if (searching_) {
        searchAgain_ = true;
        return;
    }
    searching_ = true;
    work.run<Found>(
        [locate = locate_, versionOf = versionOf_, askVersion = !version_](std::stop_token) {
            Found found{locate(), std::nullopt};
            if (found.binary && askVersion) found.version = versionOf(*found.binary);
            return found;
        },
        [this, &work, done = std::move(done)](Found found) {
            searching_ = false;
            found_ = found.binary.has_value();
            if (found.version && !version_) version_ = found.version;
            if (done) done();
            if (std::exchange(searchAgain_, false) && !found_) look(work, done);
        });
}

}  // namespace ferrow
