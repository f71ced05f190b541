#pragma once
// Lists of names as one line of text, for log lines and messages.

#include <cstddef>
#include <string>
#include <vector>

namespace ferrow::ListText {

// The first `shown` items joined by ", " ("a, b, c"); all of them when there
// are fewer. What follows them (" and 4 more", ", …") is the caller's.
std::string firstItems(const std::vector<std::string>& items, std::size_t shown);

}  // namespace ferrow::ListText
