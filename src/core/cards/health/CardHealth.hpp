#pragma once
// The traffic-light verdict of a card and the sentence that says why: from
// the S.M.A.R.T. status, the card's own run history (failures, PASS 2
// mismatches, a drop in read speed), the user's two flags and a name that
// claims another size than the card measures. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/health/CardIngest.hpp"

namespace ferrow {

enum class CardHealthLevel { green, yellow, red, unknown };

std::string_view rawValue(CardHealthLevel level);
std::optional<CardHealthLevel> cardHealthLevel(std::string_view raw);

namespace CardHealth {

struct Verdict {
    CardHealthLevel level = CardHealthLevel::unknown;
    std::string why;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The verdict of the status and the history; `sessions` newest first.
Verdict base(const std::string& smart, const std::vector<CardIngest>& sessions);

// `base` adjusted by the user's flags and the name warning.
Verdict evaluate(const std::string& smart, const std::vector<CardIngest>& sessions, bool stopped, bool hyperlapse,
                 const std::optional<std::string>& nameWarning);

}  // namespace CardHealth

}  // namespace ferrow
