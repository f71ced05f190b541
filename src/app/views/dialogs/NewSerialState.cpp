/*
 * Prepares and checks the registry entry for an unknown serial. appear() fills the fields from the
 * evidence and the registry's proposals, setCode() keeps the fleet ID in step with the shortcode,
 * and registration() validates before it builds the answer. The registry is reached only through
 * two callbacks.
 */
#include "app/views/dialogs/NewSerialState.hpp"

#include "foundation/Constants.hpp"
#include "identity/FleetRegistryStore.hpp"

namespace ferrow {

NewSerialState::Registry NewSerialState::fleetRegistry(std::filesystem::path support, std::shared_ptr<RegistryDB> db,
                                                      std::string author) {
    // Captures by value, so the returned callbacks stay valid after this function ends and share
    // ownership of the database.
    const auto store = [support = std::move(support), db = std::move(db), author = std::move(author)] {
        return FleetRegistryStore(std::string(Constants::fleetRegistryPath), support / "fleet-registry-overlay.zsh",
                                  std::nullopt, db, author);
    };
    return {[store](const std::string& model) { return store().suggestShortcode(model); },
            [store](const std::string& code) { return store().nextFleetID(code); }};
}

NewSerialState::NewSerialState(std::string c, NewSerialEvidence e) : card(std::move(c)), evidence(std::move(e)) {}

void NewSerialState::appear(const Registry& registry) {
    make = evidence.make;
    modelName = evidence.model;
    lane = evidence.guessedLane.empty() ? "pilot" : evidence.guessedLane;
    // The shortcode comes first because the fleet ID is proposed for it.
    code = registry.suggestShortcode(evidence.model);
    fleetID = std::to_string(registry.nextFleetID(code));
}

void NewSerialState::setCode(std::string value, const Registry& registry) {
    // Setting the same code again returns early, so a fleet ID typed by hand is not overwritten.
    if (value == code) return;
    code = std::move(value);
    if (!code.empty()) fleetID = std::to_string(registry.nextFleetID(code));
}

std::optional<NewSerialAnswer> NewSerialState::registration() {
    // Checks the fields as they stand now, including edits made after the proposals. On a problem
    // the fields are left alone, so the pilot can correct them and try again.
    if (const std::optional<std::string> problem = FleetRegistryStore::validate(evidence.serial, code, fleetID, desc, lane)) {
        error = *problem;
        return std::nullopt;
    }
    return NewSerialAnswer{NewSerialRegister{{evidence.serial, code, fleetID, desc, lane, modelName, make}}};
}

NewSerialAnswer NewSerialState::skipAnswer() { return NewSerialSkip{"skipped"}; }

std::string NewSerialState::finding() const {
    std::string samples;
    // The separator goes before each sample but the first, giving "a, b"; without samples the line
    // ends after the label.
    for (const std::string& s : evidence.samples) samples += (samples.empty() ? "" : ", ") + s;
    return "Serial " + evidence.serial + " on " + card + " isn't in the fleet registry yet.\nSamples: " + samples;
}

}  // namespace ferrow
