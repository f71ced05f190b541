#pragma once
// The physical kind of a card (onboard, folder, cfexpress, sd, tf_osmo,
// tf_drone or unknown) and the evidence that decided it (label, media,
// model, lane_untitled, lane or none).

#include <string>
#include <string_view>

#include "cards/CardMediaProbe.hpp"

namespace ferrow::CardTypeClassifier {

struct Kind {
    std::string type;
    std::string source;

    friend bool operator==(const Kind&, const Kind&) = default;
};

// The first rule that holds decides: label patterns, then the medium, then
// the device model, then the lane. Pure.
Kind classify(const CardMediaProbe& probe, std::string_view label, std::string_view lane,
              std::string_view model, std::string_view shortcode);

}  // namespace ferrow::CardTypeClassifier
