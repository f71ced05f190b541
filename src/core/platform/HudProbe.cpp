/*
 * Runs a loop on its own thread that asks for the target, times one connection and hands the
 * outcome to `onResult`, then waits out the interval. `probeOnce` does a single round and can be
 * called without the thread.
 */
#include "platform/HudProbe.hpp"

#include <chrono>

#include "foundation/TCPProbe.hpp"

namespace ferrow {

HudProbe::HudProbe(ConnectMs connectMs) : connectMs_(std::move(connectMs)) {}

// Stops here while the members the loop reaches through `this` still exist.
HudProbe::~HudProbe() { stop(); }

std::optional<double> HudProbe::defaultConnectMs(const std::string& host, int port) {
    // Elapsed time uses the steady clock, which clock adjustments cannot bend.
    const auto start = std::chrono::steady_clock::now();
    const int r = TCPProbe::connectResult(host, port, 2.0);
    const auto end = std::chrono::steady_clock::now();
    if (r != 0) return std::nullopt;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::optional<HUD::NASProbe> HudProbe::probeOnce(double now) {
    std::optional<Target> t = target ? target() : std::nullopt;
    if (!t) return std::nullopt;
    // No time means a failed connection, still reported as a probe with `ok` false.
    std::optional<double> ms = connectMs_ ? connectMs_(t->host, t->port) : std::nullopt;
    return HUD::NASProbe{now, ms.has_value(), ms, t->host, t->port, false};
}

void HudProbe::start() {
    thread_.start("hud-probe", [this] {
        while (!thread_.stopRequested()) {
            using namespace std::chrono;
            const double now = duration<double>(system_clock::now().time_since_epoch()).count();
            auto result = probeOnce(now);
            // Called without a target too, then with none.
            if (onResult) onResult(result);
            if (thread_.waitFor(intervalSec)) return;
        }
    });
}

void HudProbe::stop() { thread_.stop(); }

}  // namespace ferrow
