/*
 * Turns one card record into the texts, colours and proportions a painter needs to draw it. Most
 * rules start from effectiveKind(), so outline, contacts, tint, texts and insets agree on one
 * kind. The prefix of card.identityKey then tells how much is known of the hardware, which steers
 * the maker, the dashes and the detail lines. No method changes card, health or width and nothing
 * is cached, so they may be called in any order.
 */
#include "app/views/toolwindows/CardFaceplate.hpp"

#include <cmath>
#include <cstdio>

#include "app/models/CardDates.hpp"
#include "cards/CardHardware.hpp"
#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Only a to z change, so the bytes of accented UTF-8 letters pass through whole and the result
// does not depend on the locale.
std::string upper(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string formatG(double value, const char* unit) {
    char out[48];
    std::snprintf(out, sizeof out, "%g %s", value, unit);
    return out;
}

}  // namespace

std::string CardFaceplate::effectiveKind() const { return card.kind == "unknown" ? "sd" : card.kind; }

bool CardFaceplate::portrait() const {
    const std::string kind = effectiveKind();
    return kind == "sd" || kind == "cfexpress";
}

// At the default width of 170 an upright card is about 120.4 by 156.4 and a lying one 170 by
// 130.8, so both fit the 156.4 that frameHeight() reserves.
double CardFaceplate::cardWidth() const { return portrait() ? 0.708 * width : width; }
double CardFaceplate::cardHeight() const { return portrait() ? 0.92 * width : width / 1.3; }

CardOutline CardFaceplate::outline() const {
    return CardOutline{effectiveKind(), !portrait(), effectiveKind() == "sd"};
}

CardContacts CardFaceplate::contacts() const {
    return CardContacts{effectiveKind(), !portrait(), effectiveKind() == "sd"};
}

bool CardFaceplate::identified() const {
    return startsWith(card.identityKey, "cid:") || startsWith(card.identityKey, "nvme:");
}

std::string CardFaceplate::detectedMaker() const {
    if (startsWith(card.identityKey, "nvme:")) return CardVendors::nvmeBrand(card.productName);
    if (startsWith(card.identityKey, "cid:")) return CardVendors::name(card.mfrID);
    return "";
}

bool CardFaceplate::dashed() const {
    const std::string kind = effectiveKind();
    return !identified() && kind != "folder" && kind != "onboard";
}

// The first rule that matches wins: folder or onboard, then a word in a maker's name, then the
// numeric maker id, then the kind. A card without a known maker therefore still gets a colour.
ThemeColor CardFaceplate::tint() const {
    const std::string kind = effectiveKind();
    if (kind == "folder") return {0.10, 0.56, 1.00};
    if (kind == "onboard") return Theme::kodak;
    // These names are searched together, and precedence goes by word, not by source: a card with
    // the brand "SanDisk" and the detected maker "Lexar" takes the lexar colour, since that word
    // is tried first.
    const std::string makers[] = {ASCII::lowercased(card.brand), ASCII::lowercased(detectedMaker()),
                                  startsWith(card.identityKey, "nvme:") ? ASCII::lowercased(card.productName) : ""};
    auto anyHas = [&](const char* word) {
        for (const std::string& m : makers)
            if (m.find(word) != std::string::npos) return true;
        return false;
    };
    if (anyHas("lexar")) return {0.80, 0.60, 0.04};
    if (anyHas("sandisk")) return {0.78, 0.12, 0.14};
    if (anyHas("phison") || anyHas("sony")) return {0.98, 0.82, 0.14};
    if (card.mfrID) {
        switch (*card.mfrID) {
            case 3: return {0.78, 0.12, 0.14};
            case 27: return {0.10, 0.25, 0.62};
            case 39:
            case 130: return {0.98, 0.82, 0.14};
            case 40: return {0.80, 0.60, 0.04};
            case 65: return {0.55, 0.10, 0.12};
            case 116: return {0.12, 0.45, 0.32};
            default: break;
        }
    }
    if (kind == "tf_drone") return {0.25, 0.68, 0.90};
    if (kind == "tf_osmo") return {0.95, 0.55, 0.20};
    if (kind == "sd") return {0.35, 0.78, 0.45};
    if (kind == "cfexpress") return {0.70, 0.45, 0.90};
    return {0.62, 0.64, 0.70};
}

std::string CardFaceplate::brand() const {
    const std::string kind = effectiveKind();
    if (kind == "onboard") return "ONBOARD";
    if (kind == "folder") return "FOLDER";
    if (!card.brand.empty()) return upper(card.brand);
    if (identified()) return upper(detectedMaker());
    if (kind == "tf_drone" || kind == "tf_osmo") return "TF/microSD";
    if (kind == "cfexpress") return "CFexpress";
    return "SD CARD";
}

std::string CardFaceplate::capacityText() const {
    if (card.capacityBytes <= 0) return "—";
    const std::int64_t gb = CardHardware::marketingGB(card.capacityBytes);
    // Whole multiples of 1024 are divided by 1024 and other sizes by 1000, so 2048 and 2000 both
    // print "2 TB", and 1500 prints "1.5 TB".
    if (gb >= 1000) return formatG(gb % 1024 == 0 ? gb / 1024.0 : gb / 1000.0, "TB");
    if (gb >= 1) return std::to_string(gb) + " GB";
    return "—";
}

// The order is a priority: lines are cut from the end, here at five and in detailBlock() at three
// for an upright card, so product, maker and standard outlast the version and date.
std::vector<std::string> CardFaceplate::detailLines() const {
    std::vector<std::string> lines;
    const std::string kind = effectiveKind();
    if (startsWith(card.identityKey, "nvme:") && !card.productName.empty()) lines.push_back(card.productName);
    if (!card.brand.empty() && identified() &&
        ASCII::lowercased(card.brand) != ASCII::lowercased(detectedMaker()))
        lines.push_back("made by " + detectedMaker());
    if (!card.standard.empty()) {
        lines.push_back((kind == "tf_drone" || kind == "tf_osmo" ? "TF/micro" : "") + card.standard);
    } else if (kind == "cfexpress") {
        lines.push_back("CFexpress B");
    }
    if (!card.speedClass.empty()) lines.push_back(card.speedClass);
    if (const std::string uhs = card.uhsText(); !uhs.empty()) lines.push_back(uhs);
    if (!card.standardVersion.empty()) lines.push_back("Spec v" + card.standardVersion);
    if (!card.mfgDate.empty()) lines.push_back("Made " + card.mfgDate);
    if (lines.size() > 5) lines.resize(5);
    return lines;
}

CardFaceplate::DetailBlock CardFaceplate::detailBlock() const {
    DetailBlock block;
    std::vector<std::string> lines = detailLines();
    const std::string kind = effectiveKind();
    // The note is set only when there are no lines, so a block holds a note or lines, but not
    // both.
    if (lines.empty() && kind != "folder" && kind != "onboard") block.note = "no specs through a USB reader or drone";
    if (portrait() && lines.size() > 3) lines.resize(3);
    block.lines = std::move(lines);
    return block;
}

std::vector<std::string> CardFaceplate::timeLines(std::chrono::system_clock::time_point now) const {
    return {card.lastIngest ? CardDates::ago(card.lastIngest, now) : "not ingested",
            std::to_string(card.sessions) + " session" + (card.sessions == 1 ? "" : "s")};
}

std::optional<std::string> CardFaceplate::readSpeedText() const {
    // std::llround has no specified result for infinity or NaN, so such an average counts as none.
    if (!card.avgMbps || !std::isfinite(*card.avgMbps)) return std::nullopt;
    return "≈" + std::to_string(static_cast<long long>(std::llround(*card.avgMbps))) + " MB/s read";
}

std::string CardFaceplate::nameLabel() const { return card.label.empty() ? "(no name)" : card.label; }

std::string CardFaceplate::accessibilityLabel() const { return card.label + ", " + capacityText() + ", " + brand(); }

ThemeColor CardFaceplate::healthColour(CardHealthLevel level) {
    switch (level) {
        case CardHealthLevel::green: return Theme::system::green;
        case CardHealthLevel::yellow: return Theme::system::yellow;
        case CardHealthLevel::red: return Theme::system::red;
        case CardHealthLevel::unknown: return Theme::system::gray.withOpacity(0.6);
    }
    return Theme::system::gray;
}

ThemeColor CardFaceplate::healthColour() const { return healthColour(health); }

CardFaceplate::Insets CardFaceplate::insets() const {
    const double cw = cardWidth(), ch = cardHeight();
    const std::string kind = effectiveKind();
    if (portrait()) {
        // The larger inset keeps the text clear of the contacts: a flipped sd card has its pads
        // between 0.88 and 0.955 of the height, and the bottom inset of 0.17 ends the text at
        // 0.83. An upright cfexpress card has them at the top.
        const bool sd = kind == "sd";
        return {0.1 * cw, sd ? 0.06 * ch : 0.17 * ch, 0.1 * cw, sd ? 0.17 * ch : 0.06 * cw};
    }
    // Lying cards have their contacts on the right, starting near 0.89 of the width, hence the 0.2
    // there; onboard has no pads and keeps 0.07.
    return {0.07 * cw, 0.08 * ch, kind == "onboard" ? 0.07 * cw : 0.2 * cw, 0.08 * ch};
}

}  // namespace ferrow
