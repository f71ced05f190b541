#pragma once
// Values of the status panel shared by its builders and the probes feeding it.

#include <optional>
#include <string>

namespace ferrow::HUD {

// Seconds between two reachability probes.
inline constexpr double probeIntervalSec = 10.0;

// One reachability probe of the destination.
struct NASProbe {
    double ts = 0;                    // seconds since 1970 when the probe started
    bool ok = false;                  // the connection succeeded
    std::optional<double> latencyMs;  // the connection time
    std::string host;
    int port = 0;
    bool lan = false;                 // the TCP probe always sets false

    bool operator==(const NASProbe&) const = default;
};

}  // namespace ferrow::HUD
