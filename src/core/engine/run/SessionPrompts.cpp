/*
 * Answers four questions without asking anyone: each returns at once, ignoring the request and the
 * time limit, with naming skipped once, the slow link continued once, or no staging place chosen.
 */
#include "engine/run/SessionPrompts.hpp"

namespace ferrow {

NameCardAnswer SessionPrompts::nameCard(const NameCardRequest&, double) { return NameCardSkipOnce{}; }

NameDeviceAnswer SessionPrompts::nameDevice(const NameDeviceRequest&, double) { return NameDeviceSkipOnce{}; }

SlowLinkAnswer SessionPrompts::slowLink(const SlowLinkRequest&, double) { return SlowLinkAnswer::continueOnce; }

std::optional<std::string> SessionPrompts::stagingShortage(const std::string&, std::uint64_t, std::uint64_t,
                                                           const std::vector<StagingCandidate>&, double) {
    return std::nullopt;
}

}  // namespace ferrow
