#pragma once
// What one step of a card run hands the next: the records that pass between
// the steps of discovery (up to the grace countdown), of the copy (passes 1
// and 2 up to the eject or hold) and of the upload (pass 3 to the verdict).

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cards/CardInventory.hpp"
#include "cards/CardRole.hpp"
#include "engine/copy/StampingContext.hpp"
#include "engine/upload/ReadyFolder.hpp"
#include "foundation/FileWalk.hpp"
#include "metadata/CardSidecarInfo.hpp"

namespace ferrow {

class CloudDownload;
class ExifToolReading;

// Step 1: the card's DCIM folders.
struct DCIMFolders {
    std::vector<std::string> dcims;   // in the order found
    std::vector<std::string> linked;  // DCIM folders that are links: left out
};

// Step 6: the names of the DCIM folders' files.
struct CardListing {
    std::set<std::string> clipNames;  // the files' names
};

// Step 11: which lane and device the card belongs to.
struct IdentifiedCard {
    CardRole role;
    std::string roleLabel;   // "FPV Pilot", "Pilot", …
    std::string roleModule;  // "FPV", "Pilots", …
    std::shared_ptr<const ExifToolReading> exif;
};

// Step 12: the camera's index files.
struct CameraIndexes {
    CardSidecarInfo sidecars;
    bool goggles = false;  // the live index is a goggles index
};

// What the steps up to the grace countdown learned about the card, handed
// to the steps after it.
struct DiscoveredCard {
    std::vector<std::string> dcims;  // DCIM folders in the order found
    CardListing listing;
    CardInventory inventory;
    IdentifiedCard identity;
    CameraIndexes indexes;
    std::string description;  // shortcode and display model
    // The download of a folder card's cloud-only files, waited for just
    // before the copy.
    std::shared_ptr<CloudDownload> cloud;
};

// Step 33: passes 1 and 2 of every DCIM folder.
struct CopiedFolders {
    std::vector<std::filesystem::path> dcimList;  // every DCIM folder found, in order
    std::vector<ReadyFolder> targets;             // ready folders, in folder order
    int failures = 0;                             // folders that failed passes 1 or 2
    int skipped = 0;                              // folders already in the ledger
    // The card's eject once every folder was proven, before the upload (and
    // before the work on the copies that did not run under PASS 2): none
    // when it waits for step 35; else whether it went.
    std::optional<bool> released{};
};

// Step 34: whether the card waits, mounted, for the upload to be proven.
struct CardHold {
    bool hold = false;                                   // the card is still mounted, waiting
    bool wipe = false;                                   // delete the DCIM folders once proven
    std::vector<std::filesystem::path> derivativeClips;  // card clips to delete after the upload
};

// What the copy steps hand to the upload steps: the folders passes 1 and 2
// made ready (each with what the copy stage found of it), whether the card
// waits for the upload, whether it was ejected already, and the stamping's
// mission and tally.
struct CopyHandover : CopiedFolders, CardHold {
    bool ejected = false;      // ejected before the upload
    std::string missionTitle;  // the pilot's mission title, "" without one
    StampingContext stamping{};
};

}  // namespace ferrow
