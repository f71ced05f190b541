/*
 * Builds engine settings that keep the ledger and the card-health store as two JSON files in the
 * support folder, then replaces the host name with a fixed one.
 */
#include "support/EngineSetup.hpp"

#include "support/FixedClock.hpp"

namespace ferrow::test {

EngineSettings engineSettings(const EngineSetup& setup) {
    EngineSettings s("/usr/bin/rsync", "pilot-7", "16.11.3", setup.staging,
                     Ledger(setup.support / "transfer-ledger.json", setup.ledgerDestination),
                     CardHealthStore(setup.support / "card-health.json", fixedClock()), setup.exiftool, std::nullopt,
                     [] { return FleetLaneMap{}; }, setup.creator);
    s.hostname = "mac-1";
    return s;
}

}  // namespace ferrow::test
