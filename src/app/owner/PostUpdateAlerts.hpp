#pragma once
// After every launch, once the model is idle: record the running version,
// turn Start at Login back on when an update switched it off, and raise the
// alerts the post-update decisions call for. Nothing in a sandboxed or demo
// run.

#include <functional>
#include <optional>
#include <string>

#include "app/owner/PostUpdateCheck.hpp"

namespace ferrow {

class AppModel;
class LoginItem;

namespace PostUpdateAlerts {

inline constexpr double firstCheckSec = 6;
inline constexpr double retrySec = 60;

struct Services {
    const LoginItem* loginItem = nullptr;
    // One modal alert per issue, in order.
    std::function<void(PostUpdateCheck::Issue)> alert;
    // A single probe of the destination: the connect error number, none when
    // it connected or there is nothing to probe.
    std::function<std::optional<int>()> probeDestination;
};

// Schedules the check 6 s from now (then every 60 s while busy).
void run(AppModel& model, Services services, bool demo);
// The check itself, on the main thread.
void check(AppModel& model, const Services& services);

}  // namespace PostUpdateAlerts

}  // namespace ferrow
