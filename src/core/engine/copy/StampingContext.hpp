#pragma once
// What the stamping of a card run's verified copies starts from: the
// mission the pilot gave, the card's sidecar databases, and the tally every
// stamping step of the run adds its missed files to (the verdict reads it).
// The run makes one before the copy and hands it to each step that stamps.

#include <memory>
#include <optional>
#include <string>

#include "metadata/CardSidecarInfo.hpp"
#include "stamping/StampTally.hpp"
#include "stamping/Stamper.hpp"

namespace ferrow {

struct StampingContext {
    // The mission staged for stamping; none when the pilot gave none.
    std::optional<Stamper::Mission> mission{};
    // The mission's shoot dates, for the check of the recording clocks.
    std::string shootDates{};
    // The card's sidecar databases, when it has any.
    std::optional<CardSidecarInfo> sidecars{};
    // The staged files whose stamps did not all land, and why.
    std::shared_ptr<StampTally> tally = std::make_shared<StampTally>();
};

}  // namespace ferrow
