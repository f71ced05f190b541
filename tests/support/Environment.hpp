#pragma once
// Process options that run a child with exactly this environment.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ProcessRunner.hpp"

namespace ferrow::test {

inline ProcessOptions withEnvironment(std::map<std::string, std::string> env) {
    ProcessOptions options;
    options.environment = std::move(env);
    return options;
}

// Sets (or, for a value of none, removes) variables of this process for one
// scope and puts the old values back.
class ScopedVariables {
public:
    explicit ScopedVariables(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ferrow::test
