#pragma once
// Process options that run a child with exactly this environment.

#include <map>
#include <string>

#include "foundation/ProcessRunner.hpp"

namespace ferrow::test {

inline ProcessOptions withEnvironment(std::map<std::string, std::string> env) {
    ProcessOptions options;
    options.environment = std::move(env);
    return options;
}

}  // namespace ferrow::test
