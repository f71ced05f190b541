#pragma once
// The card-naming settings and name sources the app hands every run.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/JSONFileStore.hpp"

namespace ferrow {

// One device code offered in the card-name question.
struct NameCodeChoice {
    std::string shortcode;
    std::string label;
    std::string code;

    friend bool operator==(const NameCodeChoice&, const NameCodeChoice&) = default;
};

struct NamingEnvironment {
    static constexpr std::string_view enabledKey = "card_naming_enabled";
    static constexpr std::string_view ignoreKey = "card_naming_ignore";
    static constexpr std::string_view failedKey = "card_naming_failed";
    static constexpr std::string_view namesKey = "card_naming_names";

    JSONFileStore prefs;
    std::function<std::vector<std::string>()> knownNames;
    std::function<std::vector<std::string>()> mountedNames;
    std::function<std::vector<NameCodeChoice>()> registryCodes;
    bool requireRemovable = true;
};

}  // namespace ferrow
