#pragma once
// Device serials seen on cards. The card run notes each card's serial once
// its role is known; the list ("seen_serials" in the preferences) tells later
// questions which serials this Mac has met before.

#include <string_view>

namespace ferrow {

class JSONFileStore;

namespace NewSerials {

// The most serials "seen_serials" keeps.
inline constexpr std::size_t seenLimit = 500;

// Appends the serial to "seen_serials" unless it is listed already, keeping
// the last seenLimit; an empty serial leaves the file alone.
void noteSeen(std::string_view serial, const JSONFileStore& prefs);

}  // namespace NewSerials

}  // namespace ferrow
