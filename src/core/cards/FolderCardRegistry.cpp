/*
 * Maps folder paths to card names behind one mutex, so threads can record and look up at once; a
 * path is found by key, while a card name needs a scan of the whole map.
 */
#include "cards/FolderCardRegistry.hpp"

namespace ferrow {

void FolderCardRegistry::set(const std::string& path, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    names_.insert_or_assign(path, name);
}

std::optional<std::string> FolderCardRegistry::name(const std::string& path) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = names_.find(path);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

bool FolderCardRegistry::isFolderCard(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [path, registered] : names_)
        if (registered == name) return true;
    return false;
}

}  // namespace ferrow
