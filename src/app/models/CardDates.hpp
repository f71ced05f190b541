#pragma once
// The date texts of the card-health windows, from the database's ISO date
// texts. Only the internet date-time form parses: full date, "T", time with
// seconds and a zone ("Z" or an offset); no fractional seconds, no zone-less
// text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow::CardDates {

using Instant = std::chrono::system_clock::time_point;

std::optional<Instant> parse(std::string_view text);
// "3 days ago", "in 2 hours"; "never ingested" for an absent or unreadable text.
std::string ago(const std::optional<std::string>& text, Instant now);
// The date and time in the local zone, "Jun 12, 2026, 14:30"; "—" for an
// absent or unreadable text.
std::string stamp(const std::optional<std::string>& text);
// "45s", "4m 05s", "1h 02m".
std::string duration(std::int64_t seconds);

}  // namespace ferrow::CardDates
