#pragma once
// The rules that turn raw facts into the status panel's row texts and
// colours: active cards, destination reachability, cache space, the current
// card's health, elapsed time and one dot per lane. Pure functions with
// fixed thresholds; they need no window.

#include <optional>
#include <string>
#include <vector>

#include "destinations/LocalCopy.hpp"
#include "platform/HUD.hpp"

namespace ferrow::HUD {

inline constexpr double probeTimeoutSec = 2;    // connection timeout of one probe
inline constexpr double probeStaleSec = 30;     // an older probe result is shown as stale
inline constexpr double nasSlowMs = 50;         // a slower connection is shown as slow
inline constexpr int sourcesWarn = 3;           // from this many active cards on, a warning
inline constexpr double stagingWarnPct = 15;    // less free cache than this percentage warns
inline constexpr double stagingWarnGB = 50;     // less free cache than this many GB warns
inline constexpr double stagingRefreshSec = 15; // the cache row is recomputed at most this often
inline constexpr int maxLanes = 4;              // number of lane dots

using Color = LocalCopy::HUDColor;

// One row's text and colour.
struct Line {
    std::string text;
    Color color = Color::gray;

    bool operator==(const Line&) const = default;
};

enum class DotColor { empty, orange, green, yellow };

// The history of the card in the current lane, from "card-health.json".
struct CardHealthRecord {
    int streak = 0;               // consecutive clean pass-2 verifications
    bool everMismatch = false;    // pass 2 found a mismatch at some time
    std::vector<double> samples;  // pass-1 speeds in MB/s, oldest first
    bool isEmptyRecord = false;   // the record holds no history
};

// "idle", or "N active (A, B +1 more)": names in order while they fit in
// `maxNameChars` (the first always; each further one costs its length + 2).
std::string sourcesText(const std::vector<std::string>& cards, int maxNameChars);
// Blue below `sourcesWarn` cards, yellow from it.
Color sourcesColor(int cards);

// The destination's reachability row.
Line nas(const std::optional<NASProbe>& probe, double now, const std::string& label);
// "host:port" of the probed endpoint, or "—".
Line path(const std::optional<NASProbe>& probe);
// "N GB free (P%)" of the cache, in units of 10^9 bytes.
Line staging(double freeGB, double totalGB);
// The current card's verification streak and speed trend.
Line cardHealth(const std::optional<CardHealthRecord>& record);
// "H:MM:SS" of the whole seconds.
std::string elapsed(double seconds);
// One dot per lane, exactly `maxLanes` of them.
std::vector<DotColor> laneDotColors(const std::vector<std::optional<int>>& steps);

}  // namespace ferrow::HUD
