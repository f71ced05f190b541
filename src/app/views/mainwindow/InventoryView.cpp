/*
 * Builds the list of a card's contents as rows of label, value and colour, with sizes in decimal
 * units. `state` fixes the order of the rows and passes each counted bucket to `value`, which gets
 * its size text from `byteCount`. A kind with no files keeps its row in a dimmed colour, except
 * "Other", which is then left out.
 */
#include "app/views/mainwindow/InventoryView.hpp"

#include <cmath>
#include <cstdio>

namespace ferrow::InventoryView {

namespace {

constexpr const char* dotSep = "  ·  ";

// The number with at most `decimals` fraction digits, trailing zeros dropped.
std::string trimmed(double number, int decimals) {
    // Longer text would be cut at the buffer's end; `byteCount` passes numbers below 1000 with at
    // most two decimals, which fit easily.
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    std::string s = text;
    // Only text with a point may lose zeros, or "120" at 0 decimals would become "12". "4.00"
    // shrinks to "4." and then to "4".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

}  // namespace

std::string byteCount(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const struct {
        const char* unit;
        int decimals;
    } units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t u = 0;
    for (;;) {
        const double scale = std::pow(10.0, units[u].decimals);
        // Rounding comes before the test, so that a size moves to the next unit instead of showing
        // as 1000. For 999,600 bytes, 999.6 KB rounds to 1000, so the loop goes on with 0.9996 MB
        // and returns "1 MB". The last unit ends the loop in any case; a 64-bit count reaches
        // about 18.45 EB at most.
        const double rounded = std::round(value * scale) / scale;
        if (rounded < 1000 || u + 1 == std::size(units)) return trimmed(rounded, units[u].decimals) + " " + units[u].unit;
        value /= 1000;
        ++u;
    }
}

std::string value(const CardInventory::Bucket& bucket, const std::string& groupNoun) {
    std::string text = bucket.files > 0 ? std::to_string(bucket.files) + dotSep + byteCount(bucket.bytes) : "0";
    // An empty noun leaves the groups out, for callers that have none or, like the hyperlapse row,
    // write their own plural.
    if (!groupNoun.empty() && bucket.groups >= 1)
        text += dotSep + std::to_string(bucket.groups) + " " + groupNoun + (bucket.groups == 1 ? "" : "s");
    return text;
}

State state(const std::string& card, const std::string& kind, const CardInventory& inv) {
    State s;
    // A folder opened as a card is a card here: only its line names its kind.
    s.title = kind == "Drone Storage" ? "STORAGE CONTENTS" : "CARD CONTENTS";
    s.lines.push_back({kind, card, Theme::kodak, true, false, true});
    s.lines.push_back({"Total files", std::to_string(inv.totalFiles()) + dotSep + byteCount(inv.totalBytes()),
                       Theme::sky, true, true});
    // The factor applies to the colour's own opacity, so a secondary colour that is already
    // translucent becomes fainter still.
    const ThemeColor dimmed = Theme::system::secondaryText.withOpacity(Theme::system::secondaryText.opacity * 0.6);
    const auto add = [&](const char* label, const CardInventory::Bucket& b, const std::string& noun, ThemeColor tint) {
        // The number of files alone decides the tint; groups do not count.
        s.lines.push_back({label, value(b, noun), b.files > 0 ? tint : dimmed});
    };
    add("Video files", inv.videos, "", Theme::green);
    add("SRT navigation", inv.srt, "", Theme::system::orange);
    add("Photos", inv.photos, "", Theme::kodak);
    add("Panorama tiles", inv.panoTiles, "panorama", Theme::sky);
    // "series" keeps its form in the plural.
    s.lines.push_back({"Hyperlapse series",
                       value(inv.hyperlapse, "") + (inv.hyperlapse.groups >= 1
                                                        ? dotSep + std::to_string(inv.hyperlapse.groups) + " series"
                                                        : ""),
                       inv.hyperlapse.files > 0 ? Theme::system::primaryText : dimmed});
    if (inv.other.files > 0) s.lines.push_back({"Other", value(inv.other, ""), Theme::system::primaryText});
    s.footer = "Enter the mission details to continue.";
    return s;
}

}  // namespace ferrow::InventoryView
