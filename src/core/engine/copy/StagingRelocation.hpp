#pragma once
// When the cache drive has too little room for a card: look for another
// staging place among the mounted volumes, take the best robust one by
// itself, or else ask the pilot; return the staging root to use instead.
// Relocation neither creates the folder nor books space: the staging step
// does both in the place it gets back.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ferrow {

class CardSession;

namespace StagingRelocation {

// needed: bytes the card needs; free: bytes available on the current cache
// volume. The new staging root, or none when there is none or the pilot
// chose none. Logs its own lines, writes its "staging_moved" record and
// posts its own events.
std::optional<std::filesystem::path> relocateStaging(CardSession& session, std::uint64_t neededBytes,
                                                     std::uint64_t freeBytes);

}  // namespace StagingRelocation

}  // namespace ferrow
