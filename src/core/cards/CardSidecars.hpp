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

// What kind of device the live index says recorded the card; "" when none.
std::string deviceClass(const CardSidecarInfo& info);
// The live index's file name; "" without a live index.
std::string sourceIndex(const CardSidecarInfo& info);
// The other indexes that describe clips, by file name, joined by "; ".
std::string history(const CardSidecarInfo& info);

}  // namespace ferrow::CardSidecars
