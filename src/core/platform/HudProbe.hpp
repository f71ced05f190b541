#pragma once
// Times a TCP connection to the destination every few seconds for the
// status panel, on its own thread.

#include <functional>
#include <optional>
#include <string>

#include "platform/HUD.hpp"
#include "foundation/StoppableThread.hpp"

namespace ferrow {

class HudProbe {
public:
    struct Target {
        std::string host;
        int port = 0;
    };
    // One timed connection: milliseconds, or none on failure.
    using ConnectMs = std::function<std::optional<double>(const std::string& host, int port)>;

    explicit HudProbe(ConnectMs connectMs = defaultConnectMs);
    ~HudProbe();  // stops the thread
    HudProbe(const HudProbe&) = delete;
    HudProbe& operator=(const HudProbe&) = delete;

    // Set these before `start`. `onResult` runs on the probe thread.
    std::function<void(const std::optional<HUD::NASProbe>&)> onResult;
    std::function<std::optional<Target>()> target;
    double intervalSec = HUD::probeIntervalSec;

    // Starts the "hud-probe" thread once; later calls do nothing.
    void start();
    // Ends the thread and waits for it (at most one probe's time).
    void stop();

    // One probe; none when there is no target.
    std::optional<HUD::NASProbe> probeOnce(double now);

    // Wall-clock milliseconds of TCPProbe::connectResult with 2 s, or none.
    static std::optional<double> defaultConnectMs(const std::string& host, int port);

private:
    ConnectMs connectMs_;
    StoppableThread thread_;
};

}  // namespace ferrow
