#pragma once
#include <string>

#include "stamping/Stamper.hpp"

namespace ferrow {

// The pilot's answer to the mission question.
struct MissionAnswer {
    Stamper::Mission mission;
    bool deleteAfterUpload = false;  // wipe the card's DCIM folders once the upload is confirmed
    std::string shootDates;
    bool ejectOnly = false;          // copy nothing and eject

    // True when title, caption, description and keywords are all empty.
    bool isEmpty() const {
        return mission.title.empty() && mission.caption.empty() && mission.description.empty() &&
               mission.keywords.empty();
    }

    bool operator==(const MissionAnswer&) const = default;
};

}  // namespace ferrow
