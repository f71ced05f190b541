/*
 * Builds commands that each start one process through ProcessRunner, with file names rewritten so
 * that a leading dash is not read as an option.
 */
#include "foundation/ToolCommand.hpp"

#include <utility>

namespace ferrow {

std::string fileOperand(const std::string& file) {
    if (!file.empty() && file.front() == '-') return "./" + file;
    return file;
}

ToolCommand oneOffCommand(std::string executable) {
    // Owns its copy of the executable's name, so it can outlive this call.
    return [executable = std::move(executable)](const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& files, double timeoutSeconds) {
        std::vector<std::string> all = arguments;
        all.reserve(arguments.size() + files.size());
        for (const std::string& file : files) all.push_back(fileOperand(file));
        return ProcessRunner::run(executable, all, timeoutSeconds);
    };
}

}  // namespace ferrow
