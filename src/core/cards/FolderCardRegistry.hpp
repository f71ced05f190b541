#pragma once
// The folders being offloaded as cards and their card names, for the life
// of the app. Every operation is atomic under one lock.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ferrow {

class FolderCardRegistry {
public:
    // Records the folder with its card name, replacing an earlier name.
    void set(const std::string& path, const std::string& name);
    // The card name registered for the folder, or none.
    std::optional<std::string> name(const std::string& path) const;
    // True when some registered folder has exactly this card name.
    bool isFolderCard(const std::string& name) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> names_;
};

}  // namespace ferrow
