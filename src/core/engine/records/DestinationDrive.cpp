/*
 * Compares a folder's present file system with the noted one; the lock covers only the copy of the
 * noted value, so the file system query runs unlocked.
 */
#include "engine/records/DestinationDrive.hpp"

namespace ferrow {

void DestinationDrive::note(std::optional<LocalDestination::FileSystemID> fileSystem) {
    std::lock_guard<std::mutex> guard(lock_);
    atPreflight_ = std::move(fileSystem);
}

bool DestinationDrive::left(const std::string& folder) const {
    std::optional<LocalDestination::FileSystemID> noted;
    {
        std::lock_guard<std::mutex> guard(lock_);
        noted = atPreflight_;
    }
    return noted && LocalDestination::fileSystemOf(folder) != noted;
}

}  // namespace ferrow
