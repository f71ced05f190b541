#pragma once
// Every write of metadata into the staged copy goes through the stamper.
// So far only the mission record the card session keeps for it.

#include <string>

namespace ferrow {

class Stamper {
public:
    // The pilot's mission answer.
    struct Mission {
        std::string title;
        std::string caption;
        std::string description;
        std::string keywords;  // several keywords in one text

        friend bool operator==(const Mission&, const Mission&) = default;
    };
};

}  // namespace ferrow
