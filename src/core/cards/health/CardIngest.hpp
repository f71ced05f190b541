#pragma once
// One offload run of a card as the card-health database keeps it: one row of
// its "sessions" table. A card and the run's start stamp identify it.

#include <cstdint>
#include <optional>
#include <string>

namespace ferrow {

struct CardIngest {
    std::string started;   // UTC stamp of the run's start ("…Z")
    std::string ended;     // UTC stamp of its end
    int elapsedSec = 0;
    std::string outcome;   // the run log's outcome word ("success", "failure", …)
    std::string label;     // the volume name during the run
    std::string droneUnit; // short code of the card's device; empty when unknown
    int videos = 0;        // file counts; -1 for runs imported from logs
    int photos = 0;
    int other = 0;
    std::int64_t bytes = 0;
    std::optional<double> pass1Mbps;
    std::optional<bool> pass2Clean;  // none when PASS 2 did not run
    int failures = 0;
    std::string reader;    // "built-in SD reader", a bus protocol, or "imported from logs"
    std::optional<std::string> busMode;
    std::optional<std::string> smart;

    friend bool operator==(const CardIngest&, const CardIngest&) = default;
};

}  // namespace ferrow
