/*
 * Picks a replacement staging root when the cache volume lacks room. Candidates from the settings
 * are filtered, their free space is lowered by outstanding reservations, and StagingFallback turns
 * them into one automatic choice or a list for the pilot. An automatic choice returns without a
 * question; otherwise the pilot's answer decides. Apart from the early exit without a candidate
 * source, each outcome writes a staging_moved record whose "how" tells automatic, pilot and
 * declined apart.
 */
#include "engine/copy/StagingRelocation.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/records/CardSession.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "engine/copy/StagingFolder.hpp"
#include "foundation/SizeFigures.hpp"
#include "engine/records/EngineEvent.hpp"
#include "engine/shared/StagingCandidate.hpp"

namespace fs = std::filesystem;

namespace ferrow::StagingRelocation {

namespace {

// Divides by 1024 three times and keeps one decimal, so 1610612736 bytes reads as 1.5 GB. It
// serves log text only; the choice itself works in bytes.
std::string gb(std::uint64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return buf;
}

JSONValue bytesValue(std::uint64_t bytes) { return JSONValue(static_cast<long long>(bytes)); }

}  // namespace

std::optional<fs::path> relocateStaging(CardSession& session, std::uint64_t neededBytes, std::uint64_t freeBytes) {
    const auto [freeFigure, neededFigure] = SizeFigures::distinct(freeBytes, neededBytes, 1024.0 * 1024.0 * 1024.0);
    session.log("CACHE \u26a0 " + freeFigure + " GB free on the cache volume but " + neededFigure +
                    " GB is needed \u2014 looking for another place\u2026",
                "fail");
    session.post(EngineEvent::Status{
        "Please stand by \u2014 the cache drive is too full for this card; looking for another place for it."});
    // Without a source of candidates the pilot is not asked either, and the caller gets none with
    // no staging_moved record written.
    if (!session.settings().stagingCandidates) return std::nullopt;

    const std::string root = session.settings().stagingRoot.string();
    std::vector<StagingCandidate> candidates;
    for (StagingCandidate c : session.settings().stagingCandidates()) {
        if (c.path == root || root.rfind(c.path, 0) == 0) continue;
        const std::uint64_t booked = session.settings().reservations->outstanding(
            c.path, &session, [](const fs::path& dir) { return StagingFolder::treeBytes(dir); });
        // Both counts are unsigned, so a plain subtraction would wrap: 50 GB free with 60 GB
        // booked must become 0, not a huge figure that passes for ample room. The choice, the log
        // line and the record all see the lowered figure.
        c.freeBytes = booked > c.freeBytes ? 0 : c.freeBytes - booked;
        candidates.push_back(std::move(c));
    }

    const StagingFallback::Choice choice = StagingFallback::choose(candidates, neededBytes);
    if (choice.automatic) {
        const StagingCandidate& place = *choice.automatic;
        session.log("CACHE \u25b6 using " + place.label + " (" + gb(place.freeBytes) +
                        " free) for this card \u2014 the usual cache volume is too full.",
                    "ok");
        session.jlog("staging_moved", {{"to", place.path},
                                       {"how", "automatic"},
                                       {"needed", bytesValue(neededBytes)},
                                       {"free", bytesValue(place.freeBytes)}});
        session.post(EngineEvent::StagingMoved{place.path});
        session.post(EngineEvent::Status{""});
        return fs::path(place.path);
    }

    session.log("STAGING \u26a0 no robust drive has enough room \u2014 asking whether to use a less robust place.",
                "fail");
    // freeBytes is still the figure of the full cache volume, not of an alternative. The answer is
    // a bare path whose room is not measured here, so the record below carries no free figure.
    if (const auto chosen = session.questions().ask(
            question::StagingShortage{session.card(), neededBytes, freeBytes, choice.manual})) {
        const fs::path place(*chosen);
        session.log("CACHE \u25b6 using " + place.string() +
                        " (chosen by the pilot \u2014 less robust; clean up the usual cache areas later).",
                    "ok");
        session.jlog("staging_moved", {{"to", place.string()}, {"how", "pilot"}, {"needed", bytesValue(neededBytes)}});
        session.post(EngineEvent::StagingMoved{place.string()});
        session.post(EngineEvent::Status{""});
        return place;
    }

    session.log("STAGING \u2717 no alternative chosen \u2014 nothing was copied and the card is untouched.", "fail");
    session.jlog("staging_moved", {{"to", nullptr}, {"how", "declined"}, {"needed", bytesValue(neededBytes)}});
    session.post(EngineEvent::Status{"Not offloaded \u2014 there was no room to stage " + session.card() +
                                     ". The card is untouched."});
    return std::nullopt;
}

}  // namespace ferrow::StagingRelocation
