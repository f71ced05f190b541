#pragma once
// Records a card the moment it is mounted, when its hardware identity can be
// read: a card behind a USB reader or a drone link is recorded only by its
// runs.

#include <string>

#include "cards/CardHardware.hpp"
#include "foundation/Result.hpp"
#include "platform/DiskFacts.hpp"

namespace ferrow {

class CardHealthDB;

namespace CardPresence {

// Blocks for the hardware read and the medium probe. A card whose identity
// cannot be read is left to its runs, which is no failure; a row the
// database refuses is, with SQLite's reason.
[[nodiscard]] Result<void> record(const std::string& mount, CardHealthDB& db, const DiskFactsReading* disks,
                                  const std::string& now, const CardHardwareRead& read);

}  // namespace CardPresence

}  // namespace ferrow
