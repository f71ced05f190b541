#pragma once
// One entry of the staging menu: the text shown (also the selection key)
// and the folder it stands for.

#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

struct StagingOption {
    std::string label;
    // None for the internal default; chooseMarker opens the folder chooser,
    // inUseMarker is the folder a running card moved to, checkingMarker
    // stands for the drives while they are checked.
    std::optional<std::string> path;

    static constexpr std::string_view chooseMarker = "__choose__";
    static constexpr std::string_view inUseMarker = "__inuse__";
    static constexpr std::string_view checkingMarker = "__checking__";
    static constexpr std::string_view internalLabel = "Internal disk (default)";
    static constexpr std::string_view chooseLabel = "Choose Folder…";
    static constexpr std::string_view checkingLabel = "checking…";

    bool operator==(const StagingOption&) const = default;
};

}  // namespace ferrow
