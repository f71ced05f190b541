#pragma once
// The files of a cached copy that PASS 2 found different from the card,
// noted beside the copy ("." + DCIM folder name + ".pass2-mismatch.json").
// A copy only compares size and time, so a cached file damaged without
// changing either would be kept run after run; the next PASS 1 of the same
// staging folder therefore discards the noted files first and copies them
// again from the card.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Result.hpp"

namespace ferrow::Pass2Mismatch {

// ".DCIM.pass2-mismatch.json" for the folder DCIM.
std::string fileName(std::string_view dcim);

// Notes the files, as paths below the staging folder ("DCIM/100MEDIA/…").
// Fails when the note cannot be written: the next copy would then keep the
// differing files, and the caller says so in the run's log.
[[nodiscard]] Result<void> write(const std::filesystem::path& stagingDir, std::string_view dcim,
                                 const std::vector<std::string>& files);

// Removes the noted files that are plain files below the DCIM folder's copy,
// then the note; returns the paths removed. Paths that would leave the
// copy are ignored.
std::vector<std::string> discard(const std::filesystem::path& stagingDir, std::string_view dcim);

}  // namespace ferrow::Pass2Mismatch
