#pragma once
// The about sheet's lines: the version of this build and where the pilot's
// identity, logs, destination, cache and kept copies are.

#include <string>
#include <utility>
#include <vector>

#include "app/models/SheetActions.hpp"

namespace ferrow::AboutRows {

// "Version " and the build's version.
[[nodiscard]] std::string versionLine();

struct Inputs {
    std::string pilotID;
    std::string logs;
    std::string upload;  // the destination's method summary
    std::string cache;
    LocalRepoSettings kept;
};

// (label, value) in display order: "Pilot ID:", "Logs:", "Upload:",
// "Cache:", "Kept copy:" (the folder, or "Off").
[[nodiscard]] std::vector<std::pair<std::string, std::string>> rows(const Inputs& inputs);

}  // namespace ferrow::AboutRows
