#pragma once
// The engine settings the engine tests start from: the system's rsync, the
// folder ledger and the card-health store in a support folder, a fixed
// clock, no fleet, and this machine called "mac-1". Tests change what they
// exercise on the copy they get.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/records/EngineSettings.hpp"

namespace ferrow::test {

// Every member has a default: a designated initialiser that leaves one out
// is then no warning to g++ either.
struct EngineSetup {
    std::filesystem::path staging{};
    std::filesystem::path support{};  // the ledgers and the card-health store
    std::optional<std::string> ledgerDestination = std::string("0a1b2c3d4e5f");
    std::optional<std::string> exiftool{};
    std::string creator = "Acme Aerial";
};

EngineSettings engineSettings(const EngineSetup& setup);

}  // namespace ferrow::test
