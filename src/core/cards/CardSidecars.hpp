#pragma once
// Reading the camera's own index databases on a card: the SQLite files in
// the card's MISC folder (the goggles' "dji_finfo.db", aircraft cameras'
// "fc3582.db" or "wm169_edcf.db"), each read through a private read-only
// copy and matched against the card's file names.

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "metadata/CardSidecarInfo.hpp"

namespace ferrow::CardSidecars {

// Every readable index database in cardRoot/MISC, in file-name order, with
// the rows matched against `clipNames` (the names of the files in the
// card's DCIM folders). Never fails: what cannot be read is left out.
CardSidecarInfo read(const std::string& cardRoot, const std::set<std::string>& clipNames);

// One database file; none when it cannot be copied or opened.
std::optional<SidecarIndex> readIndex(const std::string& file, const std::set<std::string>& clipNames);

// The family and module code a database's file name tells.
std::pair<SidecarIndex::Family, std::string> family(const std::string& fileName);

// The texts of CardSidecarInfo of the same names.
std::string deviceClass(const CardSidecarInfo& info);
std::string sourceIndex(const CardSidecarInfo& info);
std::string history(const CardSidecarInfo& info);

}  // namespace ferrow::CardSidecars
