#pragma once
// Card volume names: the parts of a proposed name.

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace ferrow::CardNaming
