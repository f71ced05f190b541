#pragma once
// Pass 3 into a dated catalog: every file of a staged DCIM folder gets its
// catalog place and name, a tree of hard links beside the staged copy holds
// them at those paths, and one rclone copy and check sends that tree into
// the destination root. In the receiving layout the same names are worked
// out and recorded as a shadow expectation, for comparison with an outside
// filing tool's library.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "destinations/CatalogLayout.hpp"
#include "destinations/CatalogShadow.hpp"
#include "engine/upload/CatalogFiling.hpp"
#include "foundation/TimeZone.hpp"
#include "identity/Identity.hpp"
#include "identity/RegistryEntry.hpp"

namespace ferrow {

class CardSession;
struct FolderFindings;

namespace CatalogUpload {

// What the catalog reads of the fleet registry and of resolved identities.
CatalogLayout::Registry registry(const FleetRegistryMap& fleet);
CatalogLayout::Devices devices(const std::map<std::string, Identity>& identities);

// The catalog facts of a staged folder: the identities the run resolved for
// it, the fleet registry as it stands now and the run's exiftool.
std::vector<CatalogLayout::FileFacts> catalogFacts(CardSession& session, const std::filesystem::path& localDCIM,
                                                   const std::map<std::string, Identity>& identities);

// The folder of hard links that the upload sends: ".catalog-arranged-" and
// the staged folder's name, beside it.
std::filesystem::path arrangedTree(const std::filesystem::path& localDCIM);

// Uploads and checks one staged folder (`localDCIM`, a card folder's copy;
// `found`, what the copy stage found of it) in the catalog layout; true
// when the upload and its check succeeded. Only the card's own files are
// filed. `proven`, when given,
// receives the paths (below the DCIM folder) of the files that went up and
// were checked. `filing`, when given, gains what was filed. `placed`, when
// given, receives for each proven file its path below the destination's
// root.
[[nodiscard]] bool catalogUpload(CardSession& session, const std::filesystem::path& localDCIM, const FolderFindings& found,
                   const std::string& name, std::set<std::string>* proven = nullptr,
                   CatalogFiling* filing = nullptr, std::map<std::string, std::string>* placed = nullptr);

// Records the catalog names of one staged folder in the shadow folder, when
// the settings name one.
void recordShadow(CardSession& session, const std::filesystem::path& localDCIM,
                  const std::map<std::string, Identity>& identities, const std::string& name);

// Whether a folder name is a panorama set of the catalog
// ("2024-05-01_10.22.33-avata2-pan").
bool isPanFolderName(const std::string& name);

// ---- Diagnostic reports ----

// The "--catalog-preview=" report of a DCIM folder: identities resolved with
// exiftool (when given), the registry, an optional library to compare with,
// stamped in `zone`.
std::string previewReport(const std::filesystem::path& dcim, const std::optional<std::filesystem::path>& library,
                          const FleetRegistryMap& fleet, const std::optional<std::string>& exiftool,
                          const TimeZone& zone);

// The "--shadow-check" report of every expectation in the shadow folder
// against the library roots.
std::string shadowCheckReport(const std::filesystem::path& shadowDir, const CatalogShadow::Roots& roots, int bar);

// The roots the app compares against below its volumes folder ("Videos" →
// <volumes>/Videos/Catalog, "Photographs" → <volumes>/Photographs/Catalog)
// and its bar.
CatalogShadow::Roots defaultShadowRoots(const std::filesystem::path& volumes);
inline constexpr int defaultShadowBar = 5;

}  // namespace CatalogUpload

}  // namespace ferrow
