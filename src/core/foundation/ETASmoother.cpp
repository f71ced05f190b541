/*
 * Blends a windowed and an overall rate from byte samples, then smooths first the total size and
 * then the remaining time. Each update builds on the totalEstimate, eta and lastT left by earlier
 * ones, so samples must come in time order and one object serves one transfer.
 */
#include "foundation/ETASmoother.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ferrow {

namespace {

std::int64_t roundForDisplay(double value) {
    double v = std::min(std::max(value, 0.0), ETASmoother::maxDisplaySeconds);
    const double step = v < 3600 ? 5.0 : 30.0;
    // Below an hour 63 becomes 65; above it 3,700 becomes 3,690.
    return static_cast<std::int64_t>(std::round(v / step) * step);
}

}  // namespace

std::string ETASmoother::Reading::speedText() const {
    if (!bytesPerSecond) return "—";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fMB/s", *bytesPerSecond / 1'000'000.0);
    return buf;
}

std::string ETASmoother::Reading::etaText() const {
    if (!etaSeconds) return "calculating…";
    return format(*etaSeconds);
}

std::string ETASmoother::format(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60));
    return buf;
}

ETASmoother::Reading ETASmoother::update(double bytes, int pct, double now) {
    if (!first) {
        first = Sample{now, bytes};
        lastT = now;
    }
    samples.push_back(Sample{now, bytes});
    while (samples.size() > 2 && now - samples.front().time > windowSeconds) samples.pop_front();

    std::optional<double> rate;
    const Sample& oldest = samples.front();
    // Demanding progress as well as three seconds keeps the rate above zero for the division
    // below.
    if (now - oldest.time >= 3.0 && oldest.bytes < bytes) {
        const double windowRate = (bytes - oldest.bytes) / (now - oldest.time);
        const double sinceFirst = now - first->time;
        const double overallRate = sinceFirst > 0 ? (bytes - first->bytes) / sinceFirst : windowRate;
        rate = overallRate > 0 ? windowWeight * windowRate + (1.0 - windowWeight) * overallRate : windowRate;
    }

    if (pct >= 100) {
        eta = 0.0;
        return Reading{rate, 0};
    }
    if (pct > 0) {
        // 50 MB at 20 percent suggests a total of 250 MB. pct is a whole number, so this guess
        // jumps, and the average damps it.
        const double rawTotal = bytes * 100.0 / pct;
        totalEstimate = totalEstimate ? *totalEstimate + totalAlpha * (rawTotal - *totalEstimate) : rawTotal;
    }

    if (!rate) return Reading{};
    if (!totalEstimate || now - first->time < warmupSeconds || pct < warmupPercent) {
        return Reading{rate, std::nullopt};
    }

    const double raw = std::max(*totalEstimate - bytes, 0.0) / *rate;
    double next;
    if (!eta) {
        next = raw;
    } else {
        // The old value first counts down by the time passed, then moves towards raw. With eta
        // 100, two seconds gone and raw 200, base is 98 and next 113.3, which the rise limit cuts
        // to 102.9. The base + 1.0 lets a value near zero rise at all.
        const double base = std::max(*eta - (now - lastT), 0.0);
        next = base + alpha * (raw - base);
        if (next > base) next = std::min(next, std::max(base * maxRise, base + 1.0));
    }
    eta = next;
    // Moves only together with eta, so after updates without a rate the countdown makes up the
    // whole gap.
    lastT = now;
    return Reading{rate, roundForDisplay(next)};
}

}  // namespace ferrow
