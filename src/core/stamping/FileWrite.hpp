#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "stamping/WriteCheck.hpp"

namespace ferrow {

// One file rewritten in place with a list of assignments: which of them
// landed and, when some did not, why.
struct FileWrite {
    std::size_t landed = 0;  // how many of the assignments landed
    std::vector<WriteCheck::Assignment> missing;
    std::string cause;
    // exiftool cannot write the file at all, for what it is (not a valid
    // file of its kind): no failure of the stamping.
    bool unwritable = false;
    // The run left the file alone (StampSetup::leaveAlone): nothing was
    // sent to exiftool, and nothing is missing from it.
    bool leftAlone = false;
    bool complete() const { return missing.empty(); }
};

}  // namespace ferrow
