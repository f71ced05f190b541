#pragma once
// Storage areas: where kept copies and staging may live, and what a folder's
// place says about it.

#include <filesystem>
#include <optional>

#include "platform/CloudFileService.hpp"

namespace ferrow::StorageArea {

// True when the cloud drive's desktop-and-documents sync is on (the given
// flag, or when absent the platform's setting) and the folder, standardized,
// is home's "Documents" or "Desktop" or lies below one of them.
bool isICloudSynced(const std::filesystem::path& folder, const std::filesystem::path& home,
                    std::optional<bool> desktopAndDocumentsOn,
                    CloudFileService& service = *CloudFileService::system());

}  // namespace ferrow::StorageArea
