/*
 * Keeps one walk per folder until forget drops it; trees already handed out live on through their
 * shared pointers.
 */
#include "engine/shared/CardWalks.hpp"

#include "foundation/PathText.hpp"

namespace ferrow {

std::shared_ptr<const FileWalk::Tree> CardWalks::walk(const std::string& folder) {
    const std::string key = PathText::withoutTrailingSlash(folder);
    std::lock_guard<std::mutex> guard(lock_);
    std::shared_ptr<const FileWalk::Tree>& walk = walks_[key];
    // Walking under the lock makes a second caller wait and share the result.
    if (!walk) walk = std::make_shared<const FileWalk::Tree>(FileWalk::tree(folder));
    return walk;
}

void CardWalks::forget(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    walks_.erase(PathText::withoutTrailingSlash(folder));
}

}  // namespace ferrow
