/*
 * Computes colours from moments, hues and fractions without keeping state, so equal arguments give
 * equal colours. The wave eases through the palette by the clock and hsb converts by sector of the
 * colour circle. Components are limited to 0…1 only in rgb, where each must fit a byte.
 */
#include "app/models/Theme.hpp"

#include <algorithm>
#include <cmath>

namespace ferrow {

namespace {

std::uint32_t channel(double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

ThemeColor ThemeColor::blended(const ThemeColor& other, double t) const {
    return {red + t * (other.red - red), green + t * (other.green - green), blue + t * (other.blue - blue),
            opacity + t * (other.opacity - opacity)};
}

std::uint32_t ThemeColor::rgb() const { return (channel(red) << 16) | (channel(green) << 8) | channel(blue); }

ThemeColor Theme::wave(std::chrono::system_clock::time_point at) {
    const double t = std::chrono::duration<double>(at.time_since_epoch()).count() - Theme::referenceEpochSec;
    const double cycles = t / waveCycleSec;
    double phase = cycles - std::trunc(cycles);
    if (phase < 0) phase += 1;  // dates before 2001 run the same cycle backwards in time
    const double x = phase * 6;
    // A tiny negative phase plus 1 can round to exactly 1, which makes x 6; the cap then gives
    // step 5 with f = 1, which ends on the first colour.
    const int i = std::min(5, static_cast<int>(x));
    const double f = x - i;
    // Smoothstep, flat at both ends: 4.5 s into a cycle x is 1.5, so f and s are both 0.5.
    const double s = f * f * (3 - 2 * f);
    const ThemeColor& current = wavePalette[i % 6];
    const ThemeColor& next = wavePalette[(i + 1) % 6];
    return {current.red + s * (next.red - current.red), current.green + s * (next.green - current.green),
            current.blue + s * (next.blue - current.blue), 1};
}

ThemeColor Theme::hsb(double hue, double saturation, double brightness) {
    // Subtracting the floor wraps the hue into one turn: -0.25 becomes 0.75.
    const double h = (hue - std::floor(hue)) * 6;
    const int sector = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double v = brightness;
    const double p = v * (1 - saturation);
    const double q = v * (1 - saturation * f);
    const double t = v * (1 - saturation * (1 - f));
    switch (sector) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        default: return {v, p, q};
    }
}

}  // namespace ferrow
