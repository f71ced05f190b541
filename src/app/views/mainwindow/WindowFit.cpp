#include "app/views/mainwindow/WindowFit.hpp"

#include <algorithm>

namespace ferrow::WindowFit {

Box fit(Box wanted, Frame frame, Box area, int minWidth, int minHeight) {
    const int roomWidth = area.width - frame.left - frame.right;
    const int roomHeight = area.height - frame.top - frame.bottom;
    Box out = wanted;
    out.width = std::max(std::min(wanted.width, roomWidth), minWidth);
    out.height = std::max(std::min(wanted.height, roomHeight), minHeight);
    // Past the right or bottom edge: back; then past the left or top edge:
    // forward, so a window too large for the screen keeps its title bar.
    const int right = area.x + area.width - frame.right - out.width;
    const int bottom = area.y + area.height - frame.bottom - out.height;
    out.x = std::max(std::min(out.x, right), area.x + frame.left);
    out.y = std::max(std::min(out.y, bottom), area.y + frame.top);
    return out;
}

}  // namespace ferrow::WindowFit
