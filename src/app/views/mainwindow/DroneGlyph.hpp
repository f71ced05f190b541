#pragma once
// The picture of one device family: a mascot picture when one is found,
// else a line drawing on a 100 × 100 grid in one tint colour. The drawing
// is given as a list of painting steps so that it can be checked without a
// display; widgets/DroneGlyphWidget paints them.

#include <optional>
#include <string>
#include <vector>

#include "app/models/LanesModel.hpp"
#include "cards/DroneFamily.hpp"

namespace ferrow::DroneGlyph {

enum class Paint {
    outline,  // stroked 1 pt in the tint
    dot,      // filled with the tint
    body,     // window background, then the tint at `opacity`, then a 1 pt tint stroke
    cutout,   // window background, then a 1 pt tint stroke
    stroke,   // a line or curve in the tint, `lineWidth` wide
};
enum class Shape { roundedRect, ellipse, line, curve };

// One step. Rectangles and ellipses by their box (x, y, w, h) with corner
// radius r; a line from (x, y) to (x2, y2); a curve from (x, y) to (x2, y2)
// through the control point (cx, cy).
struct Op {
    Paint paint;
    Shape shape;
    double x = 0, y = 0, w = 0, h = 0;
    double r = 0;
    double opacity = 0;
    double lineWidth = 1;
    bool roundCap = false;
    double x2 = 0, y2 = 0, cx = 0, cy = 0;

    bool operator==(const Op&) const = default;
};

[[nodiscard]] std::vector<Op> drawing(DroneFamily family);

// Where the grid goes in a canvas: scale m = min(w, h) / 100, centred.
struct Placement {
    double scale = 1;
    double dx = 0;
    double dy = 0;
    bool operator==(const Placement&) const = default;
};
[[nodiscard]] Placement place(double width, double height);

// The mascot picture's name ("falcon"); none for goggles, osmo and generic.
[[nodiscard]] std::optional<std::string> pictureName(DroneFamily family);
// The files tried in order: "<resources>/animals/<name>.png", then
// "<FERROW_ANIMALS>/<name>.png" when that variable is set.
[[nodiscard]] std::vector<std::string> pictureCandidates(DroneFamily family, const std::string& resourcesDir,
                                                         const std::optional<std::string>& animalsDir);

// The header's drone badge: the lead glyph (46 pt) and small glyphs
// (17 pt) of the other drones.
struct Badge {
    struct Small {
        DroneFamily family;
        std::string tooltip;
        bool operator==(const Small&) const = default;
    };
    std::optional<LanesModel::LeadDrone> lead;
    std::vector<Small> others;
    bool operator==(const Badge&) const = default;
};
[[nodiscard]] Badge badge(const LanesModel& lanes);

inline constexpr double leadSize = 46;
inline constexpr double smallSize = 17;
inline constexpr double smallOpacity = 0.75;

}  // namespace ferrow::DroneGlyph
