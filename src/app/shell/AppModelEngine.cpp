// The engine's events of one card: how each changes the card's lane, the
// status line, the status panel and the log.

#include <cmath>
#include <cstdio>

#include "destinations/Destination.hpp"
#include "engine/discovery/CloudFiles.hpp"
#include "app/shell/AppModel.hpp"

namespace ferrow {

namespace {

using Color = LaneState::Color;

std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string percent(double fraction) {
    if (!std::isfinite(fraction)) return "0";
    return std::to_string(static_cast<long long>(fraction * 100));
}

std::string roleLabel(const std::string& role) {
    if (role == "fpv") return "FPV";
    if (role == "pilot") return "Pilot";
    if (role == "photographer") return "Photographer";
    return role;  // "360" and anything else unchanged
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string AppModel::remainingTimeText(int s) {
    if (s < 90) return "under 2 min left";
    if (s < 3600) return "about " + std::to_string((s + 30) / 60) + " min left";
    return "about " + std::to_string(s / 3600) + " h " + std::to_string((s % 3600) / 60) + " min left";
}

void AppModel::clearWaitingStatus() {
    if (status_.rfind("Please stand by", 0) == 0) setStatus("");
}

void AppModel::handle(const EngineEvent& event, const std::string& card) {
    using E = EngineEvent;
    const auto before = layoutSignature();
    if (const auto* start = event.as<E::CardStart>()) startLane(card, start->card);
    focus_ = laneIndex(card);

    if (const auto* e = event.as<E::Log>()) {
        addLog(e->text, e->tag);
    } else if (const auto* e = event.as<E::Preview>()) {
        lane().previewCaption = e->caption;
        lane().previewPath = e->path;
        lane().previewQuarter.clear();
        if (lanes.size() >= 2) shrinkPreviews();
    } else if (const auto* e = event.as<E::CloudDownload>()) {
        LaneState& l = lane();
        if (e->done >= e->total && e->total >= 1) {
            l.cloudLine.clear();
            l.cloudFraction = 0;
            l.cloudActive = false;
        } else {
            l.cloudActive = true;
            l.cloudFraction = e->bytesTotal == 0 ? 0 : double(e->bytesDone) / double(e->bytesTotal);
            const std::string time = e->etaSeconds ? remainingTimeText(*e->etaSeconds) : "time left: calculating…";
            std::string speed;
            if (e->bytesPerSecond) {
                char buffer[64];
                std::snprintf(buffer, sizeof buffer, "  ·  %.1f MB/s", *e->bytesPerSecond / 1'000'000);
                speed = buffer;
            }
            std::string line = "Downloading from the cloud drive…  " + std::to_string(e->done) + " of " +
                               std::to_string(e->total) + " files";
            if (e->active >= 1) line += " (" + std::to_string(e->active) + " arriving now)";
            line += "  ·  " + CloudFiles::gb(e->bytesDone) + " of " + CloudFiles::gb(e->bytesTotal) + speed +
                    "  ·  " + time;
            l.cloudLine = line;
            l.p1Src = line;
            setStatus("Downloading cloud files to this computer — " + percent(l.cloudFraction) + "%  ·  " + time);
        }
    } else if (const auto* e = event.as<E::FilePct>()) {
        LaneState& l = lane();
        const std::string info = std::to_string(e->pct) + "%   " + e->speed + "   ETA " + e->eta;
        if (l.activePass != 1) {
            if (l.p3Indeterminate) {
                l.p3Indeterminate = false;
                l.p3OverallIndeterminate = false;
            }
            l.p3Fraction = e->pct / 100.0;
            l.p3Info = info;
        } else {
            if (l.p1Indeterminate) {
                l.p1Indeterminate = false;
                l.overallIndeterminate = false;
                std::string piece = l.p1Src;
                if (const auto at = piece.rfind("card: "); at != std::string::npos) piece = piece.substr(at + 6);
                piece = piece.substr(0, piece.find('/'));
                l.p1Src = "Copying: " + piece + "/  →  local staging";
            }
            l.p1Fraction = e->pct / 100.0;
            l.p1Info = info;
        }
        l.hudPass1 = std::to_string(e->pct) + "%  " + e->speed + "  ETA " + e->eta;
        l.hudTransfer = "P" + std::to_string(l.activePass) + " " + l.hudPass1 +
                        (l.hudFiles.empty() ? "" : "  " + l.hudFiles);
        l.hudTransferColor = Color::blue;
    } else if (const auto* e = event.as<E::Overall>()) {
        LaneState& l = lane();
        l.hudFiles = std::to_string(e->done) + "/" + std::to_string(e->total);
        const double fraction = e->total < 1 ? 0 : double(e->done) / double(e->total);
        const std::string label = "Overall: " + std::to_string(e->done) + " of " + std::to_string(e->total) + " files";
        if (l.activePass == 1) {
            l.overallLabel = label;
            l.overallFraction = fraction;
        } else {
            l.p3OverallLabel = label;
            l.p3OverallFraction = fraction;
        }
    } else if (const auto* e = event.as<E::Pass1Start>()) {
        clearWaitingStatus();
        LaneState& l = lane();
        l.resetBars();
        l.step = 1;
        l.activePass = 1;
        l.p1Label = "Pass 1 — Copy to this computer  ▶";
        l.p1Src = "Scanning card: " + lastComponent(e->src) + "/  →  your cache…";
        l.p1Indeterminate = true;
        l.overallIndeterminate = true;
    } else if (event.is<E::Pass1Done>()) {
        clearWaitingStatus();
        LaneState& l = lane();
        l.p1Fraction = 1.0;
        l.p1Indeterminate = false;
        l.overallIndeterminate = false;
        l.p1Info.clear();
        l.p1Label = "Pass 1 — Copy to this computer  ✓";
        l.hudTransfer = "P1 copy complete";
        l.hudTransferColor = Color::green;
    } else if (event.is<E::Pass2Start>()) {
        LaneState& l = lane();
        l.step = 2;
        l.p2Label = "Pass 2 — Checksumming staged files vs card…";
        l.p2Indeterminate = true;
    } else if (const auto* e = event.as<E::Pass2Progress>()) {
        LaneState& l = lane();
        l.p2Indeterminate = false;
        l.p2Fraction = e->fraction;
        l.p2Label = "Comparing every file on this computer with the card…  " + percent(e->fraction) + "%";
    } else if (const auto* e = event.as<E::Pass2Done>()) {
        clearWaitingStatus();
        LaneState& l = lane();
        l.p2Indeterminate = false;
        l.p2Fraction = e->ok ? 1.0 : 0;
        l.p2Label = e->ok ? "✓ 0 deltas — copy verified" : "✗ Copy mismatch — check log";
        l.hudVerify = e->ok ? "0 deltas" : "MISMATCH";
        l.hudVerifyColor = e->ok ? Color::green : Color::red;
    } else if (event.is<E::Pass2Skipped>()) {
        LaneState& l = lane();
        if (l.step < 3) l.step = 2;
        clearWaitingStatus();
        l.p2Indeterminate = false;
        l.p2Fraction = 1.0;
        l.p2Label = "⏭ Skipped — the copy check is off";
        l.hudVerify = "skipped";
        l.hudVerifyColor = Color::yellow;
    } else if (const auto* e = event.as<E::Pass3Start>()) {
        clearWaitingStatus();
        LaneState& l = lane();
        l.step = 3;
        l.activePass = 3;
        l.p3Src = "Uploading: " + lastComponent(e->src) + "/  →  " + destinationLabel();
        l.p3Indeterminate = true;
        l.p3OverallIndeterminate = true;
    } else if (const auto* e = event.as<E::Pass3Done>()) {
        LaneState& l = lane();
        l.p3Indeterminate = false;
        l.p3OverallIndeterminate = false;
        l.p3Fraction = e->ok ? 1.0 : 0;
        l.p3Info = e->ok ? "✓ Upload complete — checksum verified on " + destinationLabel()
                         : "✗ Upload failed — check log";
        l.hudTransfer = e->ok ? "P3 uploaded + verified" : "P3 upload FAILED";
        l.hudTransferColor = e->ok ? Color::green : Color::red;
    } else if (const auto* e = event.as<E::Routing>()) {
        LaneState& l = lane();
        if (e->fallback) {
            l.hudRouting = "(classify fallback)";
            l.hudRoutingColor = Color::yellow;
        } else {
            l.hudRouting = e->lanes < 2 ? "single" : "split x" + std::to_string(e->lanes);
            l.hudRoutingColor = Color::blue;
        }
    } else if (const auto* e = event.as<E::Lens>()) {
        lane().hudLens = e->text;
        lane().hudLensInferred = e->adapterInferred;
    } else if (const auto* e = event.as<E::Clock>()) {
        hudClock = ClockLine{e->text, e->ok};
    } else if (const auto* e = event.as<E::ClockLevel>()) {
        clockErrorSeconds = e->errorSeconds;
        clockSummary = e->summary;
    } else if (const auto* e = event.as<E::StagingMoved>()) {
        stagingOverride = e->path;
        stagingCacheValid = false;
        if (hooks_.refreshStagingMenu) hooks_.refreshStagingMenu();
    } else if (const auto* e = event.as<E::Duplicates>()) {
        char size[32];
        std::snprintf(size, sizeof size, "%.1f GB", double(e->bytes) / double(1ULL << 30));
        hudDuplicates = std::to_string(e->count) + " clip" + (e->count == 1 ? "" : "s") + " (" + size +
                        ") already uploaded — " + (e->skipped ? "SKIPPED, not uploaded again" : "will be uploaded AGAIN");
    } else if (const auto* e = event.as<E::Heartbeat>()) {
        lane().hudHeartbeat = e->ts;
    } else if (const auto* e = event.as<E::Status>()) {
        setStatus(e->text);
    } else if (const auto* e = event.as<E::CardRenamed>()) {
        lane().cardName = e->newName;
        lane().hudCard = e->newName;
    } else if (const auto* e = event.as<E::SourceKind>()) {
        lane().sourceKind = e->text;
        setStatus(replaceAll(status_, "Card detected", e->text + " detected"));
    } else if (const auto* e = event.as<E::CardStart>()) {
        LaneState& l = lane();
        l.resetBars();
        l.sourceKind = "Card";
        l.cloudLine.clear();
        l.cloudActive = false;
        l.cloudFraction = 0;
        l.previewCaption.clear();
        l.previewPath.clear();
        l.previewQuarter.clear();
        l.cardName = e->card;
        l.hudCard = e->card;
        l.hudSessionStart = queue_.now();
        hudDuplicates.reset();
        hudClock.reset();
        clockErrorSeconds.reset();
        clockSummary.clear();
        stagingOverride.reset();
        stagingCacheValid = false;
        setStatus("Card detected — starting in 10s, press Snooze to cancel…");
        showWindow();
    } else if (const auto* e = event.as<E::Identity>()) {
        destination = destinationLabel() + "  /" + Destination::module(e->role) + "/" + pilotID + "/…";
        hudRole = roleLabel(e->role);
        LaneState& l = lane();
        l.droneShortcode = e->shortcode;
        l.droneModel = e->model;
        l.droneRole = e->role;
    } else if (const auto* e = event.as<E::Inventory>()) {
        LaneState& l = lane();
        l.inventory = e->inventory;
        if (e->inventory && e->inventory->panoTiles.groups >= 1) l.panoSets = static_cast<int>(e->inventory->panoTiles.groups);
    }

    focus_.reset();
    applyLayoutIfChanged(before);
}

}  // namespace ferrow
