#pragma once
// The catalog preview: the catalog names one DCIM folder would get, and how
// many of their dated folders an existing library (only read) already holds.

#include <filesystem>
#include <optional>
#include <string>

#include "destinations/CatalogLayout.hpp"
#include "foundation/TimeZone.hpp"

namespace ferrow::CatalogPreview {

// The report text. `devices` are the recording devices of the folder's
// files as resolved beforehand (empty without exiftool); `fallbackDay` is
// today as yyyyMMdd.
std::string report(const std::filesystem::path& dcim, const std::optional<std::filesystem::path>& library,
                   const CatalogLayout::Devices& devices, const CatalogLayout::Registry& registry,
                   const std::optional<std::string>& exiftool, const TimeZone& zone, const std::string& fallbackDay);

}  // namespace ferrow::CatalogPreview
