/*
 * Tells a drone's own storage from a card read through the drone, and turns a byte count into copy
 * times and their wording. The two tests are never both true: an onboard label settles it, and
 * otherwise the presence of a size token does.
 */
#include "cards/DroneLink.hpp"

#include <cmath>
#include <cstdio>

#include "cards/CardNaming.hpp"

namespace ferrow::DroneLink {

bool isOnboardStorage(const CardMediaProbe& probe, std::string_view label) {
    return CardNaming::isOnboardLabel(label) ||
           (CardNaming::isOnboard(probe) && !CardNaming::sizeToken(probe.sizeGB));
}

bool isCardThroughDrone(const CardMediaProbe& probe, std::string_view label) {
    return CardNaming::isOnboard(probe) && !CardNaming::isOnboardLabel(label) &&
           CardNaming::sizeToken(probe.sizeGB).has_value();
}

Estimate estimate(std::uint64_t bytes) {
    // 35 GB is 35000 MB: 1000 seconds through the drone, 87.5 through a reader.
    const double mb = static_cast<double>(bytes) / 1e6;
    return {mb / droneMBps, mb / readerMBps};
}

std::string duration(double seconds) {
    const double s = std::round(seconds);  // halves away from zero
    // Zero or less still reads "about 1 second".
    const double n = s > 1 ? s : 1;
    char text[64];
    if (s <= 89) {
        std::snprintf(text, sizeof text, "about %.0f second%s", n, n == 1 ? "" : "s");
        return text;
    }
    // From 90 seconds on: 90 gives 1.5, rounded to "about 2 minutes". Hours start at 90 minutes,
    // as "about 1.5 hours".
    const double m = std::round(n / 60);
    if (m <= 89) {
        std::snprintf(text, sizeof text, "about %.0f minute%s", m, m == 1 ? "" : "s");
        return text;
    }
    const double h = m / 60;
    std::snprintf(text, sizeof text, h < 10 ? "about %.1f hours" : "about %.0f hours", h);
    return text;
}

}  // namespace ferrow::DroneLink
