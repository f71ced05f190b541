/*
 * Builds card outlines as path commands, and the contact pads and arrow that lie on them. The
 * tables hold the upright shapes in fractions of width and height; path() rotates each point for a
 * turned or flipped card, then scales it into the target rectangle. pads() and arrow() apply the
 * same rotations but measure from 0, 0, so their results need the rectangle's origin added to
 * match path(). Folder and onboard outlines are built directly and ignore both flags.
 */
#include "app/views/toolwindows/CardShapes.hpp"

#include <algorithm>

namespace ferrow {

namespace {

using Op = PathCommand::Op;

struct Step {
    Op op;
    ShapePoint to;
    ShapePoint control;
};

const std::vector<Step>& sdOutline() {
    static const std::vector<Step> steps{
        {Op::move, {0.05, 0}, {}},       {Op::line, {0.78, 0}, {}},     {Op::line, {0.96, 0.12}, {}},
        {Op::line, {0.96, 0.30}, {}},    {Op::line, {1, 0.32}, {}},     {Op::line, {1, 0.97}, {}},
        {Op::quad, {0.96, 1}, {1, 1}},   {Op::line, {0.04, 1}, {}},     {Op::quad, {0, 0.97}, {0, 1}},
        {Op::line, {0, 0.40}, {}},       {Op::line, {0.025, 0.38}, {}}, {Op::line, {0.025, 0.03}, {}},
        {Op::quad, {0.05, 0}, {0.025, 0}},
    };
    return steps;
}

// The last step stops at (0.06, 0.28), so the close that path() adds draws the final edge to the
// start at (0.06, 0.03). The other two tables return to their start by themselves.
const std::vector<Step>& cfexpressOutline() {
    static const std::vector<Step> steps{
        {Op::move, {0.06, 0.03}, {}}, {Op::line, {0.06, 0}, {}},    {Op::line, {0.11, 0}, {}},
        {Op::line, {0.11, 0.03}, {}}, {Op::line, {0.89, 0.03}, {}}, {Op::line, {0.89, 0}, {}},
        {Op::line, {0.94, 0}, {}},    {Op::line, {0.94, 0.28}, {}}, {Op::line, {1, 0.31}, {}},
        {Op::line, {1, 0.96}, {}},    {Op::quad, {0.96, 1}, {1, 1}}, {Op::line, {0.04, 1}, {}},
        {Op::quad, {0, 0.96}, {0, 1}}, {Op::line, {0, 0.31}, {}},   {Op::line, {0.06, 0.28}, {}},
    };
    return steps;
}

const std::vector<Step>& tfOutline() {
    static const std::vector<Step> steps{
        {Op::move, {0.03, 0}, {}},       {Op::line, {0.84, 0}, {}},      {Op::quad, {0.86, 0.025}, {0.86, 0}},
        {Op::line, {0.86, 0.40}, {}},    {Op::line, {0.955, 0.47}, {}},  {Op::line, {0.955, 0.51}, {}},
        {Op::line, {0.92, 0.54}, {}},    {Op::line, {1, 0.56}, {}},      {Op::line, {1, 0.97}, {}},
        {Op::quad, {0.96, 1}, {1, 1}},   {Op::line, {0.03, 1}, {}},      {Op::quad, {0, 0.97}, {0, 1}},
        {Op::line, {0, 0.03}, {}},       {Op::quad, {0.03, 0}, {0, 0}},
    };
    return steps;
}

}  // namespace

std::vector<PathCommand> CardOutline::path(const ShapeRect& in) const {
    std::vector<PathCommand> out;
    const double x = in.x, y = in.y, w = in.width, h = in.height, maxX = x + w, maxY = y + h;
    const double r = 0.07 * std::min(w, h);
    if (kind == "folder") {
        // The tab rises t above the body: at a height of 100 the body's top edge lies 13 below y,
        // and two curves between 0.36 and 0.46 of the width lead down to it.
        const double t = 0.13 * h;
        auto line = [&](double px, double py) { out.push_back({Op::line, {px, py}, {}, {}, 0}); };
        auto quad = [&](double px, double py, double cx, double cy) {
            out.push_back({Op::quad, {px, py}, {cx, cy}, {}, 0});
        };
        out.push_back({Op::move, {x + r, y}, {}, {}, 0});
        line(x + 0.36 * w, y);
        quad(x + 0.41 * w, y + 0.45 * t, x + 0.39 * w, y);
        quad(x + 0.46 * w, y + t, x + 0.43 * w, y + t);
        line(maxX - r, y + t);
        quad(maxX, y + t + r, maxX, y + t);
        line(maxX, maxY - r);
        quad(maxX - r, maxY, maxX, maxY);
        line(x + r, maxY);
        quad(x, maxY - r, x, maxY);
        line(x, y + r);
        quad(x + r, y, x, y);
        out.push_back({Op::close, {}, {}, {}, 0});
        return out;
    }
    if (kind == "onboard") {
        out.push_back({Op::roundedRect, {}, {}, in, r});
        out.push_back({Op::close, {}, {}, {}, 0});
        return out;
    }
    // A kind not named here gets the tf outline, "unknown" included, so
    // CardFaceplate::effectiveKind() has to replace that one beforehand.
    const std::vector<Step>& steps = kind == "sd" ? sdOutline() : kind == "cfexpress" ? cfexpressOutline() : tfOutline();
    auto place = [&](ShapePoint p) {
        if (turned) {
            // A quarter turn that makes the top edge, where the contacts are, the right edge:
            // (0.05, 0) lands at (1, 0.05). It wins when both flags are set.
            p = {1 - p.y, p.x};
        } else if (flipped) {
            p = {1 - p.x, 1 - p.y};
        }
        return ShapePoint{x + p.x * w, y + p.y * h};
    };
    for (const Step& step : steps)
        out.push_back({step.op, place(step.to), step.op == Op::quad ? place(step.control) : ShapePoint{}, {}, 0});
    out.push_back({Op::close, {}, {}, {}, 0});
    return out;
}

std::vector<ContactPad> CardContacts::pads(int count, double from, double to, double y, double w, double h,
                                           double tall, double gap) const {
    std::vector<ContactPad> out;
    // The gaps are taken off the span first and the pads share the rest. For cfexpress that is
    // (0.88 - 0.12 - 2 * 0.05) / 3 = 0.22, with centres at 0.23, 0.50 and 0.77.
    const double pw = (to - from - gap * (count - 1)) / count;
    for (int n = 0; n < count; ++n) {
        const double c = from + n * (pw + gap) + pw / 2;
        const double v = y + tall / 2;
        if (turned) {
            // Turned pads swap their sides: the share along the contact edge becomes the height,
            // and tall becomes the width, reduced to 0.78 of its share.
            out.push_back({{(1 - v) * w, c * h}, 0.78 * tall * w, pw * h});
        } else if (flipped) {
            out.push_back({{(1 - c) * w, (1 - v) * h}, pw * w, tall * h});
        } else {
            out.push_back({{c * w, v * h}, pw * w, tall * h});
        }
    }
    return out;
}

std::vector<ContactPad> CardContacts::pads(double w, double h) const {
    if (kind == "onboard" || kind == "folder") return {};
    if (kind == "sd") return pads(7, 0.08, 0.72, 0.045, w, h, 0.075, 0.022);
    if (kind == "cfexpress") return pads(3, 0.12, 0.88, 0.06, w, h, 0.05, 0.05);
    return pads(6, 0.08, 0.78, 0.045, w, h, 0.075, 0.022);
}

std::optional<std::array<ShapePoint, 3>> CardContacts::arrow(double w, double h) const {
    if (kind != "cfexpress") return std::nullopt;
    std::array<ShapePoint, 3> p;
    // The three variants are one triangle with the rotations of path() already worked out, so a
    // change to one needs the same change in the others. The third point is the tip, which points
    // away from the contact edge; the pads end at 0.11, before the arrow begins.
    if (turned) {
        p = {ShapePoint{0.87, 0.46}, {0.87, 0.54}, {0.82, 0.5}};
    } else if (flipped) {
        p = {ShapePoint{0.54, 0.87}, {0.46, 0.87}, {0.5, 0.82}};
    } else {
        p = {ShapePoint{0.46, 0.13}, {0.54, 0.13}, {0.5, 0.18}};
    }
    for (ShapePoint& q : p) q = {q.x * w, q.y * h};
    return p;
}

}  // namespace ferrow
