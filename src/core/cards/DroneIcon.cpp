/*
 * Picks a glyph family by trying the shortcode, the model text and the lane in turn. Shortcode and
 * model both go through cleaned() first, so the tables hold lower-case text without spaces or
 * punctuation. A stills camera ends the search with none, which keeps its lane from giving it a
 * drone glyph.
 */
#include "cards/DroneIcon.hpp"

#include <unicode/uchar.h>

#include <array>
#include <utility>

#include "foundation/UTF8.hpp"
#include "metadata/DeviceText.hpp"

namespace ferrow::DroneIcon {

namespace {

// An empty family marks a known code that draws nothing, which differs from a code not listed: the
// first ends the search, the second moves on to the model.
struct CodeRow {
    std::string_view code;
    std::optional<DroneFamily> family;
};

// Exact cleaned shortcodes; the last rows are the fleet's stills cameras.
constexpr CodeRow kCodes[] = {
    {"a3s", DroneFamily::air},       {"a3", DroneFamily::air},        {"a2s", DroneFamily::air},
    {"m3", DroneFamily::mini},       {"m3p", DroneFamily::mini},      {"m4", DroneFamily::mini},
    {"m4p", DroneFamily::mini},      {"m5", DroneFamily::mini},       {"m5p", DroneFamily::mini},
    {"ik3", DroneFamily::mavic},     {"m3c", DroneFamily::mavic},     {"m3e", DroneFamily::mavic},
    {"m4pro", DroneFamily::mavic},   {"av360", DroneFamily::avata360}, {"av3", DroneFamily::avata360},
    {"av1", DroneFamily::avata},     {"av2", DroneFamily::avata2},    {"neo", DroneFamily::neo},
    {"neo2", DroneFamily::neo2},     {"ne2", DroneFamily::neo2},      {"ggl3", DroneFamily::goggles},
    {"ggl", DroneFamily::goggles},   {"osmo", DroneFamily::osmo},     {"osm", DroneFamily::osmo},
    {"gfx100ii", std::nullopt},      {"xh2", std::nullopt},           {"nkd40", std::nullopt},
};

// Model keywords, first hit wins: "neo2" before "neo", "avata360" and
// "avata2" before "avata".
constexpr std::array<std::pair<std::string_view, DroneFamily>, 11> kModelKeywords{{
    {"goggles", DroneFamily::goggles},
    {"osmo", DroneFamily::osmo},
    {"pocket", DroneFamily::osmo},
    {"neo2", DroneFamily::neo2},
    {"neo", DroneFamily::neo},
    {"avata360", DroneFamily::avata360},
    {"avata2", DroneFamily::avata2},
    {"avata", DroneFamily::avata},
    {"mini", DroneFamily::mini},
    {"mavic", DroneFamily::mavic},
    {"air", DroneFamily::air},
}};

// Searched before the model keywords, so a model text naming one of these gets no glyph even if it
// also contains a keyword.
constexpr std::array<std::string_view, 3> kStillsMakers{"fujifilm", "gfx", "nikon"};

}  // namespace

std::string cleaned(std::string_view text) {
    const std::string lower = DeviceText::lowercased(text);
    std::string out;
    out.reserve(lower.size());
    std::size_t i = 0;
    while (i < lower.size()) {
        const utf8::Step step = utf8::decode(lower, i);
        // Keeps letters and numbers of any script by their Unicode category. Invalid bytes are
        // dropped, and the index moves on by the step's length either way.
        if (step.valid && (U_GET_GC_MASK(static_cast<UChar32>(step.cp)) & (U_GC_L_MASK | U_GC_N_MASK))) {
            out.append(lower, i, static_cast<std::size_t>(step.len));
        }
        i += static_cast<std::size_t>(step.len);
    }
    return out;
}

std::optional<DroneFamily> family(std::string_view shortcode, std::string_view model, std::string_view role) {
    const std::string code = cleaned(shortcode);
    for (const CodeRow& row : kCodes) {
        // Whole codes are compared, so "M4 Pro" becomes "m4pro" and gives mavic, not the mini of
        // "m4p". An empty shortcode matches no row.
        if (row.code == code) return row.family;
    }
    const std::string text = cleaned(model);
    for (const std::string_view maker : kStillsMakers) {
        if (text.find(maker) != std::string::npos) return std::nullopt;
    }
    for (const auto& [keyword, fam] : kModelKeywords) {
        // Found anywhere in the text: "DJI Neo 2" becomes "djineo2" and hits "neo2" before "neo"
        // is tried.
        if (text.find(keyword) != std::string::npos) return fam;
    }
    if (role == "fpv" || role == "pilot" || role == "360") return DroneFamily::generic;
    return std::nullopt;
}

}  // namespace ferrow::DroneIcon
