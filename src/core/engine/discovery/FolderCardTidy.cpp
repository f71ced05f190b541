/*
 * Clears a list of folders of clutter through FolderCards and sums up the outcome in a single log
 * line.
 */
#include "engine/discovery/FolderCardTidy.hpp"

#include "cards/FolderCards.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/ListText.hpp"

namespace ferrow::FolderCardTidy {

std::vector<std::string> removeDotItems(CardSession& session, const std::vector<std::string>& folders,
                                        const std::string& what, std::size_t shown, bool markMore) {
    std::vector<std::string> removed;
    for (const std::string& folder : folders) {
        for (std::string& item : FolderCards::removeDotItems(folder)) removed.push_back(std::move(item));
    }
    if (!removed.empty()) {
        // The count covers everything removed, while the names stop at `shown`: 5 items with
        // `shown` 3 and `markMore` give "5 (a, b, c, …)".
        session.log(what + ": " + std::to_string(removed.size()) + " (" + ListText::firstItems(removed, shown) +
                        (markMore && removed.size() > shown ? ", …" : "") + ")",
                    "info");
    }
    return removed;
}

}  // namespace ferrow::FolderCardTidy
