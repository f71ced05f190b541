#pragma once
// Storage areas: the one folder, chosen by the pilot, that holds the staging
// cache, the kept local copies and the upload cache; the names of the
// folders inside it, and what a folder's place says about it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CloudFileService.hpp"
#include "platform/DriveIdentity.hpp"

namespace ferrow::StorageArea {

// The preferences key that holds the area's path.
inline constexpr std::string_view prefKey = "storage_area";
// The staging cache inside an area.
inline constexpr std::string_view stagingFolder = ".ferrow-staging";
// The folder for kept copies on the staging volume.
inline constexpr std::string_view keptFolderOnStagingVolume = "Ferrow";
// The folder inside an area that holds kept copies and pending deliveries.
inline constexpr std::string_view uploadCacheFolder = "Upload Cache";

// The preferences key that holds the drive the area was chosen on
// (DriveIdentity::json), noted at the first check that finds it there.
inline constexpr std::string_view driveKey = "storage_area_drive";

// The drive to note for an area now: the file system holding it. A folder
// inside one of `volumeRoots` lies on a drive only while its volume's folder
// is a mount point holding it: a bare mount-point folder left behind by an
// unmounted drive is no drive. None when no drive holds the area.
std::optional<DriveIdentity> driveFor(const std::filesystem::path& area, const std::vector<std::string>& volumeRoots,
                                      const DriveIdentity::Sources& sources = {});

// The area is on its drive now: on the drive it was chosen on (`chosen`),
// mounted where it was, when one was noted; else on a drive by the rule of
// driveFor. Stats the area: may block on a drive that stalls.
bool onItsDrive(const std::filesystem::path& area, const std::optional<DriveIdentity>& chosen,
                const std::vector<std::string>& volumeRoots, const DriveIdentity::Sources& sources = {});

// area/.ferrow-staging
std::filesystem::path stagingRoot(const std::filesystem::path& area);

// True when the cloud drive's desktop-and-documents sync is on (the given
// flag, or when absent the platform's setting) and the folder, standardized,
// is home's "Documents" or "Desktop" or lies below one of them.
bool isICloudSynced(const std::filesystem::path& folder, const std::filesystem::path& home,
                    std::optional<bool> desktopAndDocumentsOn,
                    CloudFileService& service = *CloudFileService::system());

// Where the area should be at the first start after an upgrade, from the
// older settings: the kept-copy folder ("~" expanded) unless the cloud drive
// syncs it, else the old staging volume's "Ferrow" folder, else none.
std::optional<std::string> migratedArea(bool localEnabled, const std::optional<std::string>& localPath,
                                        const std::optional<std::string>& stagingVolume,
                                        const std::filesystem::path& home, std::optional<bool> iCloudOn,
                                        CloudFileService& service = *CloudFileService::system());

}  // namespace ferrow::StorageArea
