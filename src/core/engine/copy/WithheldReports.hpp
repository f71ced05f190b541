#pragma once
// What the steps on a copy tell while that copy's proof is still going, of
// the kind others take for fact or that outlives the run (a doubted clock
// filed for the fleet and kept in the preferences, the clock check's and
// the camera settings' records): held back until the proof holds, then
// told in the order held; withdrawn, never told, when the proof fails, so
// that nothing is reported of a copy that was not shown to be the card's.
// Held from the steps' thread; released or withdrawn once it has ended.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace ferrow {

class WithheldReports {
public:
    // Held; `tell` runs on release.
    void hold(std::function<void()> tell);
    // Tells each report held, in order; none is held afterwards.
    void release();
    // Drops each report held, and returns how many there were.
    std::size_t withdraw();

private:
    std::mutex lock_;
    std::vector<std::function<void()>> held_;
};

}  // namespace ferrow
