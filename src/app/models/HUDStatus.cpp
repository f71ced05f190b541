/*
 * Turns card names, probe results, free space, health records and lane steps into short status
 * texts and colours. The functions work from their arguments alone: the current time is passed in,
 * and no state is kept between calls. Where several conditions can hold at once, the first test
 * that matches decides, so the order of the tests is part of the result.
 */
#include "app/models/HUDStatus.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace ferrow::HUD {

namespace {

// Characters as the pilot sees them (grapheme clusters).
int characterCount(const std::string& text) {
    // Byte length would overcount: a flag emoji is two code points and eight UTF-8 bytes, but
    // counts as one here.
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator code points are counted, which can give more than the pilot sees.
    if (U_FAILURE(status)) return u.countChar32();
    it->setText(u);
    int count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

std::string format0f(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

}  // namespace

// Names cards in order until the room is used up, then counts the rest. With a limit of 12 and
// cards A001, B002 and C003, the total goes 4, 10, 16, which gives "3 active (A001, B002 +1
// more)". The first name is taken even when it alone is over the limit.
std::string sourcesText(const std::vector<std::string>& cards, int maxNameChars) {
    if (cards.empty()) return "idle";
    std::vector<std::string> taken{cards.front()};
    int total = characterCount(cards.front());
    for (std::size_t i = 1; i < cards.size(); ++i) {
        // The 2 is for the ", " before the name.
        const int cost = characterCount(cards[i]) + 2;
        if (total + cost > maxNameChars) break;
        total += cost;
        taken.push_back(cards[i]);
    }
    std::string text = std::to_string(cards.size()) + " active (";
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (i > 0) text += ", ";
        text += taken[i];
    }
    if (taken.size() < cards.size()) text += " +" + std::to_string(cards.size() - taken.size()) + " more";
    return text + ")";
}

Color sourcesColor(int cards) { return cards < sourcesWarn ? Color::blue : Color::yellow; }

Line nas(const std::optional<NASProbe>& probe, double now, const std::string& label) {
    if (!probe) return {"checking…", Color::gray};
    // Age is tested before the outcome, so an old probe reads as stale even if it reported success
    // or failure.
    if (now - probe->ts > probeStaleSec) return {"stale — probe not updating", Color::yellow};
    if (!probe->ok) return {label + " UNREACHABLE", Color::red};
    // A reachable host without a measured latency counts as OK.
    if (!probe->latencyMs) return {label + " OK", Color::green};
    if (*probe->latencyMs > nasSlowMs) return {label + " slow (" + format0f(*probe->latencyMs) + " ms)", Color::yellow};
    return {label + " OK (" + format0f(*probe->latencyMs) + " ms)", Color::green};
}

Line path(const std::optional<NASProbe>& probe) {
    if (!probe) return {"—", Color::gray};
    return {probe->host + ":" + std::to_string(probe->port), Color::blue};
}

Line staging(double freeGB, double totalGB) {
    // A total of zero gives 0 percent instead of a division by zero.
    const double pct = totalGB == 0 ? 0 : freeGB / totalGB * 100;
    // Either limit is enough: few gigabytes left, or a small share of the drive.
    const bool low = freeGB < stagingWarnGB || pct < stagingWarnPct;
    return {format0f(freeGB) + " GB free (" + format0f(pct) + "%)", low ? Color::yellow : Color::green};
}

Line cardHealth(const std::optional<CardHealthRecord>& record) {
    if (!record || record->isEmptyRecord) return {"new card", Color::blue};
    const auto& samples = record->samples;
    const std::string speed = samples.empty() ? "" : "  " + format0f(samples.back()) + " MB/s";
    const std::string streak = std::to_string(record->streak);
    // A past mismatch is shown until the streak reaches 3; from then on only the speed can turn
    // the line yellow.
    if (record->streak < 3 && record->everMismatch)
        return {"streak " + streak + " (past mismatch)" + speed, Color::yellow};
    if (samples.size() >= 4) {
        double sum = 0;
        // The newest sample is left out of the average it is compared with: 100, 100, 100, 50
        // averages 100, and 50 is below 60, so the card is slowing.
        for (std::size_t i = 0; i + 1 < samples.size(); ++i) sum += samples[i];
        const double average = sum / static_cast<double>(samples.size() - 1);
        if (average != 0 && samples.back() < 0.6 * average)
            return {"clean x" + streak + ", slowing" + speed, Color::yellow};
    }
    return {"clean x" + streak + speed, Color::green};
}

// Fractions of a second are cut off and hours are not padded: 3725.9 gives "1:02:05".
std::string elapsed(double seconds) {
    const long long whole = static_cast<long long>(seconds);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", whole / 3600, whole % 3600 / 60, whole % 60);
    return buffer;
}

// Colours each lane by how it compares with the furthest one. Steps 3, 1, none, 2, 0 give green,
// orange, empty, yellow, orange, as far as maxLanes allows. The furthest step is sought over all
// lanes, including those beyond maxLanes that get no dot.
std::vector<DotColor> laneDotColors(const std::vector<std::optional<int>>& steps) {
    std::optional<int> furthest;
    for (const auto& step : steps)
        if (step && *step > 0 && (!furthest || *step > *furthest)) furthest = *step;
    std::vector<DotColor> dots;
    for (std::size_t i = 0; i < steps.size() && i < static_cast<std::size_t>(maxLanes); ++i) {
        const auto& step = steps[i];
        if (!step) dots.push_back(DotColor::empty);
        else if (*step <= 0) dots.push_back(DotColor::orange);
        else if (*step >= *furthest) dots.push_back(DotColor::green);
        else if (*step == 1) dots.push_back(DotColor::orange);
        else dots.push_back(DotColor::yellow);
    }
    // Pads with empty dots, so the result has maxLanes entries even for no lanes.
    dots.resize(static_cast<std::size_t>(maxLanes), DotColor::empty);
    return dots;
}

}  // namespace ferrow::HUD
