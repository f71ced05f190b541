#pragma once
// Reading the camera's own index databases on a card, and the texts the
// card run shows about them.

#include <set>
#include <string>

#include "metadata/CardSidecarInfo.hpp"

namespace ferrow::CardSidecars {

// The index databases found on the card below cardRoot, matched against the
// card's clip names. No index reader is built in yet, so the card is always
// reported without index files; callers already handle that case.
CardSidecarInfo read(const std::string& cardRoot, const std::set<std::string>& clipNames);

// The texts of CardSidecarInfo of the same names.
std::string deviceClass(const CardSidecarInfo& info);
std::string sourceIndex(const CardSidecarInfo& info);
std::string history(const CardSidecarInfo& info);

}  // namespace ferrow::CardSidecars
