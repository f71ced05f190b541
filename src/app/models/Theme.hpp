#pragma once
// The one table of the interface's colours. The brand colours and the colour
// wave are the app's own; the rest are the fixed system colours the views
// use (red, orange, the secondary text, the window's backgrounds), pinned
// here so that every machine draws the same picture. Views compute with
// these Qt-free values; widgets turn them into QColor (widgets/QtTheme.hpp).

#include <chrono>
#include <cstdint>

namespace ferrow {

// sRGB components from 0 to 1.
struct ThemeColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    // The same colour at another opacity.
    [[nodiscard]] constexpr ThemeColor withOpacity(double value) const { return {red, green, blue, value}; }
    // Each component moved the fraction t (0…1) of the way towards other's.
    [[nodiscard]] ThemeColor blended(const ThemeColor& other, double t) const;
    // "#rrggbb" (opacity left out), for tests and logs.
    [[nodiscard]] std::uint32_t rgb() const;

    bool operator==(const ThemeColor&) const = default;
};

namespace Theme {

// The brand colours.
inline constexpr ThemeColor sky{0.2, 0.55, 0.98};
inline constexpr ThemeColor green{0.25, 0.8, 0.4};
inline constexpr ThemeColor kodak{1.0, 0.71, 0.0};
inline constexpr ThemeColor fuji{0.2, 0.74, 0.4};

// The post-processing colours: a render under way or finished, and a set or
// clip held back (paused, skipped).
inline constexpr ThemeColor renderGreen{0.24, 0.86, 0.52};
inline constexpr ThemeColor renderOrange{1.0, 0.6, 0.2};

// The six colours the wave runs through, in order.
inline constexpr ThemeColor wavePalette[6] = {
    {0.2, 0.55, 0.98}, {0.1, 0.72, 0.72}, {0.25, 0.8, 0.4}, {1.0, 0.71, 0.0}, {0.05, 0.55, 0.3}, {0.1, 0.72, 0.72},
};
// 1 January 2001, 00:00:00 UTC, in seconds since the Unix epoch: the
// moment the wave and the dots' pulse count their cycles from.
inline constexpr double referenceEpochSec = 978307200;
// Seconds of one full cycle of the wave.
inline constexpr double waveCycleSec = 18;

// The colour of the wave at a moment: it depends on the moment alone, each
// step between two palette colours takes 3 s and eases in and out.
[[nodiscard]] ThemeColor wave(std::chrono::system_clock::time_point at);

// A colour from hue, saturation and brightness (each 0…1), opaque.
[[nodiscard]] ThemeColor hsb(double hue, double saturation, double brightness);

// The display colours of the status panel's rows.
namespace hud {
inline constexpr ThemeColor green{0.24, 0.86, 0.52};
inline constexpr ThemeColor yellow{0.9, 0.66, 0.09};
inline constexpr ThemeColor blue{0.35, 0.66, 1.0};
inline constexpr ThemeColor red{1.0, 0.42, 0.42};
inline constexpr ThemeColor orange{1.0, 0.6, 0.2};
}  // namespace hud

// The lane dots: waiting, leading, behind the leader.
namespace dot {
inline constexpr ThemeColor orange{1.0, 0.6, 0.2};
inline constexpr ThemeColor green{0.24, 0.86, 0.52};
inline constexpr ThemeColor yellow{0.95, 0.82, 0.15};
}  // namespace dot

// The system colours, fixed (light appearance).
namespace system {
inline constexpr ThemeColor red{1.0, 0.231, 0.188};
inline constexpr ThemeColor orange{1.0, 0.584, 0.0};
inline constexpr ThemeColor yellow{1.0, 0.8, 0.0};
inline constexpr ThemeColor green{0.204, 0.78, 0.349};
inline constexpr ThemeColor blue{0.0, 0.478, 1.0};
inline constexpr ThemeColor purple{0.686, 0.322, 0.871};
inline constexpr ThemeColor gray{0.557, 0.557, 0.576};
inline constexpr ThemeColor primaryText{0.0, 0.0, 0.0, 0.85};
inline constexpr ThemeColor secondaryText{0.0, 0.0, 0.0, 0.5};
inline constexpr ThemeColor tertiaryText{0.0, 0.0, 0.0, 0.26};
inline constexpr ThemeColor windowBackground{0.925, 0.925, 0.925};
inline constexpr ThemeColor controlBackground{1.0, 1.0, 1.0};
inline constexpr ThemeColor separator{0.0, 0.0, 0.0, 0.1};
inline constexpr ThemeColor black{0.0, 0.0, 0.0};
inline constexpr ThemeColor white{1.0, 1.0, 1.0};
}  // namespace system

// The lamps of the camera-settings sheet and the status panel's rows.
namespace lamp {
inline constexpr ThemeColor green{0.24, 0.86, 0.52};
inline constexpr ThemeColor orange{1.0, 0.6, 0.2};
}  // namespace lamp

// The text styles the views name, with their sizes on the theme's scale, on
// which body text is 13: the fonts (AppStyle) turn them into points relative
// to the desktop's application font.
enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
[[nodiscard]] constexpr double pointSize(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return 26;
        case TextStyle::title: return 22;
        case TextStyle::title2: return 17;
        case TextStyle::title3: return 15;
        case TextStyle::headline: return 13;  // bold
        case TextStyle::body: return 13;
        case TextStyle::callout: return 12;
        case TextStyle::subheadline: return 11;
        case TextStyle::footnote: return 10;
        case TextStyle::caption: return 10;
        case TextStyle::caption2: return 10;
    }
    return 13;
}

}  // namespace Theme

}  // namespace ferrow
