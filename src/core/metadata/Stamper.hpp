#pragma once
// Every write of metadata into the staged copy.

#include <string>

namespace ferrow {

class Stamper {
public:
    // The pilot's mission answer, as stamped into the media files.
    struct Mission {
        std::string title;
        std::string caption;
        std::string description;
        std::string keywords;

        bool operator==(const Mission&) const = default;
    };
};

}  // namespace ferrow
