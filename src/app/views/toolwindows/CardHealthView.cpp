/*
 * Computes what the card list, its tiles, the detail sheet and the merge sheet display, so that
 * widgets only apply the result. The centre is detail(), which fills the blocks of its sheet from
 * one item and its database readings. Whether the identity key is a hardware key recurs in several
 * functions, since it decides if facts are presented as read from the card or as taken from its
 * name. Nothing is kept between calls except constant texts and tables, built once and returned by
 * reference.
 */
#include "app/views/toolwindows/CardHealthView.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/models/CardDates.hpp"
#include "cards/CardHardware.hpp"
#include "foundation/ASCII.hpp"

namespace ferrow::CardHealthView {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string plural(long long count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

std::string countText(std::size_t visible) {
    return plural(static_cast<long long>(visible), "item") + " · newest ingest first";
}

std::size_t tileCount(std::size_t visible, bool showAll) {
    return showAll ? visible : std::min(visible, CardHealthModel::recentCount);
}

std::optional<std::string> olderButton(std::size_t visible, bool showAll) {
    // Besides hiding a needless button, this guard keeps the unsigned subtraction below from
    // wrapping. With 26 cards visible and a recentCount of 25, the button offers 1 more.
    if (visible <= CardHealthModel::recentCount) return std::nullopt;
    if (showAll) return "Recent Cards Only";
    return "Older Cards (" + std::to_string(visible - CardHealthModel::recentCount) + " more)";
}

int tileWidth(double bodyWidth) {
    // A body 800 wide gives 708 / 5 = 141.6, so 141; one of 500 gives 81 and is raised to 90, and
    // one of 1000 gives 181 and is held at 170.
    const int w = static_cast<int>(std::floor((bodyWidth - 36 - 56) / 5));
    return std::clamp(w, 90, 170);
}

std::string tileTooltip(const CardHealthModel::Item& item) {
    if (CardRecord::isHardwareKey(item.card.identityKey)) return item.why;
    return item.why + " Type and size are taken from the card’s name; read the card in the computer’s own SD slot to verify.";
}

const std::string& footer() {
    static const std::string text =
        "Health comes from the system’s S.M.A.R.T. status (as Linux reads it), this app’s own history (failed or mismatched checks, read "
        "speed) and your 📒 notes. SD cards report no wear counters. A dashed outline means the type and size come "
        "from the card’s name: Linux cannot see a card’s maker, serial and S.M.A.R.T. status behind USB readers and drone "
        "links. Put an SD card in the computer’s own SD slot (or a CFexpress card in an NVMe-capable reader) to verify it.";
    return text;
}

bool hasNotes(const CardRecord& card) { return !card.noteText.empty() || card.flagStopped || card.flagHyperlapse; }

std::string ledgerTooltip(const CardRecord& card) {
    return hasNotes(card) ? "Your notes on this card" : "Add a note about this card";
}

std::string notesTitle(const CardRecord& card) { return "Notes — " + card.label; }

// Divides by 1000 until the value is below 1000 or the unit is PB. Kilobytes print whole and
// larger units with one decimal: 1,500,000,000 gives "1.5 GB".
std::string byteCount(std::int64_t bytes) {
    if (bytes < 1000) return plural(bytes, "byte");
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    // Counts the divisions, less one. Smaller sizes have already returned, so the loop runs at
    // least once and units[unit] is not read at -1.
    int unit = -1;
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    char out[48];
    if (unit == 0) {
        std::snprintf(out, sizeof out, "%.0f %s", value, units[unit]);
    } else {
        std::snprintf(out, sizeof out, "%.1f %s", value, units[unit]);
        std::string text = out;
        // Removes a zero decimal but keeps the space: "64.0 GB" becomes "64 GB".
        if (const auto dot = text.find(".0 "); dot != std::string::npos) text.erase(dot, 2);
        return text;
    }
    return out;
}

const std::vector<std::pair<std::string, std::string>>& typeChoices() {
    static const std::vector<std::pair<std::string, std::string>> all{{"auto", "Automatic (from the name)"},
                                                                      {"sd", "SD card"},
                                                                      {"tf_drone", "TF / microSD"},
                                                                      {"cfexpress", "CFexpress"}};
    return all;
}

// Surrounding blanks do not count as a change, so adding a space to the stored brand leaves saving
// disabled.
bool brandSaveEnabled(const std::string& typed, const CardRecord& card) { return ASCII::trimmed(typed) != card.brand; }

std::string forgetTitle(const CardRecord& card) { return "Forget " + card.label + "?"; }

Detail detail(const DetailInput& in) {
    const CardRecord& c = in.item.card;
    Detail d;
    d.title = c.label.empty() ? "(no name)" : c.label;
    d.why = in.item.why;
    d.whyColour = in.item.level == CardHealthLevel::yellow ? Theme::system::orange
                  : in.item.level == CardHealthLevel::red  ? Theme::system::red
                                                           : Theme::system::secondaryText;
    const bool hardware = CardRecord::isHardwareKey(c.identityKey);
    d.source = hardware ? "Maker, serial and date were read from the card itself."
                        : "Type and size come from the card’s name (not read from the card yet).";
    d.sourceColour = hardware ? Theme::system::secondaryText : Theme::system::orange;
    d.overrides = c.kind != "folder" && c.kind != "onboard";
    // A choice made in this sheet wins, then a locked kind, and otherwise the menu shows "auto".
    // "tf_osmo" becomes "tf_drone" because typeChoices() has no entry for it, so the menu could
    // not select it.
    d.typeChoice = !in.typeChoice.empty()   ? in.typeChoice
                   : c.kindLocked           ? (c.kind == "tf_osmo" ? std::string("tf_drone") : c.kind)
                                            : std::string("auto");

    const std::string maker = !hardware ? "not readable through this reader"
                              : startsWith(c.identityKey, "nvme:") ? CardVendors::nvmeBrand(c.productName)
                                                                    : CardVendors::name(c.mfrID);
    std::string product = c.productName;
    if (!c.revision.empty()) product += (product.empty() ? "" : " ") + ("rev " + c.revision);
    // A capacity below 1 byte is left empty, which fact() turns into a dash instead of a size of
    // zero.
    const std::string capacity =
        c.capacityBytes >= 1
            ? std::to_string(CardHardware::marketingGB(c.capacityBytes)) + " GB (" + byteCount(c.capacityBytes) + ")"
            : "";
    auto fact = [](std::string label, std::string value) {
        return Fact{std::move(label), value.empty() ? "—" : std::move(value)};
    };
    d.facts = {fact("Maker", maker),
               fact("Product", product),
               fact("Serial", c.serial),
               fact("Made", c.mfgDate),
               fact("Capacity", capacity),
               fact("S.M.A.R.T.", c.smart.empty() ? "n/a" : c.smart),
               fact("First seen", CardDates::stamp(c.firstSeen)),
               fact("Last ingest", CardDates::stamp(c.lastIngest))};

    if (c.flagStopped) d.notes.push_back("☑︎ Card stopped recording prematurely");
    if (c.flagHyperlapse) d.notes.push_back("☑︎ Hyper-lapse sequence halted too soon");
    if (!c.noteText.empty()) d.notes.push_back(c.noteText);

    // A single name without a volume id is left out; the block appears from two names on, or for
    // one name that has an id.
    if (in.names.size() > 1 || (in.names.size() == 1 && !in.names.front().uuid.empty()))
        for (const auto& name : in.names)
            d.names.push_back(name.label + "  ·  " + (name.uuid.empty() ? "no volume id" : name.uuid) + "  ·  " +
                              CardDates::stamp(name.firstSeen));
    for (const auto& check : in.smart) d.smart.push_back(CardDates::stamp(check.at) + " — " + check.status);

    // Sessions arrive newest first, so walking them backwards gives the oldest-first order the
    // chart needs. Sessions without a measured speed are skipped, so there may be fewer points
    // than sessions.
    for (auto it = in.sessions.rbegin(); it != in.sessions.rend(); ++it)
        if (it->pass1Mbps) d.speeds.push_back(*it->pass1Mbps);

    d.sessionsTitle = "Sessions (" + std::to_string(in.sessions.size()) + ")";
    for (const CardIngest& s : in.sessions) {
        char speed[32] = "—";
        if (s.pass1Mbps) std::snprintf(speed, sizeof speed, "%.1f", *s.pass1Mbps);
        std::string result = s.outcome;
        // An absent pass2Clean is not a mismatch: only a value that is present and false adds the
        // text.
        if (s.pass2Clean && !*s.pass2Clean) result += " · mismatch";
        // The cells must keep the column order given at SessionRow. A negative count shows a dash,
        // while 0 prints as 0.
        d.sessions.push_back(SessionRow{{CardDates::stamp(s.started), CardDates::duration(s.elapsedSec),
                                         s.videos < 0 ? "—" : std::to_string(s.videos),
                                         s.photos < 0 ? "—" : std::to_string(s.photos),
                                         s.bytes >= 1 ? byteCount(s.bytes) : "—", speed, result},
                                        s.outcome == "success"});
    }
    return d;
}

// Spreads the values evenly over the width, with the lowest at y = height. For 80, 90 and 100 in
// an area of 100 by 20 the points are (0, 20), (50, 10) and (100, 0).
std::vector<std::pair<double, double>> sparkline(const std::vector<double>& values, double width, double height) {
    std::vector<std::pair<double, double>> points;
    if (values.empty()) return points;
    const double lo = *std::min_element(values.begin(), values.end());
    const double hi = *std::max_element(values.begin(), values.end());
    // The range spans at least 1, so equal values lie flat at the bottom instead of dividing by
    // zero, and small differences are not stretched to full height: 80 and 80.5 lie half the
    // height apart.
    const double top = hi > lo + 1 ? hi : lo + 1;
    const double n = static_cast<double>(values.size());
    // A single value divides by 1 instead of 0 and lands at x = 0.
    for (std::size_t i = 0; i < values.size(); ++i)
        points.emplace_back(width * static_cast<double>(i) / std::max(n - 1, 1.0),
                            height * (1 - (values[i] - lo) / (top - lo)));
    return points;
}

std::string mergeTitle(const CardRecord& card) { return "Merge duplicates into “" + card.label + "”"; }

int mergeListHeight(std::size_t candidates) {
    // Each row takes 30, plus 10 in all, with room for one row even when the list is empty: 0
    // gives 40, 3 gives 100, and 10 would give 310 but is held at 300.
    return std::min(static_cast<int>(std::max<std::size_t>(candidates, 1)) * 30 + 10, 300);
}

Candidate candidate(const CardRecord& card) {
    const std::int64_t gb = card.capacityBytes >= 1 ? CardHardware::marketingGB(card.capacityBytes) : 0;
    const bool verified = CardRecord::isHardwareKey(card.identityKey);
    return Candidate{card.label.empty() ? "(no name)" : card.label, gb >= 1 ? std::to_string(gb) + " GB" : "no size",
                     plural(card.sessions, "session"), verified ? "verified" : "from the name", verified};
}

std::string mergeButton(std::size_t picked) { return "Merge " + std::to_string(picked) + " into this card"; }

}  // namespace ferrow::CardHealthView
