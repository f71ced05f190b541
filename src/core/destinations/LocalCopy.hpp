#pragma once
// Local copies kept on this machine. For now: the colours of the status
// panel's rows, which the local-copy row shares with the other rows.

#include <optional>
#include <string_view>

namespace ferrow::LocalCopy {

enum class HUDColor { green, yellow, blue, red, gray, orange };

// "green", "yellow", "blue", "red", "gray", "orange".
std::string_view rawValue(HUDColor color);
// None for any other text.
std::optional<HUDColor> hudColorFromRaw(std::string_view raw);

}  // namespace ferrow::LocalCopy
