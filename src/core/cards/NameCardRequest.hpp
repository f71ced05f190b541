#pragma once
// The card-name question and its answers.

#include <string>
#include <variant>
#include <vector>

#include "cards/CardNaming.hpp"
#include "cards/NamingEnvironment.hpp"

namespace ferrow {

struct NameCardRequest {
    std::string currentLabel;
    CardNaming::Proposal proposal;
    std::string detail;
    std::vector<std::string> existingNames;
    std::vector<NameCodeChoice> codes;
    std::vector<std::string> knownNames;
    std::vector<std::string> mountedNames;

    bool operator==(const NameCardRequest&) const = default;
};

// The pilot accepted this name.
struct NameCardRename {
    std::string name;
    bool operator==(const NameCardRename&) const = default;
};
// Not this time.
struct NameCardSkipOnce {
    bool operator==(const NameCardSkipOnce&) const = default;
};
// Never ask again for this card.
struct NameCardNever {
    bool operator==(const NameCardNever&) const = default;
};

using NameCardAnswer = std::variant<NameCardRename, NameCardSkipOnce, NameCardNever>;

}  // namespace ferrow
