#pragma once
// The questions a card run's steps ask its owner, and the findings they
// tell it, while they work: each goes to the handler the owner set, or to
// no one. A step asks through these and never knows who answers.
//
// Shared by the run thread and its helpers; the handlers are guarded, and a
// handler is called outside the guard.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/shared/StagingCandidate.hpp"

namespace ferrow {

namespace ClockCheck {
struct Verdict;
}

class RunQuestions {
public:
    // Asked when no robust drive has room to stage `needed` bytes: a place
    // the pilot chose among `options`, or none.
    using StagingShortageHandler = std::function<std::optional<std::filesystem::path>(
        std::uint64_t needed, std::uint64_t free, const std::vector<StagingCandidate>& options)>;
    void setStagingShortageHandler(StagingShortageHandler handler);
    StagingShortageHandler stagingShortageHandler() const;
    // None without a handler.
    std::optional<std::filesystem::path> askStagingShortage(std::uint64_t needed, std::uint64_t free,
                                                            const std::vector<StagingCandidate>& options) const;

    // Told when the card holds at least the "large card" threshold.
    using LargeCardHandler = std::function<void(double cardGB, double freeGB)>;
    void setLargeCardHandler(LargeCardHandler handler);
    void warnLargeCard(double cardGB, double freeGB) const;

    // Told of each recording device whose clock the clock check doubts.
    using ClockFindingHandler = std::function<void(const ClockCheck::Verdict&)>;
    void setClockFindingHandler(ClockFindingHandler handler);
    void reportClockFinding(const ClockCheck::Verdict& verdict) const;

private:
    mutable std::mutex lock_;
    StagingShortageHandler onStagingShortage_;
    LargeCardHandler onLargeCard_;
    ClockFindingHandler onClockFinding_;
};

}  // namespace ferrow
