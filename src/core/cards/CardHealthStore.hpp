#pragma once
// Per card name, the pass-2 verification streak and the recent pass-1 copy
// speeds ("card-health.json").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Clock.hpp"
#include "foundation/JSONFileStore.hpp"

namespace ferrow {

struct CardHealthStore {
    static constexpr int p1Window = 10;

    JSONFileStore store;
    Clock clock;

    CardHealthStore(std::filesystem::path path, Clock clock)
        : store(std::move(path)), clock(std::move(clock)) {}

    // One recording for the card: p2Clean true (clean), false (mismatch) or
    // absent (not run); p1Mbps the pass-1 speed in MB/s when known. False
    // when the file could not be updated safely.
    [[nodiscard]] bool record(std::string_view card, std::optional<bool> p2Clean,
                std::optional<double> p1Mbps) const;

    // The card names in stored order.
    std::vector<std::string> cardNames() const;

    // The member a card gets at its first recording.
    static JSONObject newMember();
};

}  // namespace ferrow
