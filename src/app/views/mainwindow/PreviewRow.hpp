#pragma once
// The last row of the controls block: the preview box (the card's picture,
// a 2 × 2 grid of pictures for several cards, or the viewed panorama) and
// the side panel beside it (inventory, status panel, or dots and badge).

#include <array>
#include <optional>
#include <string>

#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "foundation/JSONValue.hpp"

namespace ferrow::PreviewRow {

enum class Content { quadrants, panorama, picture, empty };
enum class Side { inventory, statusPanel, dotsAndBadge };

// One cell of the grid: a picture, else the logo at the given opacity.
struct Cell {
    std::string picture;  // empty: the logo
    std::string caption;
    double logoOpacity = 0;  // 0.25 for a lane without a picture, 0.55 for no lane

    bool operator==(const Cell&) const = default;
};

struct State {
    bool previewShown = true;  // "show_card_preview"
    Content content = Content::empty;
    std::string picture;  // the single picture's file
    // With the panorama: the set and projection shown large.
    std::optional<PanoramaModel::Viewing> viewing;
    std::string caption;  // the box's tooltip: the current lane's caption
    std::array<Cell, 4> cells;
    Side side = Side::dotsAndBadge;
    bool laneDots = false;  // with dots and badge: the dots only with two lanes or more

    bool operator==(const State&) const = default;
};

[[nodiscard]] State state(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
                          const SettingsModel& settings);

inline constexpr double boxHeight = 246;
inline constexpr double cornerRadius = 10;
inline constexpr double pictureInset = 4;
inline constexpr double gridInset = 6;
inline constexpr double gridSpacing = 6;

}  // namespace ferrow::PreviewRow
