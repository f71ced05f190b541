#pragma once
// One DCIM folder that passes 1 and 2 made ready: what the upload of that
// folder starts from, with what the copy stage learned of it. The survey of
// its destination fills in the date folder and the bytes still to send
// there.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/copy/FolderFindings.hpp"

namespace ferrow {

struct ReadyFolder {
    std::filesystem::path src;        // the DCIM folder on the card
    std::string dest;                 // its destination path for the card's role
    std::filesystem::path staging;    // its staging folder
    std::filesystem::path localDCIM;  // the verified copy
    std::string fp;                   // the DCIM fingerprint
    // The destination's date folder chosen for it: "" (the run's date)
    // until its destination was surveyed.
    std::string dateFolder{};
    // What is still to send there; none when the destination could not be
    // listed (or was not surveyed): then every staged byte counts.
    std::optional<std::uint64_t> bytesToUpload{};
    // The card's walk, the skipped duplicates, the routed lanes and the rest
    // of what passes 1 and 2 and the work on the copy found: read only, and
    // shared by the copies of the folder the upload makes (on a card of
    // many files it is large).
    std::shared_ptr<const FolderFindings> found = std::make_shared<const FolderFindings>();
};

}  // namespace ferrow
