#pragma once
// The device a path lives on, for deciding whether two folders share a
// volume (a move between them is then a rename).

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace ferrow::StorageArea {

// st_dev of the path, or of its nearest existing ancestor; none when stat
// fails all the way up.
std::optional<dev_t> device(const std::filesystem::path& path);

// True when both devices are known and equal.
bool sameDevice(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ferrow::StorageArea
