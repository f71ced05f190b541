#pragma once
// The card-naming settings and name sources the app hands every run.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "foundation/Result.hpp"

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
    std::function<std::vector<std::string>()> knownNames{};
    std::function<std::vector<std::string>()> mountedNames{};
    std::function<std::vector<NameCodeChoice>()> registryCodes{};
    bool requireRemovable = true;

    // Only a stored JSON false switches naming off.
    bool enabled() const;
    // The string elements of the array at the key.
    std::set<std::string> uuidSet(std::string_view key) const;
    // Appends the UUID to the array at the key unless it is there already.
    // The writes fail as the preferences file's update fails.
    [[nodiscard]] Result<void> add(const std::string& uuid, std::string_view key) const;
    // The name chosen for the card and not yet written onto it.
    std::optional<std::string> remembered(const std::string& uuid) const;
    [[nodiscard]] Result<void> remember(const std::string& uuid, const std::string& name) const;
    [[nodiscard]] Result<void> forget(const std::string& uuid) const;
};

}  // namespace ferrow
