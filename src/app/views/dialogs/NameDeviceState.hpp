#pragma once
// The device-naming question: which of the pilot's units recorded a card
// whose files carry no serial number. A known unit is picked by its place in
// the list, so two units that share a number can still be told apart; a new
// unit is described by its number and an optional nickname.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/NameDeviceRequest.hpp"

namespace ferrow {

struct NameDeviceState {
    explicit NameDeviceState(NameDeviceRequest info);

    NameDeviceRequest info;
    std::optional<std::size_t> pick;  // the known unit's place in the list; none: "A new unit"
    std::int64_t unit = 1;
    std::string nickname;

    static constexpr int minUnit = 1;
    static constexpr int maxUnit = 99;
    static constexpr const char* heading = "Which goggles recorded this?";
    static constexpr const char* note =
        "Tell Ferrow which of your units this is. The answer is remembered for this card and is stored in each clip "
        "(and in the keywords) so the footage can be told apart later.";

    // The picked known unit as stored, else the new unit described.
    [[nodiscard]] DeviceRecord chosen() const;
    [[nodiscard]] bool showsPicker() const { return !info.known.empty(); }
    [[nodiscard]] bool showsNewUnitRows() const { return !pick; }
    // "A new unit", then each known unit's display text, in list order.
    [[nodiscard]] std::vector<std::string> pickerTexts() const;
    [[nodiscard]] std::string message() const;
    [[nodiscard]] std::string unitLabel() const;

    // 0 picks "A new unit", i picks the known unit at place i - 1.
    void choose(std::size_t pickerRow);
    void setUnit(std::int64_t value);

    [[nodiscard]] NameDeviceAnswer useAnswer() const { return NameDeviceUse{chosen()}; }
};

}  // namespace ferrow
