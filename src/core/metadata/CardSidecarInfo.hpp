#pragma once
// Facts read from the camera's own index databases on a card.

#include <optional>
#include <string>
#include <vector>

namespace ferrow {

struct SidecarIndex {
    enum class Family { goggles, aircraft, unknown };

    std::string file;  // the index file's name
    Family family = Family::unknown;
    int matched = 0;   // clips of this card the index describes

    friend bool operator==(const SidecarIndex&, const SidecarIndex&) = default;
};

struct CardSidecarInfo {
    std::vector<SidecarIndex> indexes;

    // The index that describes the most clips of the card; none when none does.
    std::optional<SidecarIndex> live() const {
        std::optional<SidecarIndex> best;
        for (const auto& index : indexes)
            if (index.matched > 0 && (!best || index.matched > best->matched)) best = index;
        return best;
    }

    friend bool operator==(const CardSidecarInfo&, const CardSidecarInfo&) = default;
};

}  // namespace ferrow
