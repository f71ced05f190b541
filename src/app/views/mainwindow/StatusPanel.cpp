/*
 * Builds the live status panel as a list of rows, gathered from the models at the moment of the
 * call. rows() appends in display order through one small helper, and leaves out rows whose facts
 * are not known. Card health takes a longer path: the status model is handed a job that reads the
 * card's record with cardHealthRecord() and turns it into a line. Clock findings pass through
 * clockWords() before they are shown.
 */
#include "app/views/mainwindow/StatusPanel.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "app/models/HUDStatus.hpp"
#include "destinations/UploadConfig.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"

namespace ferrow::StatusPanel {

namespace fs = std::filesystem;

namespace {

using C = LocalCopy::HUDColor;

double seconds(MainQueue::TimePoint from, MainQueue::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

// Tries the integer form, then the double, then the raw number text. strtod leaves end at the
// start when it could read nothing, which tells a failed parse from a real 0.
std::optional<double> number(const JSONValue& value) {
    if (const auto i = value.intValue(); i && value.isInt()) return double(*i);
    if (const auto d = value.doubleValue()) return d;
    if (const auto* raw = std::get_if<JSONRawNumber>(&value.v)) {
        char* end = nullptr;
        const double d = std::strtod(raw->text.c_str(), &end);
        if (end != raw->text.c_str()) return d;
    }
    return std::nullopt;
}

}  // namespace

ThemeColor color(LocalCopy::HUDColor c) {
    switch (c) {
        case C::green: return Theme::hud::green;
        case C::yellow: return Theme::hud::yellow;
        case C::blue: return Theme::hud::blue;
        case C::red: return Theme::hud::red;
        case C::orange: return Theme::hud::orange;
        case C::gray: break;
    }
    // Gray, and a value outside the enum, end up here.
    return Theme::system::secondaryText;
}

std::optional<HUD::CardHealthRecord> cardHealthRecord(const std::filesystem::path& support, const std::string& card) {
    // Without this check an empty folder would give the relative path "card-health.json", looked
    // up in the working directory.
    if (support.empty()) return std::nullopt;
    const JSONObject all = JSONFileStore(support / "card-health.json").load();
    const JSONValue* entry = all.get(card);
    if (!entry || !entry->isObject()) return std::nullopt;
    const JSONObject& member = *entry->objectValue();
    // Each field is filled on its own, so one that is missing or of the wrong type keeps its
    // default and the rest of the record still counts.
    HUD::CardHealthRecord record;
    if (const JSONValue* streak = member.get("p2_clean_streak"); streak && streak->isInt())
        record.streak = int(*streak->intValue());
    record.everMismatch = member.getBool("p2_ever_mismatch").value_or(false);
    if (const JSONValue* samples = member.get("p1_mbps_samples"); samples && samples->isArray())
        for (const JSONValue& sample : *samples->arrayValue())
            if (const auto value = number(sample)) record.samples.push_back(*value);
    return record;
}

std::string clockWords(std::string text) {
    const auto& words = ClockCheck::findingWordTable;
    // The search resumes behind the inserted words, so a replacement that contains its own code is
    // not replaced again without end. Words put in by an earlier table entry are still searched
    // for the later codes.
    for (const auto& [code, said] : words)
        for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + said.size()))
            text.replace(at, code.size(), said);
    return text;
}

std::vector<HUDRow> rows(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
                         const StorageModel& storage, const PrefsModel& prefs, const std::filesystem::path& support,
                         MainQueue::TimePoint now) {
    std::vector<HUDRow> r;
    const auto add = [&r](std::string id, std::string label, std::string text, LocalCopy::HUDColor color,
                          std::string suffix = {}) {
        r.push_back(HUDRow{std::move(id), std::move(label), std::move(text), color, std::move(suffix), {}});
    };
    const UploadConfig destination = UploadConfig::from(prefs.load());
    const LaneState lane = lanes.current();
    add("sources", "Sources", HUD::sourcesText(status.activeCards(), 30), HUD::sourcesColor(status.activeRuns()));
    // With several cards, fewer names where the line has no room for them.
    for (const int names : {20, 0}) {
        // Each form is compared with the last one kept, so the list gets strictly shorter,
        // measured in bytes. If the text has 40, the first form 28 and the second 28 too, only the
        // first is added. This must run before the next add(), while r.back() is still the sources
        // row.
        const std::string text = HUD::sourcesText(status.activeCards(), names);
        if (text.size() < (r.back().shorter.empty() ? r.back().text : r.back().shorter.back()).size())
            r.back().shorter.push_back(text);
    }
    if (status.hudProbe() || destination.probeTarget()) {
        const HUD::Line path = HUD::path(status.hudProbe());
        const double unixNow = std::chrono::duration<double>(now.time_since_epoch()).count();
        const HUD::Line nas = HUD::nas(status.hudProbe(), unixNow, destination.destLabel());
        add("path", "Endpoint", path.text, path.color);
        add("nas", "Reach", nas.text, nas.color);
    }
    if (!panorama.dots().empty()) add("pano", "Panoramas", "", C::gray);
    add("method", "Upload", destination.methodSummary(), C::blue);
    std::string laneText = status.hudRole();
    // A routing of "—" counts as none. Role "A" with routing "B" gives "A  B", and role "A" with
    // "—" gives just "A". The colour below follows the routing only when there is a role.
    if (lane.hudRouting != "—") laneText += "  " + lane.hudRouting;
    if (laneText.empty()) laneText = "—";
    add("lane", "Lane", laneText, status.hudRole().empty() ? C::gray : lane.hudRoutingColor);
    add("lens", "Lens", lane.hudLens.empty() ? "—" : lane.hudLens, lane.hudLens.empty() ? C::gray : C::blue,
        lane.hudLensInferred ? "inferred" : "");
    const HUD::Line staging = storage.stagingLine(now);
    add("staging", "Cache", staging.text, staging.color);
    const HUD::Line local = storage.localLine(now);
    add("local", "Kept copy", local.text, local.color);
    if (lane.hudCard.empty()) {
        add("health", "Card health", "—", C::gray);
    } else {
        // Read off the main thread, and again only as the card's run moves on.
        const int stage = lane.step * 2 + (lane.finished ? 1 : 0);
        // The stage gives every step and finished state its own number: step 2 is 4 while running
        // and 5 when finished, step 3 starts at 6. The job captures copies of the folder and the
        // card name, because it may run after this call has returned and its locals are gone.
        const HUD::Line health =
            status.cardHealthLine(lane.hudCard, stage, [support, card = lane.hudCard] {
                return HUD::cardHealth(cardHealthRecord(support, card));
            });
        add("health", "Card health", health.text, health.color);
    }
    // Unlike lens or session, which fall back to "—", this row and the clock's are left out when
    // there is nothing to tell.
    if (status.hudDuplicates()) add("dups", "Duplicates", *status.hudDuplicates(), C::red);
    if (const auto clock = status.hudClock()) add("clock", "Clock", clockWords(clock->text), clock->ok ? C::green : C::red);
    if (lane.hudSessionStart) add("session", "Session", HUD::elapsed(seconds(*lane.hudSessionStart, now)), C::blue);
    else add("session", "Session", "—", C::gray);
    add("pilot", "Pilot ID", status.pilotID(), C::orange);
    return r;
}

}  // namespace ferrow::StatusPanel
