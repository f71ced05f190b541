/*
 * Describes each drone family as a list of simple shapes on a 100 by 100 square, which place()
 * fits into a real area. drawing() chooses the shapes, while pictureCandidates() lists picture
 * files for the families that have an animal name. badge() takes the lead drone and the titled
 * others from the lanes model. Nothing here paints or opens a file; the results are plain values
 * for a caller to use.
 */
#include "app/views/mainwindow/DroneGlyph.hpp"
#include "app/models/LanesModel.hpp"

#include <algorithm>

namespace ferrow::DroneGlyph {

namespace {

Op rect(Paint paint, double x, double y, double w, double h, double r, double opacity = 0) {
    return {paint, Shape::roundedRect, x, y, w, h, r, opacity};
}
Op ellipse(Paint paint, double x, double y, double w, double h) { return {paint, Shape::ellipse, x, y, w, h}; }
// The first point goes in the position members and the second is set afterwards, so width, height
// and radius keep their defaults.
Op line(double x, double y, double x2, double y2, double width = 1, bool roundCap = true) {
    Op op{Paint::stroke, Shape::line, x, y};
    op.x2 = x2;
    op.y2 = y2;
    op.lineWidth = width;
    op.roundCap = roundCap;
    return op;
}
Op curve(double x, double y, double x2, double y2, double cx, double cy, bool roundCap) {
    Op op{Paint::stroke, Shape::curve, x, y};
    op.x2 = x2;
    op.y2 = y2;
    op.cx = cx;
    op.cy = cy;
    op.roundCap = roundCap;
    return op;
}
// A dot of w × h centred on a point.
Op dotAt(double x, double y, double w, double h) { return ellipse(Paint::dot, x - w / 2, y - h / 2, w, h); }

// Each arm runs from its first point to its second, and from there two more lines branch off to
// the last two points, with a dot on the joint. The rows come in pairs mirrored about x = 50, such
// as 43 with 57 and 25 with 75, so change both rows of a pair together.
std::vector<Op> air() {
    std::vector<Op> ops;
    const struct {
        double rx, ry, tx, ty, ax, ay, bx, by;
    } arms[] = {{43, 45, 25, 40, 38, 30, 5, 47},
                {57, 45, 75, 40, 62, 30, 95, 47},
                {43, 51, 15, 55, 4, 47, 23, 69},
                {57, 51, 85, 55, 96, 47, 77, 69}};
    for (const auto& a : arms) {
        ops.push_back(line(a.rx, a.ry, a.tx, a.ty));
        ops.push_back(line(a.tx, a.ty, a.ax, a.ay));
        ops.push_back(line(a.tx, a.ty, a.bx, a.by));
        ops.push_back(dotAt(a.tx, a.ty, 5.2, 4));
    }
    ops.push_back(rect(Paint::body, 41, 35, 18, 22, 9, 0.22));
    ops.push_back(rect(Paint::body, 43.5, 53, 13, 17, 4, 0.5));
    ops.push_back(ellipse(Paint::outline, 46.4, 58.9, 7.2, 7.2));
    return ops;
}

// Four arms run from the centre to points the tip distance in from the corners: a tip of 24 gives
// 24 and 76. Each rotor circle is centred on its point, so half the rotor must not exceed the tip
// or the circle leaves the square; 28 with a tip of 19 spans 5 to 33. Body and nose are added
// last, after the lines that meet under the body.
std::vector<Op> quad(double tip, double rotor, Op body, Op nose) {
    std::vector<Op> ops;
    const double far = 100 - tip;
    for (const auto& [x, y] : {std::pair{tip, tip}, std::pair{far, tip}, std::pair{tip, far}, std::pair{far, far}}) {
        ops.push_back(line(50, 50, x, y));
        ops.push_back(ellipse(Paint::outline, x - rotor / 2, y - rotor / 2, rotor, rotor));
    }
    ops.push_back(body);
    ops.push_back(nose);
    return ops;
}

// Left and right parts mirror about x = 50, so 15 to 43 pairs with 57 to 85. Each dot shares the
// centre of its ellipse: 26.8 plus half of 4.4 is 29, the same as 15 plus half of 28. Moving an
// ellipse means moving its dot too.
std::vector<Op> avata() {
    return {
        ellipse(Paint::outline, 15, 34, 28, 16),
        ellipse(Paint::dot, 26.8, 40.4, 4.4, 3.2),
        ellipse(Paint::outline, 57, 34, 28, 16),
        ellipse(Paint::dot, 68.8, 40.4, 4.4, 3.2),
        curve(12, 66, 88, 66, 50, 88, false),
        ellipse(Paint::cutout, 4, 47, 38, 22),
        ellipse(Paint::dot, 20, 55.8, 6, 4.4),
        ellipse(Paint::cutout, 58, 47, 38, 22),
        ellipse(Paint::dot, 74, 55.8, 6, 4.4),
        rect(Paint::body, 41, 27, 18, 24, 5, 0.22),
        rect(Paint::body, 38, 40, 24, 32, 6, 0.22),
        ellipse(Paint::cutout, 42, 52, 16, 16),
        ellipse(Paint::dot, 45.8, 55.8, 8.4, 8.4),
        line(38, 52, 38, 64, 1.6),
        line(62, 52, 62, 64, 1.6),
    };
}

// The cutout, outline and dot in the middle all centre on (50, 51), so they must move together.
// The three short lines lie 3.5 apart inside the lower body part, which spans 62 to 77.
std::vector<Op> avata360() {
    return {
        ellipse(Paint::outline, 15, 32, 28, 16),
        ellipse(Paint::dot, 26.8, 38.4, 4.4, 3.2),
        ellipse(Paint::outline, 57, 32, 28, 16),
        ellipse(Paint::dot, 68.8, 38.4, 4.4, 3.2),
        curve(10, 64, 90, 64, 50, 88, false),
        ellipse(Paint::cutout, 2, 45, 40, 24),
        ellipse(Paint::dot, 19, 54.8, 6, 4.4),
        ellipse(Paint::cutout, 58, 45, 40, 24),
        ellipse(Paint::dot, 75, 54.8, 6, 4.4),
        rect(Paint::body, 41, 24, 18, 26, 5, 0.22),
        rect(Paint::body, 36, 38, 28, 24, 7, 0.22),
        ellipse(Paint::cutout, 39, 40, 22, 22),
        ellipse(Paint::outline, 43.5, 44.5, 13, 13),
        ellipse(Paint::dot, 47.2, 48.2, 5.6, 5.6),
        rect(Paint::body, 40, 62, 20, 15, 3, 0.4),
        line(44, 66, 56, 66),
        line(44, 69.5, 56, 69.5),
        line(44, 73, 56, 73),
    };
}

// The four guards span 18 to 42 and 58 to 82, which keeps them symmetric about the centre; their
// thinner or thicker line is set on the copy before it is stored.
std::vector<Op> neo() {
    std::vector<Op> ops;
    for (const auto& [x, y] : {std::pair{18.0, 18.0}, std::pair{58.0, 18.0}, std::pair{18.0, 58.0}, std::pair{58.0, 58.0}}) {
        Op guard = ellipse(Paint::outline, x, y, 24, 24);
        guard.lineWidth = 1.3;
        ops.push_back(guard);
    }
    ops.push_back(rect(Paint::body, 37, 37, 26, 26, 12, 0.22));
    ops.push_back(ellipse(Paint::dot, 44, 44, 12, 12));
    return ops;
}

std::vector<Op> goggles() {
    return {
        curve(14, 46, 86, 46, 50, 6, true),
        rect(Paint::body, 12, 36, 76, 34, 12, 0.22),
        ellipse(Paint::outline, 23, 42, 22, 22),
        ellipse(Paint::outline, 55, 42, 22, 22),
        line(50, 38, 50, 68, 0.7),
    };
}

// Every shape is centred on x = 50, and the ring and its dot also share y = 28.
std::vector<Op> osmo() {
    return {
        rect(Paint::body, 41, 44, 18, 48, 8, 0.22),
        ellipse(Paint::outline, 35, 13, 30, 30),
        ellipse(Paint::dot, 44, 22, 12, 12),
        rect(Paint::body, 45, 54, 10, 12, 3, 0.22),
    };
}

}  // namespace

// Some families share a drawing, though pictureName() tells them apart. Leaving out a default case
// lets compilers warn when a new family is not handled; the empty list after the switch covers
// values outside the enumeration.
std::vector<Op> drawing(DroneFamily family) {
    switch (family) {
        case DroneFamily::air: return air();
        case DroneFamily::mini:
            return quad(24, 20, rect(Paint::body, 40, 33, 20, 34, 9, 0.22), ellipse(Paint::dot, 45, 29, 10, 10));
        case DroneFamily::mavic:
            return quad(19, 28, rect(Paint::body, 35, 26, 30, 48, 9, 0.22), ellipse(Paint::dot, 41, 18, 18, 18));
        case DroneFamily::generic:
            return quad(22, 22, rect(Paint::body, 39, 32, 22, 36, 9, 0.22), ellipse(Paint::dot, 45, 28, 10, 10));
        case DroneFamily::avata:
        case DroneFamily::avata2: return avata();
        case DroneFamily::avata360: return avata360();
        case DroneFamily::neo:
        case DroneFamily::neo2: return neo();
        case DroneFamily::goggles: return goggles();
        case DroneFamily::osmo: return osmo();
    }
    return {};
}

// The smaller side sets the scale and the rest is split evenly to centre the square: 300 by 200
// gives a scale of 2 and offsets of 50 and 0.
Placement place(double width, double height) {
    const double m = std::min(width, height) / 100;
    return {m, (width - 100 * m) / 2, (height - 100 * m) / 2};
}

// Families without an animal yield none, which makes pictureCandidates() return an empty list.
std::optional<std::string> pictureName(DroneFamily family) {
    switch (family) {
        case DroneFamily::air: return "falcon";
        case DroneFamily::mini: return "wren";
        case DroneFamily::mavic: return "eagle";
        case DroneFamily::avata: return "bumblebee";
        case DroneFamily::avata2: return "bat";
        case DroneFamily::avata360: return "owl";
        case DroneFamily::neo: return "duckling";
        case DroneFamily::neo2: return "duck";
        case DroneFamily::goggles:
        case DroneFamily::osmo:
        case DroneFamily::generic: break;
    }
    return std::nullopt;
}

std::vector<std::string> pictureCandidates(DroneFamily family, const std::string& resourcesDir,
                                           const std::optional<std::string>& animalsDir) {
    std::vector<std::string> files;
    const auto name = pictureName(family);
    if (!name) return files;
    // The bundled directory comes before the separate animals directory, and whether the files
    // exist is not checked. Without the test for an empty directory the path would start at the
    // filesystem root, as in "/animals/wren.png".
    if (!resourcesDir.empty()) files.push_back(resourcesDir + "/animals/" + *name + ".png");
    if (animalsDir && !animalsDir->empty()) files.push_back(*animalsDir + "/" + *name + ".png");
    return files;
}

Badge badge(const LanesModel& lanes) {
    Badge b;
    b.lead = lanes.leadDrone();
    // Each title is turned into a string the badge owns, and the others keep the order of the
    // model.
    for (const DroneFamily f : lanes.otherDrones()) b.others.push_back({f, std::string(title(f))});
    return b;
}

}  // namespace ferrow::DroneGlyph
