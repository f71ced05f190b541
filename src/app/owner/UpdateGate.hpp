#pragma once
// Whether an automatic update may relaunch the application now.

namespace ferrow::UpdateGate {

// Only when no card runs, none waits for a lane and no run's question is open.
inline bool mayRelaunch(int activeRuns, int waiting, int pendingDialogs) {
    return activeRuns <= 0 && waiting <= 0 && pendingDialogs <= 0;
}

}  // namespace ferrow::UpdateGate
