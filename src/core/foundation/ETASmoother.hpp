#pragma once
// Turns the noisy progress samples of one transfer into a steady rate and a
// remaining time that counts down smoothly and rises only slowly.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace ferrow {

struct ETASmoother {
    struct Reading {
        std::optional<double> bytesPerSecond;
        std::optional<std::int64_t> etaSeconds;

        // "118.4MB/s", or "—" without a rate.
        std::string speedText() const;
        // "0:01:05", or "calculating…" without a remaining time.
        std::string etaText() const;
    };

    struct Sample {
        double time = 0;
        double bytes = 0;
    };

    double windowSeconds = 90;
    double windowWeight = 0.7;
    double alpha = 0.15;
    double totalAlpha = 0.2;
    double warmupSeconds = 20;
    int warmupPercent = 2;
    double maxRise = 1.05;

    std::optional<Sample> first;
    std::deque<Sample> samples;
    std::optional<double> totalEstimate;
    std::optional<double> eta;
    double lastT = 0;

    // One progress sample: bytes done, percent done, seconds on a monotonic
    // clock.
    Reading update(double bytes, int pct, double now);

    // Seconds as "H:MM:SS" (hours not limited to two digits).
    static std::string format(std::int64_t seconds);

    // Remaining times are capped here for display (about 31 years).
    static constexpr double maxDisplaySeconds = 1e9;
};

}  // namespace ferrow
