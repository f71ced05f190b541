#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stamping/FileWrite.hpp"
#include "stamping/PackedAssignments.hpp"

namespace ferrow {

// One step's write into one file, as the step settled it before any write
// ran, and what came of it.
struct Want {
    // Arguments and values most files of a step share: held once for all.
    using SharedArguments = std::shared_ptr<const std::vector<std::string>>;
    using SharedValues = std::shared_ptr<const std::vector<std::pair<std::string, std::string>>>;

    std::shared_ptr<const std::string> file;
    SharedArguments config;  // "-config" and its path, or none
    // The assignments as exiftool takes them, for a step whose own write
    // passes "-m" and counts files (lens, copyright and mission).
    SharedArguments arguments;
    // Or the assignments of a step that reads back what landed (identity,
    // technical): its arguments and what is noted are these.
    PackedAssignments checked;
    // What the run's reader takes for the file when it landed, for a step
    // without `checked`.
    SharedValues noted;
    // Outcome: every assignment landed, or `result` says what did not.
    bool done = false;
    FileWrite result;

    const std::string& path() const { return *file; }
    const std::vector<std::string>& configArguments() const;
    // The assignments as exiftool takes them.
    std::vector<std::string> assignmentArguments() const;
    // What the run's reader takes for the file once every assignment landed.
    std::vector<std::pair<std::string, std::string>> notedValues() const;
};

}  // namespace ferrow
