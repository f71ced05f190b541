#pragma once

#include <vector>

#include "stamping/Want.hpp"

namespace ferrow {

// One stamping step's writes into a folder, settled before any of them
// runs; once written, each want says what came of it, for the step's report.
struct StepPlan {
    std::vector<Want> wants;
};

}  // namespace ferrow
