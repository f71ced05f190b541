#pragma once
// What passes 1 and 2 and the work on the verified copy learned of one DCIM
// folder of the card: the product of the copy stage for that folder, handed
// with it to its upload. The copy stage fills it in; the upload only reads
// it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/copy/ProvenContent.hpp"
#include "engine/copy/StampedFile.hpp"
#include "engine/records/FileLedger.hpp"
#include "engine/shared/CardFiles.hpp"
#include "foundation/FileIdentity.hpp"
#include "identity/Identity.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

struct FolderFindings {
    // A card file's content, taken from its verified copy while that copy
    // was still the card's bytes (before any stamp), and which file of the
    // copy it was taken from.
    using CardContent = ProvenContent;

    // The card's own files, walked while passes 1 and 2 had the card: the
    // upload sends these and no others. None when the card was not walked.
    std::optional<std::vector<CardFiles::File>> cardFiles{};
    // The duplicate clips left out of the copy, as relative paths.
    std::set<std::string> skippedDuplicates{};
    // Where each of them first went up from, as the file ledger tells it
    // ("SD1/20261217"), by relative path.
    std::map<std::string, std::string> duplicateOrigins{};
    // The clips the pilot chose to delete rather than upload (exported
    // clips), as relative paths: taken out of the upload and its proof by
    // that decision, and deleted from the card once the rest is proven.
    std::set<std::string> deletedByChoice{};
    // The file ledger's clips of the folder, for its record once uploaded.
    std::vector<ClipRef> scannedClips{};
    // Lane → the files routed to it (paths beginning with the DCIM folder's
    // name); empty when the folder was not routed.
    std::map<std::string, std::vector<std::string>> laneFiles{};
    // Per file of the verified copy: who recorded it.
    std::map<std::string, Identity> fileIdentities{};
    // The camera settings of the folder's clips, when they were read.
    std::optional<AvataSettings::Report> cameraSettings{};
    // Per card file of the copy (relative to the folder): its content as
    // proven equal to the card's. A file the copy could not be read for has
    // none, and is never recorded as uploaded by content.
    std::map<std::string, CardContent> cardContent{};
    // Per card file of the copy (relative to the folder) that the stamping
    // steps rewrote: the staged file they left, with the digests of its read
    // right after the stamp. Exiftool writes a file anew and puts it in the
    // old one's place, so a file counts as rewritten when the stamping left
    // another file (inode or device) than it found; what is written into a
    // file in place, or after the stamping, is not a stamp.
    std::map<std::string, StampedFile> rewrittenByStamping{};
    // The pilot's mission was written into every file of the copy.
    bool missionEmbedded = false;

    // The card files that do not go up: the skipped duplicates and the
    // clips deleted by the pilot's choice.
    bool leftOutOfUpload(const std::string& rel) const {
        return skippedDuplicates.count(rel) > 0 || deletedByChoice.count(rel) > 0;
    }
    std::set<std::string> leftOutOfUpload() const {
        std::set<std::string> all = skippedDuplicates;
        all.insert(deletedByChoice.begin(), deletedByChoice.end());
        return all;
    }

    bool operator==(const FolderFindings&) const = default;
};

}  // namespace ferrow
