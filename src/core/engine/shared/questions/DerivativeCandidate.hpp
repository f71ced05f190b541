#pragma once
#include <map>
#include <string>

namespace ferrow {

// A clip of the staged copy that may be derived from another clip.
struct DerivativeCandidate {
    std::string path;  // absolute path in the staged copy
    std::string reason;
    std::map<std::string, std::string> evidence;

    bool operator==(const DerivativeCandidate&) const = default;
};

}  // namespace ferrow
