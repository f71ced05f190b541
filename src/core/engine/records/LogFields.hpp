#pragma once
// The fields of one JSON-lines record, in the order they are written.

#include <string>
#include <utility>
#include <vector>

#include "foundation/JSONValue.hpp"

namespace ferrow {

using LogFields = std::vector<std::pair<std::string, JSONValue>>;

}  // namespace ferrow
