#pragma once
// The receiving layout: each card's DCIM folders land under
// module / pilot / card / date at the destination, and pass 2 reads how many
// files rsync reports as transferred.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow::Destination {

// "360" → "360", "fpv" → "FPV", "pilot" → "Pilots", anything else
// (compared exactly) → "Photographs".
std::string module(std::string_view role);

// The destination path of one DCIM folder, relative to the destination's
// base: module/pilot/card/date, then the folders between the mount point and
// the DCIM folder. The card is the volume name when none is given. Pilot,
// card and folder names pass through PathComponent::sanitize, so no part can
// climb out of the destination.
std::string objectPath(std::string_view dcim, std::string_view mount, std::string_view date,
                       std::string_view role, std::string_view pilotID,
                       const std::optional<std::string>& card = std::nullopt);

// The count after the first "Number of regular files transferred:" in the
// output of rsync --stats (thousands separators allowed); -1 when absent or
// unreadable.
std::int64_t rsyncDelta(std::string_view output);

}  // namespace ferrow::Destination
