#pragma once
// A legacy snapshot folder ("RegistryDrop/Snapshot" of a destination), the
// form in which earlier versions shared the fleet registry: the registry
// text "fleet-registry.zsh", the header "snapshot.json" and, optionally, the
// unit details "fleet-registry-meta.json". Read once, by the legacy import.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "identity/FleetMeta.hpp"

namespace ferrow {

struct RegistrySnapshot {
    std::int64_t version = 0;
    std::string written;               // empty when the header has none
    std::vector<std::string> editors;  // pilot ids allowed to edit
    std::filesystem::path registryPath; // the folder's "fleet-registry.zsh"
    FleetMetaFile meta;                // version 1 with no units when unreadable

    // None without "fleet-registry.zsh" or a readable header ("version" an
    // integer; "written" a text and "editors" texts when present).
    static std::optional<RegistrySnapshot> load(const std::filesystem::path& dir);
    bool canEdit(const std::string& pilotID) const;

    bool operator==(const RegistrySnapshot&) const = default;
};

}  // namespace ferrow
