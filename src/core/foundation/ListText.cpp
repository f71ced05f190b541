/*
 * Joins leading items in order, putting the separator before each item but the first, so none
 * trails.
 */
#include "foundation/ListText.hpp"

namespace ferrow::ListText {

std::string firstItems(const std::vector<std::string>& items, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    return out;
}

}  // namespace ferrow::ListText
