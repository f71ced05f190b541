#pragma once
// A card at least as large as the large-card threshold: the pilot sees its
// size against the cache's free space before it is staged. Nothing is
// chosen; the run goes on once the pilot has seen it or its time ran out.

#include <string>
#include <string_view>

namespace ferrow::question {

struct LargeCard {
    struct Seen {
        bool operator==(const Seen&) const = default;
    };
    using Answer = Seen;
    static constexpr std::string_view name = "largeCard";
    static Answer fallback() { return {}; }
    // The pilot has this long, whoever asks.
    static constexpr double timeoutSec = 60;

    std::string card;
    double cardGB = 0;
    double freeGB = 0;
};

}  // namespace ferrow::question
