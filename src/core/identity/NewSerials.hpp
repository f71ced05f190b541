#pragma once
// Device serials seen on cards. The card run notes each card's serial once
// its role is known; the list ("seen_serials" in the preferences) tells later
// questions which serials this machine has met before. After the copy is
// proven, collect() looks through the staged copy for serials the fleet
// registry does not know yet, with the evidence the pilot needs to register
// them.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Result.hpp"
#include "identity/NewSerialEvidence.hpp"
#include "identity/RegistryEntry.hpp"

namespace ferrow {

class ExifToolReading;
class JSONFileStore;

namespace NewSerials {

// The most serials "seen_serials" keeps.
inline constexpr std::size_t seenLimit = 500;
// The most videos, and the most stills, one collect() reads.
inline constexpr std::size_t deepScanMaxFiles = 300;

// What collect() reads of the card's role.
struct RoleFacts {
    std::string unregisteredSN;  // a serial on the card that is no registry key
    std::string step;            // the step that decided the role
    std::string lane;            // the role's lane
};

// Role steps too weak to trust: a card decided by one of them is scanned.
bool isWeakStep(std::string_view step);

// Whole-text serial patterns: strict for serials read from videos
// ("[A-Z0-9]{12,22}"), loose for serials read from stills
// ("[A-Z0-9][A-Z0-9-]{5,21}").
bool isStrictSerial(std::string_view serial);
bool isLooseSerial(std::string_view serial);

// The unregistered, unskipped serials of the staged folders `roots`, in the
// order first seen (videos before stills). A role without an unregistered
// serial and decided by a strong step reads no file at all. Never fails.
std::vector<NewSerialEvidence> collect(const std::vector<std::string>& roots, const RoleFacts& fast,
                                       const FleetRegistryMap& registry, const std::set<std::string>& skipped,
                                       const ExifToolReading& exif, bool hasExiftool);

// Appends the serial to "seen_serials" unless it is listed already, keeping
// the last seenLimit; an empty serial leaves the file alone.
Result<void> noteSeen(std::string_view serial, const JSONFileStore& prefs);

}  // namespace NewSerials

}  // namespace ferrow
