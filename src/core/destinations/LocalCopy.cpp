#include "destinations/LocalCopy.hpp"

#include <array>
#include <utility>

namespace ferrow::LocalCopy {

namespace {

constexpr std::array<std::pair<HUDColor, std::string_view>, 6> kColors{{
    {HUDColor::green, "green"},
    {HUDColor::yellow, "yellow"},
    {HUDColor::blue, "blue"},
    {HUDColor::red, "red"},
    {HUDColor::gray, "gray"},
    {HUDColor::orange, "orange"},
}};

}  // namespace

std::string_view rawValue(HUDColor color) {
    for (const auto& [c, raw] : kColors)
        if (c == color) return raw;
    return "gray";
}

std::optional<HUDColor> hudColorFromRaw(std::string_view raw) {
    for (const auto& [c, text] : kColors)
        if (text == raw) return c;
    return std::nullopt;
}

}  // namespace ferrow::LocalCopy
