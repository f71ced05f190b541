/*
 * Measures how long a TCP connection to a target takes, again and again on a background thread,
 * and hands each outcome to a callback. The loop asks target for a host and port, times the
 * connection through connectMs_ and calls onResult on the worker thread. running_ and stopping_
 * are shared under lock_; stop wakes the thread and joins it.
 */
#include "foundation/HudProbe.hpp"

#include <chrono>

#include "foundation/TCPProbe.hpp"
#include "platform/ThreadName.hpp"

namespace ferrow {

HudProbe::HudProbe(ConnectMs connectMs) : connectMs_(std::move(connectMs)) {}

HudProbe::~HudProbe() { stop(); }

std::optional<double> HudProbe::defaultConnectMs(const std::string& host, int port) {
    const auto start = std::chrono::steady_clock::now();
    const int r = TCPProbe::connectResult(host, port, 2.0);
    const auto end = std::chrono::steady_clock::now();
    if (r != 0) return std::nullopt;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::optional<HUD::NASProbe> HudProbe::probeOnce(double now) {
    std::optional<Target> t = target ? target() : std::nullopt;
    if (!t) return std::nullopt;
    // A failed connection still gives a probe, with no time in it; nullopt is kept for having no
    // target.
    std::optional<double> ms = connectMs_ ? connectMs_(t->host, t->port) : std::nullopt;
    return HUD::NASProbe{now, ms.has_value(), ms, t->host, t->port, false};
}

void HudProbe::start() {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
}

void HudProbe::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return;
        stopping_ = true;
    }
    // Joined with lock_ released: loop takes the same lock to read stopping_, so joining under it
    // would deadlock.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(lock_);
    running_ = false;
}

void HudProbe::loop() {
    setCurrentThreadName("hud-probe");
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_) return;
        }
        using namespace std::chrono;
        const double now = duration<double>(system_clock::now().time_since_epoch()).count();
        auto result = probeOnce(now);
        if (onResult) onResult(result);
        std::unique_lock<std::mutex> g(lock_);
        // The wait tests stopping_ before it sleeps, so a stop that came during the probe is not
        // missed, and one that comes later ends the interval early.
        if (wake_.wait_for(g, duration<double>(intervalSec), [this] { return stopping_; })) return;
    }
}

}  // namespace ferrow
