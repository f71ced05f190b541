// The steps of a card run after the grace countdown: drone link, mission,
// preflight, passes 1 and 2, eject, pass 3 and the verdict. The copy passes
// are not part of this build yet: a card that gets here is stopped before
// anything is copied, its session is closed as failed, and its logs go to
// the destination as at the end of every run.

#include <chrono>

#include "engine/CardRun.hpp"
#include "engine/CardSession.hpp"
#include "engine/SystemServices.hpp"

namespace ferrow {

namespace {

std::string rule() {
    std::string line;
    for (int i = 0; i < 64; ++i) line += "─";
    return line;
}

}  // namespace

RunOutcome CardRun::transferToVerdict(Discovery& found) {
    CardSession& s = *session;
    const int n = static_cast<int>(found.dcims.size());
    s.log(rule(), "");
    s.log("ABORT — copying is not available in this build; nothing was copied and " + s.card() +
              " was not changed.",
          "fail");
    services->sound(SystemSound::fail);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0);
    s.jlog("session_complete", {{"outcome", "failure"},
                                {"total_dcim", n},
                                {"failures", n},
                                {"skipped", 0},
                                {"elapsed_s", static_cast<long long>(elapsed.count())},
                                {"ejected", false}});
    uploadLog();
    exitCleanup();
    return RunOutcome::Failed{n};
}

}  // namespace ferrow
