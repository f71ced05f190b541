#pragma once
// One card's lane in the main window: the values the window draws for it.
// Written only by the app model, on the main thread.

#include <chrono>
#include <optional>
#include <string>

#include "destinations/LocalCopy.hpp"

namespace ferrow {

struct LaneState {
    using Color = LocalCopy::HUDColor;

    std::string key;  // the card key of its run
    int number = 1;   // "Lane 2"
    std::string cardName;
    std::string sourceKind = "Card";
    int step = 0;  // 1 copy, 2 verify, 3 upload
    bool finished = false;
    std::optional<std::chrono::system_clock::time_point> finishedAt;

    std::string cloudLine;
    bool cloudActive = false;
    double cloudFraction = 0;
    std::string previewCaption;
    std::string previewPath;

    int activePass = 1;
    std::string p1Label, p1Src, p1Info;
    double p1Fraction = 0;
    bool p1Indeterminate = false;
    std::string overallLabel;
    double overallFraction = 0;
    bool overallIndeterminate = false;
    std::string p2Label;
    double p2Fraction = 0;
    bool p2Indeterminate = false;
    std::string p3Src, p3Info;
    double p3Fraction = 0;
    bool p3Indeterminate = false;
    std::string p3OverallLabel;
    double p3OverallFraction = 0;
    bool p3OverallIndeterminate = false;

    std::string hudRouting;
    Color hudRoutingColor = Color::gray;
    std::string hudLens;
    bool hudLensInferred = false;
    std::string hudTransfer;
    Color hudTransferColor = Color::gray;
    std::string hudVerify;
    Color hudVerifyColor = Color::gray;
    double hudHeartbeat = 0;
    std::string hudCard;
    std::optional<std::chrono::system_clock::time_point> hudSessionStart;
    std::string hudPass1;
    std::string hudFiles;
    std::string droneShortcode, droneModel, droneRole;
    bool hasInventory = false;
    int panoSets = 0;

    // Empties the three pass bars and the overall bars.
    void resetBars();

    bool operator==(const LaneState&) const = default;
};

}  // namespace ferrow
