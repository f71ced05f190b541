/*
 * Formats the about sheet's lines from values the caller has already gathered.
 */
#include "app/views/dialogs/AboutRows.hpp"

#include "foundation/Version.hpp"

namespace ferrow::AboutRows {

std::string versionLine() { return "Version " + appVersion(); }

std::vector<std::pair<std::string, std::string>> rows(const Inputs& in) {
    // A kept copy that is enabled without a path shows an empty value, not "Off".
    return {
        {"Pilot ID:", in.pilotID},
        {"Logs:", in.logs},
        {"Upload:", in.upload},
        {"Cache:", in.cache},
        {"Kept copy:", in.kept.enabled ? in.kept.path.value_or("") : "Off"},
    };
}

}  // namespace ferrow::AboutRows
