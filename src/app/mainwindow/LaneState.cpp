/*
 * Puts a lane's progress bars back to their declared defaults, with pass 1 active, while its step,
 * finished flag, cloud, preview and HUD values stay as they were.
 */
#include "app/mainwindow/LaneState.hpp"

namespace ferrow {

void LaneState::resetBars() {
    activePass = 1;
    p1Label.clear();
    p1Src.clear();
    p1Info.clear();
    p1Fraction = 0;
    p1Indeterminate = false;
    overallLabel.clear();
    overallFraction = 0;
    overallIndeterminate = false;
    p2Label.clear();
    p2Fraction = 0;
    p2Indeterminate = false;
    p3Src.clear();
    p3Info.clear();
    p3Fraction = 0;
    p3Indeterminate = false;
    p3OverallLabel.clear();
    p3OverallFraction = 0;
    p3OverallIndeterminate = false;
}

}  // namespace ferrow
