#pragma once
// Nothing leaves a card unless it is proven at the destination. Before a
// DCIM folder is deleted from a card, every regular file under it must have
// been uploaded and checked in this run, or be recorded for this
// destination in the file ledger (same name, size and modification time),
// or be a clip the pilot chose to delete.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/FileLedger.hpp"

namespace ferrow::WipeGuard {

// The files of the card folder that hold its deletion back, as paths
// relative to the folder (a part that cannot be listed is named with
// " (cannot be listed)"); empty when the folder may go. `proven` holds the
// paths relative to the folder that were uploaded and checked in this run;
// `allowed` absolute paths of clips the pilot chose to delete.
std::vector<std::string> unproven(const std::filesystem::path& dcim, const std::set<std::string>& proven,
                                  const std::optional<FileLedger>& fileLedger,
                                  const std::set<std::string>& allowed = {});

// "a, b, c" for up to `shown` names, then " and N more".
std::string describe(const std::vector<std::string>& files, std::size_t shown = 10);

}  // namespace ferrow::WipeGuard
