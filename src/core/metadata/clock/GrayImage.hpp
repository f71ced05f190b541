#pragma once
// An 8-bit grey picture, row after row without padding.

#include <cstdint>
#include <vector>

namespace ferrow {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width × height bytes

    bool empty() const { return width <= 0 || height <= 0; }
};

}  // namespace ferrow
