#pragma once
// What the steps of one card run still hand each other outside their own
// inputs and results: the stamping's share (the mission, the stamp tally,
// the sidecars), what passes 1 and 2 found per DCIM folder, and the
// destination's file system at the preflight. A session holds one; only the
// run thread reads and writes it (CardSession::state()).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "destinations/LocalDestination.hpp"
#include "engine/shared/CardFiles.hpp"
#include "engine/records/FileLedger.hpp"
#include "identity/Identity.hpp"
#include "metadata/CardSidecarInfo.hpp"
#include "metadata/stamping/StampTally.hpp"
#include "metadata/stamping/Stamper.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

struct RunState {
    // The mission the pilot gave (its shoot dates for the clock check, the
    // mission staged for stamping) and the local DCIM folders it was
    // already written into.
    std::string shootDates;
    std::optional<Stamper::Mission> stagedMission;
    std::set<std::string> missionEmbedded;
    // The staged files whose stamps did not all land, and why: every
    // stamping step of the run notes them here, and the verdict says so.
    std::shared_ptr<StampTally> stampTally = std::make_shared<StampTally>();
    // Per lane, per DCIM folder: the files attributed to it.
    std::map<std::string, std::map<std::string, std::vector<std::string>>> laneFiles;
    std::vector<AvataSettings::Report> avataReports;
    // Per local DCIM folder, per file: who recorded it.
    std::map<std::string, std::map<std::string, Identity>> fileIdentities;
    std::map<std::string, std::vector<ClipRef>> scannedClips;
    std::map<std::string, std::set<std::string>> skippedDuplicates;
    // Per DCIM folder, by its path below the card root: the card's own files, walked
    // while passes 1 and 2 had the card. The upload sends these and no others.
    std::map<std::string, std::vector<CardFiles::File>> cardFiles;
    // The file system a local-folder destination was on at the preflight:
    // nothing is uploaded, recorded or deleted once it is on another.
    std::optional<LocalDestination::FileSystemID> destinationFileSystem;
    // The card's sidecar databases, when it has any.
    std::optional<CardSidecarInfo> sidecars;
};

}  // namespace ferrow
