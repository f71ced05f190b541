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

#include "engine/records/FileLedger.hpp"
#include "engine/shared/CardFiles.hpp"
#include "identity/Identity.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

struct FolderFindings {
    // The card's own files, walked while passes 1 and 2 had the card: the
    // upload sends these and no others. None when the card was not walked.
    std::optional<std::vector<CardFiles::File>> cardFiles{};
    // The duplicate clips left out of the copy, as relative paths.
    std::set<std::string> skippedDuplicates{};
    // The file ledger's clips of the folder, for its record once uploaded.
    std::vector<ClipRef> scannedClips{};
    // Lane → the files routed to it (paths beginning with the DCIM folder's
    // name); empty when the folder was not routed.
    std::map<std::string, std::vector<std::string>> laneFiles{};
    // Per file of the verified copy: who recorded it.
    std::map<std::string, Identity> fileIdentities{};
    // The camera settings of the folder's clips, when they were read.
    std::optional<AvataSettings::Report> cameraSettings{};
    // The pilot's mission was written into every file of the copy.
    bool missionEmbedded = false;

    bool operator==(const FolderFindings&) const = default;
};

}  // namespace ferrow
