/*
 * Holds the parts of a card name and derives the rest from them on demand. name() is composed
 * afresh on each call, and the problems, counter, colour and rename answer are all built on it, so
 * they cannot drift apart. The device is kept as a shortcode and code() looks up its code. The
 * card number follows the device until the pilot sets it.
 */
#include "app/views/dialogs/NameCardState.hpp"

#include <algorithm>

namespace ferrow {

NameCardState::NameCardState(NameCardRequest i)
    : info(std::move(i)), kind(info.proposal.kind), size(info.proposal.size), unit(info.proposal.unit) {
    // The proposal carries a code while the picker works with shortcodes. The first match is
    // taken; without one the shortcode stays empty, which is the "None" choice.
    for (const NameCodeChoice& c : info.codes) {
        if (c.code == info.proposal.code) {
            shortcode = c.shortcode;
            break;
        }
    }
}

std::string NameCardState::code() const {
    for (const NameCodeChoice& c : info.codes) {
        if (c.shortcode == shortcode) return c.code;
    }
    return "";
}

std::string NameCardState::name() const {
    // A reused name hides the composed parts but still goes through problems() like any other.
    if (!existing.empty()) return existing;
    return CardNaming::compose(kind, size, code(), unit, info.proposal.fs);
}

std::vector<CardNaming::Problem> NameCardState::problems() const {
    return CardNaming::validate(name(), info.proposal.fs, info.mountedNames);
}

std::vector<std::string> NameCardState::problemLines() const {
    std::vector<std::string> lines;
    for (const CardNaming::Problem& p : problems()) lines.push_back(CardNaming::message(p));
    return lines;
}

std::string NameCardState::intro() const {
    return "This card is called \u201C" + info.currentLabel +
           "\u201D. A consistent name keeps its history and its server folder together.";
}

std::vector<std::string> NameCardState::sizes() const {
    std::vector<std::string> out{""};
    for (const auto& tier : CardNaming::gbTiers) out.emplace_back(tier.second);
    // Without this a proposed size missing from the table could not be shown as the selected
    // choice.
    if (!info.proposal.size.empty() && std::find(out.begin(), out.end(), info.proposal.size) == out.end())
        out.push_back(info.proposal.size);
    return out;
}

std::vector<NameCardState::Choice> NameCardState::codeChoices() const {
    std::vector<Choice> out{{"None", ""}};
    for (const NameCodeChoice& c : info.codes) out.push_back({c.label + "  \u2192  " + c.code, c.shortcode});
    return out;
}

std::string NameCardState::unitLabel() const {
    return "Card number: " + (unit == 0 ? std::string("none") : std::to_string(unit));
}

std::string NameCardState::nameText() const {
    const std::string n = name();
    return n.empty() ? "\u2014" : n;
}

std::string NameCardState::counter() const {
    return std::to_string(utf16Length(name())) + "/" + std::to_string(CardNaming::maxLabel);
}

ThemeColor NameCardState::nameColor() const { return canRename() ? Theme::sky : Theme::system::red; }

void NameCardState::setShortcode(std::string value) {
    // Choosing the same device again must not renumber the card.
    if (value == shortcode) return;
    // Has to be set before the number is proposed, since code() looks it up.
    shortcode = std::move(value);
    if (unitEdited) return;
    std::vector<std::string> names = info.knownNames;
    names.insert(names.end(), info.mountedNames.begin(), info.mountedNames.end());
    unit = CardNaming::nextUnit(code(), names);
}

void NameCardState::setUnit(std::int64_t value) {
    unit = std::clamp<std::int64_t>(value, 0, maxUnit);
    // Set even when the value did not change, so a later change of device leaves the number alone.
    unitEdited = true;
}

std::size_t NameCardState::utf16Length(const std::string& text) {
    std::size_t n = 0;
    // Continuation bytes (10xxxxxx) add nothing. "é" is C3 A9 and counts 1; an emoji such as F0 9F
    // 98 80 counts 2, both from its first byte.
    for (const unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) ++n;  // a code point begins
        if (byte >= 0xF0) ++n;           // beyond the basic plane: a surrogate pair
    }
    return n;
}

}  // namespace ferrow
