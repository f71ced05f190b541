/*
 * Gives each new lane value its id, resets the progress fields between passes or cards, and turns
 * a source kind into the noun used in sentences. The ids come from one process-wide counter that
 * starts at 1.
 */
#include "app/models/LaneState.hpp"

#include <atomic>

namespace ferrow {

namespace {

std::uint64_t nextLaneID() {
    // Atomic, so two lanes built at the same moment on different threads still get different ids.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

}  // namespace

LaneState::LaneState() : id(nextLaneID()) {}

void LaneState::resetBars() {
    // A default lane supplies the start texts, which keeps the header's initialisers their one
    // source. Building it uses up an id, so ids can have gaps; this lane keeps its own.
    const LaneState start;
    activePass = 1;
    p1Label = start.p1Label;
    p1Src = start.p1Src;
    p2Label = start.p2Label;
    p3Label = start.p3Label;
    hudRouting = start.hudRouting;
    hudTransfer = start.hudTransfer;
    hudVerify = start.hudVerify;
    hudRoutingColor = Color::blue;
    hudTransferColor = Color::gray;
    hudVerifyColor = Color::gray;
    for (std::string* text : {&p1Info, &overallLabel, &p3Src, &p3Info, &p3OverallLabel, &hudLens, &hudPass1, &hudFiles})
        text->clear();
    for (double* fraction : {&p1Fraction, &overallFraction, &p2Fraction, &p3Fraction, &p3OverallFraction}) *fraction = 0;
    for (bool* flag : {&p1Indeterminate, &overallIndeterminate, &p2Indeterminate, &p3Indeterminate,
                       &p3OverallIndeterminate, &hudLensInferred})
        *flag = false;
    hudHeartbeat.reset();
}

std::string LaneState::sourceNoun() const {
    if (sourceKind == "Card") return "card";
    if (sourceKind == "Folder") return "folder";
    if (sourceKind == "Drone Storage") return "drone storage";
    return "cloud drive";
}

}  // namespace ferrow
