#pragma once
// The new-camera question: a proposed fleet-registry entry for a serial the
// registry does not know, checked with the registry's own rules before it is
// sent. Every field is sent as typed.

#include <array>
#include <filesystem>
#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "identity/NewSerialEvidence.hpp"

namespace ferrow {

class RegistryDB;

struct NewSerialState {
    // The registry's proposals, asked afresh at each call.
    struct Registry {
        std::function<std::string(const std::string& model)> suggestShortcode;
        std::function<std::int64_t(const std::string& code)> nextFleetID;
    };

    // Proposals from a registry view over the system file and the overlay in
    // the support folder, built afresh for each call.
    [[nodiscard]] static Registry fleetRegistry(std::filesystem::path support, std::shared_ptr<RegistryDB> db,
                                                std::string author);

    NewSerialState(std::string card, NewSerialEvidence evidence);

    std::string card;
    NewSerialEvidence evidence;
    std::string make;
    std::string modelName;
    std::string desc;
    std::string lane = "pilot";
    std::string code;
    std::string fleetID = "1";
    std::string error;

    static constexpr std::array<const char*, 4> lanes{"fpv", "pilot", "photographer", "360"};

    // Make, model and lane from the evidence; shortcode and fleet ID proposed.
    void appear(const Registry& registry);
    // A new shortcode proposes its next fleet ID; an empty one leaves it.
    void setCode(std::string value, const Registry& registry);

    // "Register ▶": the answer, or none with `error` set to the first problem.
    [[nodiscard]] std::optional<NewSerialAnswer> registration();
    [[nodiscard]] static NewSerialAnswer skipAnswer();

    // "Serial … on … isn't in the fleet registry yet.\nSamples: …".
    [[nodiscard]] std::string finding() const;
};

}  // namespace ferrow
