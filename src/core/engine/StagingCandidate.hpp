#pragma once
// Another place offered for staging when the cache is short of space.

#include <cstdint>
#include <string>

namespace ferrow {

struct StagingCandidate {
    std::string path;   // the staging folder to use
    std::string label;  // what the pilot sees
    std::uint64_t freeBytes = 0;
    bool robust = false;
    std::string fsType;

    const std::string& id() const { return path; }
    double freeGB() const { return static_cast<double>(freeBytes) / 1e9; }

    friend bool operator==(const StagingCandidate&, const StagingCandidate&) = default;
};

}  // namespace ferrow
