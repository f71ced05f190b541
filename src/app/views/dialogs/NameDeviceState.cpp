/*
 * Turns the picker row, unit number and nickname into one device record. A picked known unit is
 * returned as stored, and the number and nickname matter only when none is picked.
 */
#include "app/views/dialogs/NameDeviceState.hpp"

#include <algorithm>
#include <string_view>

namespace ferrow {

namespace {

// White space other than line breaks (tabs, spaces, the no-break space),
// from both ends.
std::string trimmedBlanks(std::string text) {
    // Kept as strings, not characters, because the no-break space takes two bytes in UTF-8.
    static const std::string_view blanks[] = {" ", "\t", "\v", "\f", "\u00A0"};
    // Repeats until a pass removes nothing, since blanks can be mixed: for space, tab, space, "x"
    // the first pass takes the space and tab, the second the last space.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (const std::string_view b : blanks) {
            if (text.starts_with(b)) text.erase(0, b.size()), trimmed = true;
            if (text.ends_with(b)) text.erase(text.size() - b.size()), trimmed = true;
        }
    }
    return text;
}

}  // namespace

NameDeviceState::NameDeviceState(NameDeviceRequest i) : info(std::move(i)), unit(info.suggested.unit) {}

DeviceRecord NameDeviceState::chosen() const {
    // The bounds check keeps a pick beyond the list from reading past its end; it falls back to
    // the new unit.
    if (pick && *pick < info.known.size()) return info.known[*pick];
    return DeviceRecord{info.suggested.shortcode, unit, trimmedBlanks(nickname)};
}

std::vector<std::string> NameDeviceState::pickerTexts() const {
    std::vector<std::string> out{"A new unit"};
    for (const DeviceRecord& r : info.known) out.push_back(r.display());
    return out;
}

std::string NameDeviceState::message() const {
    return info.card + " holds " + info.deviceClass + " recordings. " + info.detail;
}

std::string NameDeviceState::unitLabel() const { return "Unit number: " + std::to_string(unit); }

void NameDeviceState::choose(std::size_t pickerRow) {
    // Row 0 is the extra "A new unit" entry, so row 1 means known[0]. Rows past the list also mean
    // a new unit.
    if (pickerRow == 0 || pickerRow > info.known.size()) pick.reset();
    else pick = pickerRow - 1;
}

void NameDeviceState::setUnit(std::int64_t value) { unit = std::clamp<std::int64_t>(value, minUnit, maxUnit); }

}  // namespace ferrow
