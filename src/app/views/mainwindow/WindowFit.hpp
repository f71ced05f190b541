#pragma once
// Where a window goes on its screen: a window that asks for more room than
// the screen has is made smaller, and one that would reach past an edge is
// moved back, so that its frame (title bar and borders the window manager
// draws) lies inside the screen's available area.

namespace ferrow::WindowFit {

// A rectangle in screen pixels.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Box&) const = default;
};

// The window manager's frame around a window's content.
struct Frame {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Frame&) const = default;
};

// The frame taken until the window manager has framed the window: a title
// bar and thin borders.
inline constexpr Frame assumedFrame{1, 30, 1, 6};

// The content box for a window whose content asks to be `wanted` (its
// place and size), framed by `frame`, on a screen whose available area is
// `area`: no larger than the area less the frame, though never smaller than
// `minWidth` × `minHeight`; then moved as little as it takes to keep its
// frame inside the area (its top-left corner first, when it cannot fit).
[[nodiscard]] Box fit(Box wanted, Frame frame, Box area, int minWidth, int minHeight);

}  // namespace ferrow::WindowFit
