#pragma once
// Where a DCIM folder of a card is staged on the cache drive, the search for
// a copy an earlier run left verified, the byte counts, and the staging step
// before PASS 1: create the folder, check the free space (less what other
// runs have booked and not yet written), move to another place when short,
// and book the space.
//
// Layout: staging root / card name / run date / the folders between the
// mount and the DCIM folder; the copy is that folder / DCIM name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

class CardSession;
struct FolderFindings;

namespace StagingFolder {

// The card name as one folder level: never a path of its own ("../x" stays
// inside the staging root), never empty.
std::string cardFolderName(std::string_view card);

// The staging folder of the DCIM folder `src` (not created).
std::filesystem::path stagingPath(const CardSession& session, const std::filesystem::path& src);

// The staging folder of an earlier run of this card (any date, the last
// name first) whose copy of `src` exists and carries a PASS 2 marker with
// this fingerprint; none otherwise.
std::optional<std::filesystem::path> findResumableStaging(const CardSession& session,
                                                          const std::filesystem::path& src,
                                                          std::string_view fingerprint);

// The sum of the sizes of the regular files below the folder; 0 when it
// does not exist.
std::uint64_t treeBytes(const std::filesystem::path& folder);
// The bytes of the card folder `src`, from the run's one walk of it.
std::uint64_t cardBytes(CardSession& session, const std::filesystem::path& src);

// Bytes available to unprivileged users on the file system of the path's
// nearest existing ancestor (statvfs: available blocks × fragment size); 0
// when that cannot be read.
std::uint64_t freeBytes(const std::filesystem::path& path);

// Free bytes at the folder (the settings' probe when set) less what other
// runs have booked on the same device and not yet written; never below 0.
std::uint64_t availableBytes(const CardSession& session, const std::filesystem::path& folder);

// The skipped duplicates of the DCIM folder `src`, in bytes as the card
// reports them (a path that cannot be read adds 0).
std::uint64_t skippedBytes(const FolderFindings& found, const std::filesystem::path& src);

struct Prepared {
    std::filesystem::path staging;  // the folder to copy into
    std::uint64_t cardBytes = 0;    // every regular file of the DCIM folder
    std::uint64_t neededBytes = 0;  // bytes still to copy into the staging folder
};

// The staging step before PASS 1, counting the card's walk and the skipped
// duplicates in `found` (without a walk, the card bytes less the skipped
// duplicates). Logs its "ABORT — " line and returns none
// when the folder cannot be created or there is too little room even after
// a relocation; the card is never touched. The free-space check and the
// booking that follows it run under the reservation table's booking lock.
std::optional<Prepared> prepare(CardSession& session, const std::filesystem::path& src,
                                const FolderFindings& found);

}  // namespace StagingFolder

}  // namespace ferrow
