#pragma once
// One card's lane in the main window: the values the window draws for it.
// Written only by the app model, on the main thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cards/CardInventory.hpp"
#include "destinations/LocalCopy.hpp"

namespace ferrow {

struct LaneState {
    using Color = LocalCopy::HUDColor;

    LaneState();

    std::uint64_t id;  // a new one for every new lane value: lists identify lanes by it
    std::string key;   // the card key of its run; lookups go by it
    int number = 0;    // the spoken lane number ("Lane 2"); 0 while none
    std::string cardName = "—";
    std::string sourceKind = "Card";
    int step = 0;  // 0 before the copy, then 1 copy, 2 verify, 3 upload
    bool finished = false;
    std::optional<std::chrono::system_clock::time_point> finishedAt;

    std::string cloudLine;
    bool cloudActive = false;
    double cloudFraction = 0;
    // The card's preview picture is the JPEG file at previewPath (empty: none).
    std::string previewCaption;
    std::string previewPath;
    // The reduced copy shown when several lanes share the preview (empty: none).
    std::string previewQuarter;

    int activePass = 1;
    std::string p1Label = "Pass 1 — Copy to this computer";
    std::string p1Src = "Starting…";
    std::string p1Info;
    double p1Fraction = 0;
    bool p1Indeterminate = false;
    std::string overallLabel;
    double overallFraction = 0;
    bool overallIndeterminate = false;
    std::string p2Label = "Waiting…";
    double p2Fraction = 0;
    bool p2Indeterminate = false;
    std::string p3Label = "Pass 3 — Upload";
    std::string p3Src, p3Info;
    double p3Fraction = 0;
    bool p3Indeterminate = false;
    std::string p3OverallLabel;
    double p3OverallFraction = 0;
    bool p3OverallIndeterminate = false;

    std::string hudRouting = "—";
    Color hudRoutingColor = Color::blue;
    std::string hudLens;
    bool hudLensInferred = false;
    std::string hudTransfer = "—";
    Color hudTransferColor = Color::gray;
    std::string hudVerify = "—";
    Color hudVerifyColor = Color::gray;
    std::optional<double> hudHeartbeat;
    std::string hudCard;
    std::optional<std::chrono::system_clock::time_point> hudSessionStart;
    std::string hudPass1;
    std::string hudFiles;
    bool isFuji = false;  // a Fuji stills card: its bars take the Fuji colour
    std::string droneShortcode, droneModel, droneRole;
    std::optional<CardInventory> inventory;
    int panoSets = 0;

    // Puts the pass bars and the status panel's transfer texts back to their
    // start values; identity, step, preview, drone and inventory stay.
    void resetBars();

    // "card", "folder", "drone storage"; every other kind is "cloud drive".
    [[nodiscard]] std::string sourceNoun() const;

    bool operator==(const LaneState&) const = default;
};

}  // namespace ferrow
