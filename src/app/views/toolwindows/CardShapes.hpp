#pragma once
// The artwork under a card faceplate's texts, as geometry: the outline of a
// card of a kind and its gold contact pads. Every coordinate is a fraction
// of the rectangle drawn in, so both scale with it. Each comes upright,
// flipped (half a turn) or turned (a quarter turn clockwise; turned wins
// over flipped); the folder and onboard outlines look the same in every form.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ferrow {

struct ShapePoint {
    double x = 0;
    double y = 0;
    bool operator==(const ShapePoint&) const = default;
};

struct ShapeRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ShapeRect&) const = default;
};

// One command of an outline path.
struct PathCommand {
    enum class Op { move, line, quad, roundedRect, close };
    Op op = Op::move;
    ShapePoint to;       // end point
    ShapePoint control;  // quad only
    ShapeRect rect;      // roundedRect only
    double radius = 0;   // roundedRect only
    bool operator==(const PathCommand&) const = default;
};

struct CardOutline {
    std::string kind;  // "sd", "cfexpress", "folder", "onboard"; any other: the TF outline
    bool turned = false;
    bool flipped = false;

    // One closed subpath in the rectangle.
    std::vector<PathCommand> path(const ShapeRect& in) const;
};

// One gold pad: its centre and size.
struct ContactPad {
    ShapePoint centre;
    double width = 0;
    double height = 0;
    bool operator==(const ContactPad&) const = default;
};

struct CardContacts {
    std::string kind;
    bool turned = false;
    bool flipped = false;

    // The pads for an area of width × height (origin at its top-left corner);
    // none for "onboard" and "folder".
    std::vector<ContactPad> pads(double width, double height) const;
    // The CFexpress arrow's three corners; none for every other kind.
    std::optional<std::array<ShapePoint, 3>> arrow(double width, double height) const;

    // One row of pads along an edge.
    std::vector<ContactPad> pads(int count, double from, double to, double y, double w, double h, double tall,
                                 double gap) const;
};

}  // namespace ferrow
