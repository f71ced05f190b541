/*
 * Walks a folder once into a sorted list that never changes afterwards, and hands out pointers to
 * single paths in it that keep the list alive.
 */
#include "stamping/FolderPaths.hpp"

#include <algorithm>

#include "foundation/FileWalk.hpp"

namespace ferrow {

FolderPaths::FolderPaths(const std::string& folder) {
    const std::vector<WalkedFile> walked = FileWalk::regularFiles(folder);
    std::vector<std::string> sorted;
    sorted.reserve(walked.size());
    for (const WalkedFile& f : walked) sorted.push_back(f.path());
    std::sort(sorted.begin(), sorted.end());
    sorted_ = std::make_shared<const std::vector<std::string>>(std::move(sorted));
}

std::shared_ptr<const std::string> FolderPaths::of(std::string path) const {
    if (sorted_) {
        // The binary search relies on the constructor's sort. It may stop at a neighbouring path,
        // hence the test for equality.
        const auto found = std::lower_bound(sorted_->begin(), sorted_->end(), path);
        // Shares the ownership of the whole list.
        if (found != sorted_->end() && *found == path) return {sorted_, &*found};
    }
    return std::make_shared<const std::string>(std::move(path));
}

}  // namespace ferrow
