/*
 * Finds an event's name by using the index of its variant case in a table.
 */
#include "engine/records/EngineEvent.hpp"

#include <array>

namespace ferrow {

std::string_view EngineEvent::name() const {
    // Keep this in the order of Variant: FilePct has index 3 and reads "filePct". A name left out
    // would still compile, leaving an empty one at the end.
    static constexpr std::array<std::string_view, std::variant_size_v<Variant>> names{
        "log",       "preview",      "cloudDownload", "filePct",  "overall",     "pass1Start",
        "pass2Done", "pass2Progress", "pass3Start",   "pass3Done", "routing",    "lens",
        "clock",     "clockLevel",   "stagingMoved",  "duplicates", "heartbeat", "status",
        "cardRenamed", "sourceKind", "cardStart",     "identity", "inventory",   "pass1Done",
        "pass2Start", "pass2Skipped"};
    return names[value.index()];
}

}  // namespace ferrow
