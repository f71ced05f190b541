#include "engine/shared/RunQuestions.hpp"

#include <utility>

namespace ferrow {

void RunQuestions::setStagingShortageHandler(StagingShortageHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onStagingShortage_ = std::move(handler);
}

RunQuestions::StagingShortageHandler RunQuestions::stagingShortageHandler() const {
    std::lock_guard<std::mutex> guard(lock_);
    return onStagingShortage_;
}

std::optional<std::filesystem::path> RunQuestions::askStagingShortage(
    std::uint64_t needed, std::uint64_t free, const std::vector<StagingCandidate>& options) const {
    const StagingShortageHandler handler = stagingShortageHandler();
    if (!handler) return std::nullopt;
    return handler(needed, free, options);
}

void RunQuestions::setLargeCardHandler(LargeCardHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onLargeCard_ = std::move(handler);
}

void RunQuestions::warnLargeCard(double cardGB, double freeGB) const {
    LargeCardHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handler = onLargeCard_;
    }
    if (handler) handler(cardGB, freeGB);
}

void RunQuestions::setClockFindingHandler(ClockFindingHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onClockFinding_ = std::move(handler);
}

void RunQuestions::reportClockFinding(const ClockCheck::Verdict& verdict) const {
    ClockFindingHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handler = onClockFinding_;
    }
    if (handler) handler(verdict);
}

}  // namespace ferrow
