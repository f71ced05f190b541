#pragma once

#include <string>
#include <vector>

namespace ferrow {

// What lens stamping found in a folder.
struct LensReport {
    std::vector<std::string> focalTexts;  // most frequent first, then by text
    bool adapterSeen = false;
    int stills = 0;
    int videosInferred = 0;
    int videosNoAdapter = 0;

    // The focal texts joined with " · "; empty without any.
    std::string text() const;

    friend bool operator==(const LensReport&, const LensReport&) = default;
};

}  // namespace ferrow
