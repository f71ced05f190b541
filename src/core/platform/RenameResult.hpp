#pragma once
#include <optional>
#include <string>

namespace ferrow {

// The answer of a volume rename.
struct RenameResult {
    bool ok = false;
    std::optional<std::string> newMount;  // the renamed volume's mount point
    std::string message;                  // the failure text when not ok

    bool operator==(const RenameResult&) const = default;
};

}  // namespace ferrow
