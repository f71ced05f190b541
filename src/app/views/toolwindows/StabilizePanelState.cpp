/*
 * Turns a queue snapshot and a few model fields into everything the stabilize panel displays.
 * state() sorts the jobs with ordered(), then asks color() and text() for each row, and text() in
 * turn uses eta() for a running render. Numbers pass through whole() before they are printed, so
 * an unusable value becomes a fallback text instead of a bad conversion. No state is kept here, so
 * two calls with equal input give equal output.
 */
#include "app/views/toolwindows/StabilizePanelState.hpp"

#include <cmath>

#include "foundation/Overload.hpp"

namespace ferrow::StabilizePanelView {

namespace {

// Whole numbers the panel writes; a value too large for a 64-bit integer
// (no renderer reports one) gives none.
std::optional<long long> whole(double value, bool round) {
    // Converting NaN, an infinity or an out-of-range double to an integer is undefined, so these
    // must be turned away before the cast.
    if (!std::isfinite(value)) return std::nullopt;
    const double w = round ? std::round(value) : std::trunc(value);  // halves away from zero
    // The limit lies a little below 2^63, about 9.223e18, so whatever passes fits a long long.
    if (w >= 9.2e18 || w <= -9.2e18) return std::nullopt;
    return static_cast<long long>(w);
}

bool finished(const GyroflowQueue::Job& job) {
    return !std::holds_alternative<GyroflowQueue::Queued>(job.phase) &&
           !std::holds_alternative<GyroflowQueue::Rendering>(job.phase);
}

}  // namespace

// Each job lands in exactly one of the three groups. The queue A done, B rendering, C queued, D
// failed comes out as B, C, D, A.
std::vector<GyroflowQueue::Job> ordered(const std::vector<GyroflowQueue::Job>& jobs) {
    std::vector<GyroflowQueue::Job> out;
    for (const auto& j : jobs)
        if (std::holds_alternative<GyroflowQueue::Rendering>(j.phase)) out.push_back(j);
    for (const auto& j : jobs)
        if (std::holds_alternative<GyroflowQueue::Queued>(j.phase)) out.push_back(j);
    for (auto j = jobs.rbegin(); j != jobs.rend(); ++j)
        if (finished(*j)) out.push_back(*j);
    return out;
}

std::string eta(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return "";
    // The limit is tested before rounding: 89.6 gives "about 90 s left", while 90 is 1.5 minutes
    // and gives "about 2 min left".
    if (*seconds < 90) {
        const auto s = whole(*seconds, true);
        return s ? " · about " + std::to_string(*s) + " s left" : "";
    }
    const auto m = whole(*seconds / 60, true);
    return m ? " · about " + std::to_string(*m) + " min left" : "";
}

std::string text(const GyroflowQueue::Job& job, bool paused, int offloadsBusy) {
    return std::visit(
        Overload{
            [&](const GyroflowQueue::Queued&) -> std::string {
                // Pause wins over a busy offload, so a paused queue never claims to wait for one.
                if (paused) return "paused";
                return offloadsBusy < 1 ? "waiting" : "waiting for the offload";
            },
            [&](const GyroflowQueue::Rendering&) -> std::string {
                // Truncated, not rounded, so 0.999 shows 99% and 100% appears only once the
                // fraction reaches 1.
                const auto pct = whole(std::clamp(job.fraction, 0.0, 1.0) * 100, false);
                return std::to_string(pct.value_or(0)) + "%" + eta(job.eta);
            },
            [&](const GyroflowQueue::Done&) -> std::string {
                // Part seconds are dropped, so 61.8 shows "61 s"; a time that is not finite shows
                // "?".
                const auto s = whole(job.seconds, false);
                return "done · " + (s ? std::to_string(*s) + " s" : std::string("?"));
            },
            [](const GyroflowQueue::Skipped& s) -> std::string { return "skipped — " + s.why; },
            [](const GyroflowQueue::Failed& f) -> std::string { return "could not be stabilized — " + f.why; },
        },
        job.phase);
}

ThemeColor color(const GyroflowQueue::Job& job, bool paused) {
    return std::visit(Overload{
                          [&](const GyroflowQueue::Queued&) { return paused ? Theme::renderOrange : Theme::sky; },
                          [](const GyroflowQueue::Rendering&) { return Theme::renderGreen; },
                          [](const GyroflowQueue::Done&) { return Theme::renderGreen; },
                          [](const GyroflowQueue::Skipped&) { return Theme::renderOrange; },
                          [](const GyroflowQueue::Failed&) { return Theme::system::red; },
                      },
                      job.phase);
}

StabilizePanelState state(const StabilizePanelInput& input) {
    StabilizePanelState s;
    // With no jobs the title names the studio, even when no files wait for it either.
    s.title = input.jobs.empty() ? "DJI Studio" : "Stabilizing with Gyroflow";
    s.status = input.status;
    s.pauseLabel = input.paused ? "Resume" : "Pause";
    // The button passes the opposite of the present state, so this must change together with the
    // label above.
    s.pauseSets = !input.paused;
    s.showStudio = !input.studioPending.empty();
    s.studioCount = std::to_string(input.studioPending.size()) + " Avata 360 file(s) ready for DJI Studio";
    s.studioNote =
        "They are 360° footage, so they are stitched and exported in DJI Studio. Your originals stay in the Library.";
    s.studioOpenEnabled = input.studioFound;
    for (const auto& job : ordered(input.jobs)) {
        // The bar starts empty and is filled below for rendering and done jobs only; queued,
        // skipped and failed rows show none.
        StabilizeRow row{job.id, job.name(), color(job, input.paused), text(job, input.paused, input.offloadsBusy), {}};
        if (std::holds_alternative<GyroflowQueue::Rendering>(job.phase)) row.bar = std::clamp(job.fraction, 0.0, 1.0);
        if (std::holds_alternative<GyroflowQueue::Done>(job.phase)) row.bar = std::clamp(job.fraction, 0.0, 1.0);
        s.rows.push_back(std::move(row));
    }
    // The empty text needs both lists to be empty, as waiting studio files alone already give the
    // panel something to show.
    s.showNothing = input.jobs.empty() && input.studioPending.empty();
    return s;
}

}  // namespace ferrow::StabilizePanelView
