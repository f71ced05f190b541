/*
 * Decides when clock help is offered, which help topic fits a device, and how strongly an error is
 * coloured. These are pure functions without shared state; hue builds on fraction, so a change to
 * the scale moves the colours too.
 */
#include "metadata/clock/ClockHelp.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/ASCII.hpp"

namespace ferrow {

namespace ClockHelp {

bool shouldOffer(std::optional<std::int64_t> errorSeconds, std::optional<bool> clockRowOK) {
    // A bad clock row is enough by itself, even when the size of the error is unknown.
    if (clockRowOK == false) return true;
    return errorSeconds && *errorSeconds >= offerAfterSeconds;
}

std::string topicID(std::optional<std::string_view> family, const std::string& shortcode, const std::string& model) {
    if (family) {
        static const std::pair<std::string_view, const char*> topics[] = {
            {"air", "clock-air"},       {"mini", "clock-mini"},     {"mavic", "clock-mavic"},
            {"avata", "clock-avata"},   {"avata2", "clock-avata"},  {"avata360", "clock-avata"},
            {"neo", "clock-neo"},       {"neo2", "clock-neo"},      {"goggles", "clock-goggles"},
            {"osmo", "clock-osmo"},     {"generic", overviewID}};
        for (const auto& [raw, topic] : topics)
            if (*family == raw) return topic;
    }
    // Also reached by a family that is not in the table. Dropping everything but letters and
    // digits makes "X-H2" and "xh2" the same key.
    std::string key;
    for (char c : ASCII::lowercased(shortcode))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
    if (key == "gfx100ii" || key == "xh2" || key == "nkd40") return "clock-camera";
    const std::string lowered = ASCII::lowercased(model);
    for (const char* maker : {"fuji", "gfx", "nikon"})
        if (lowered.find(maker) != std::string::npos) return "clock-camera";
    return overviewID;
}

}  // namespace ClockHelp

namespace ClockSeverity {

double fraction(std::int64_t errorSeconds) {
    if (errorSeconds <= 0) return 0;
    // The added 1 makes 43200 s give exactly 1; 899 s gives log10(900) / log10(43201), about 0.64.
    const double f = std::log10(static_cast<double>(errorSeconds) + 1) / std::log10(43201.0);
    return std::clamp(f, 0.0, 1.0);
}

double hue(std::int64_t errorSeconds) {
    if (errorSeconds <= 0) return 0.33;
    // Starts just below 0.2, so hues between that and 0.33 do not occur and even 1 s looks
    // different from no error.
    return 0.2 * std::sqrt(1 - fraction(errorSeconds));
}

}  // namespace ClockSeverity

}  // namespace ferrow
