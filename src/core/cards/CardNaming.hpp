#pragma once
// Card volume names: the parts of a proposed name, the marketing card sizes
// and the recognisers of onboard storage.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cards/CardMediaProbe.hpp"

namespace ferrow::CardNaming {

// The physical card kinds, in declaration order.
enum class Kind { tf, sd, cfx, cfa, xqd, ssd, onboard };

// The proposed kind, size, code, unit and file system of a card's name.
struct Proposal {
    Kind kind = Kind::sd;
    std::string size;          // the size token; empty when unknown
    std::string code;          // the device code; may be empty
    std::int64_t unit = 0;     // 0 or less: the name carries no unit
    std::optional<std::string> fs;

    bool operator==(const Proposal&) const = default;
};

// The standard size token ("128", "1.5T") of the first marketing size s with
// 0.97·s ≤ gb ≤ 1.03·s; none for no size, a size ≤ 0 or no match.
std::optional<std::string> sizeToken(std::optional<double> gb);

// The label begins with "ONB" (any case) and a digit: a drone's onboard
// storage as the naming scheme names it.
bool isOnboardLabel(std::string_view label);

// The probe's media name and reader name, joined by a space, contain
// "file-stor gadget" in any case: a drone's own storage over USB.
bool isOnboard(const CardMediaProbe& probe);

}  // namespace ferrow::CardNaming
