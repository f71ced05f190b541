#include "destinations/StorageAreaDevice.hpp"

#include <sys/stat.h>

namespace ferrow::StorageArea {

std::optional<dev_t> device(const std::filesystem::path& path) {
    std::filesystem::path p = path.lexically_normal();
    if (p.empty()) return std::nullopt;
    while (true) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (!p.has_relative_path() || p == p.parent_path()) return std::nullopt;
        std::filesystem::path parent = p.parent_path();
        if (parent == p || parent.empty()) return std::nullopt;
        p = parent;
    }
}

}  // namespace ferrow::StorageArea

namespace ferrow::StorageArea {

bool sameDevice(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto da = device(a), db = device(b);
    return da && db && *da == *db;
}

}  // namespace ferrow::StorageArea
