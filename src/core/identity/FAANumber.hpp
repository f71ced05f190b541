#pragma once
// Rules for FAA registration numbers and for the day texts the unit details
// carry. Day arithmetic is Gregorian at UTC, never the machine's zone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ferrow::FAANumber {

// FAA DroneZone front page (drone registration).
inline constexpr std::string_view droneZoneURL = "https://faadronezone-access.faa.gov/";
// The FAA's public list of Remote ID documents.
inline constexpr std::string_view remoteIDListURL = "https://uasdoc.faa.gov/listDocs";

// How long a registration has left. `days` is never negative.
struct ExpiryOk {
    std::int64_t days = 0;
    bool operator==(const ExpiryOk&) const = default;
};
struct ExpirySoon {
    std::int64_t days = 0;
    bool operator==(const ExpirySoon&) const = default;
};
struct ExpiryExpired {
    std::int64_t days = 0;  // days since the expiry day
    bool operator==(const ExpiryExpired&) const = default;
};
struct ExpiryUnknown {
    bool operator==(const ExpiryUnknown&) const = default;
};
using Expiry = std::variant<ExpiryOk, ExpirySoon, ExpiryExpired, ExpiryUnknown>;

using Instant = std::chrono::system_clock::time_point;

// Spaces and tabs removed at both ends (line breaks stay), then upper case.
std::string normalize(std::string_view text);
// "FA" followed by exactly 8 ASCII capitals or digits, after normalize.
bool isValid(std::string_view text);
// The first "FA" token of six or more capitals or digits standing as a word
// of its own; a candidate only, not necessarily valid.
std::optional<std::string> extract(std::string_view text);

// Year, month and day joined by "-": 00:00 UTC of that day. Month and day
// carry over (month 13 is January of the next year, day 0 the last day of the
// month before). Pieces that are not integers are dropped; anything but three
// integers gives nothing.
std::optional<Instant> parseDay(std::string_view text);
// "%04d-%02d-%02d" of the instant's UTC day.
std::string dayString(Instant instant);
// Three calendar years after the day (29 February becomes 28 February).
std::optional<std::string> defaultExpiry(std::string_view registeredOn);
// Days from the start of today's UTC day to the expiry day.
Expiry expiry(const std::optional<std::string>& day, Instant today, std::int64_t warnDays);

}  // namespace ferrow::FAANumber
