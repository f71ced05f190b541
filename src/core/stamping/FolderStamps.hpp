#pragma once

#include "stamping/LensReport.hpp"

namespace ferrow {

// What the stamping steps of one folder came to.
struct FolderStamps {
    LensReport lens;
    bool stampsComplete = true;  // every copyright batch ran to its end
};

}  // namespace ferrow
