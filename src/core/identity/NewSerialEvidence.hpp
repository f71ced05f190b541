#pragma once
// The new-serial question and its answers.

#include <string>
#include <variant>
#include <vector>

namespace ferrow {

// One unregistered serial found on a card.
struct NewSerialEvidence {
    std::string serial;
    std::string model;
    std::string make;
    std::vector<std::string> samples;  // up to 3 file names
    std::string guessedLane;
    std::string source;  // "mdat", "exiftool_djmd" or "exif"

    bool operator==(const NewSerialEvidence&) const = default;
};

// The pilot's registration of one serial.
struct NewSerialResponse {
    std::string key;
    std::string code;
    std::string fleetID;
    std::string desc;
    std::string lane;
    std::string model;
    std::string make;

    bool operator==(const NewSerialResponse&) const = default;
};

// Register the serial with these values.
struct NewSerialRegister {
    NewSerialResponse response;
    bool operator==(const NewSerialRegister&) const = default;
};
// Do not register; remember the serial as skipped with this reason.
struct NewSerialSkip {
    std::string reason;
    bool operator==(const NewSerialSkip&) const = default;
};
// The pilot states the device is registered already.
struct NewSerialAlreadyRegistered {
    bool operator==(const NewSerialAlreadyRegistered&) const = default;
};

using NewSerialAnswer = std::variant<NewSerialRegister, NewSerialSkip, NewSerialAlreadyRegistered>;

}  // namespace ferrow
