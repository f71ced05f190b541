#pragma once
// The card's own files of one DCIM folder, as walked while the card is in:
// what the upload sends comes from this list, never from whatever the cached
// copy happens to hold (a temporary file of a copy cut short, a stray file).

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/FileWalk.hpp"

namespace ferrow::CardFiles {

struct File {
    std::string rel;         // below the DCIM folder, "/"-separated
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // seconds since 1970

    bool operator==(const File&) const = default;
};

// The plain files below a DCIM folder, in path order. Symbolic links are
// neither followed nor listed.
std::vector<File> walk(const std::filesystem::path& dcim);
// The same of a walk already made of the folder.
std::vector<File> walk(const std::vector<WalkedFile>& walked);

// True when a plain file (not a link) stands at the path.
bool isPlainFile(const std::filesystem::path& path);

// Paths below `copy` of its plain files that are not in `files`.
std::vector<std::string> notIn(const std::filesystem::path& copy, const std::vector<File>& files);

// Paths of `files`, less `excluded`, that are not plain files below `copy`.
std::vector<std::string> missingFrom(const std::filesystem::path& copy, const std::vector<File>& files,
                                     const std::set<std::string>& excluded);

// Bytes of `files`, less `excluded`, still to be copied into `copy`: every
// file but those already there with the same size and modification time
// (which a copy leaves as they are).
std::uint64_t bytesToCopy(const std::filesystem::path& copy, const std::vector<File>& files,
                          const std::set<std::string>& excluded);

}  // namespace ferrow::CardFiles
