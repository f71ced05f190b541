#pragma once
#include <cstdint>
#include <string>

namespace ferrow {

// A place that could hold a card's staging copy.
struct StagingCandidate {
    std::string path;             // the staging folder to use
    std::string label;            // the volume's name, or "Internal disk"
    std::uint64_t freeBytes = 0;
    bool robust = false;          // a local journaled file system, or the internal place
    std::string fsType;

    const std::string& id() const { return path; }
    double freeGB() const { return static_cast<double>(freeBytes) / 1e9; }

    bool operator==(const StagingCandidate&) const = default;
};

}  // namespace ferrow
