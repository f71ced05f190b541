#pragma once
// One command of a tool that reads files: its arguments, then the files it
// reads, within a time-out, answered with the result one run of the tool
// would give. A card run hands its readers the command of its one
// long-lived exiftool; elsewhere each command is a run of its own
// (oneOffCommand). An empty ToolCommand stands for a machine without the
// tool.

#include <functional>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"

namespace ferrow {

using ToolCommand = std::function<ProcessResult(const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& files, double timeoutSeconds)>;

// A file name as a tool must be given it after its options: a name that it
// would take for an option (a leading "-") is made "./-…". Other names pass
// unchanged.
[[nodiscard]] std::string fileOperand(const std::string& file);

// Each command one run of `executable` of its own: the arguments, then the
// files (made safe by fileOperand).
[[nodiscard]] ToolCommand oneOffCommand(std::string executable);

}  // namespace ferrow
