#pragma once
// A folder card's folders cleared of the operating systems' clutter
// (".DS_Store", "._*", …), with a line in the run's log naming what went.

#include <cstddef>
#include <string>
#include <vector>

namespace ferrow {

class CardSession;

namespace FolderCardTidy {

// Removes the clutter below each folder, in order (FolderCards::removeDotItems).
// When anything went, logs "<what>: N (a, b, c)" naming the first `shown`,
// followed by ", …" when `markMore` and there were more. Returns what went,
// folder after folder.
std::vector<std::string> removeDotItems(CardSession& session, const std::vector<std::string>& folders,
                                        const std::string& what, std::size_t shown, bool markMore = false);

}  // namespace FolderCardTidy

}  // namespace ferrow
