#pragma once
// The device that recorded one media file, and the step that found its serial.

#include <string>

namespace ferrow {

struct Identity {
    std::string serial;
    std::string make;
    std::string model;
    std::string firmware;
    std::string step;

    Identity() = default;
    Identity(std::string serial, std::string make, std::string model, std::string firmware, std::string step)
        : serial(std::move(serial)),
          make(std::move(make)),
          model(std::move(model)),
          firmware(std::move(firmware)),
          step(std::move(step)) {}

    // A serial, make or model is known (firmware and step do not count).
    bool hasAny() const { return !serial.empty() || !make.empty() || !model.empty(); }

    // The same device facts under another step.
    Identity withStep(std::string newStep) const { return Identity(serial, make, model, firmware, std::move(newStep)); }

    bool operator==(const Identity&) const = default;
};

}  // namespace ferrow
