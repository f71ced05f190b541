#pragma once
// The end of a card run: mark the destination folders as being uploaded,
// stamp the mission, upload every verified folder (PASS 3) while a heartbeat
// keeps the markers fresh, mark the folders done, delete from the card what
// the pilot asked to delete once the upload is proven, eject a held card,
// give the verdict in the log, aloud and as a notification, hand the new
// footage on, and finally push registry drops, upload the run's logs and
// tidy the destination.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/run/RunOutcome.hpp"
#include "engine/run/RunSteps.hpp"
#include "platform/SystemServices.hpp"
#include "engine/upload/CatalogFiling.hpp"
#include "engine/upload/UploadMarkers.hpp"
#include "stamping/Stamper.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow {

class CardSession;
class EarlyUpload;

struct CardRunUpload {
    // One DCIM folder that passes 1 and 2 made ready, and what the steps
    // before hand over.
    using Target = ReadyFolder;
    using Input = CopyHandover;

    // The clips among filed files that the stabilising queue renders by
    // itself, and the 360° files that go to the 360 studio.
    static std::vector<std::string> stabilisableClips(const std::vector<std::string>& files);
    static std::vector<std::string> studioFilesOf(const std::vector<std::string>& files);

    // The run's own services the steps call.
    struct Hooks {
        std::function<bool()> eject;                                   // true when the card is off the system
        std::function<void(const std::string& text, bool urgent)> say;
        std::function<std::string()> others;                           // appended to the final sentence
        std::function<bool(const std::filesystem::path& mount)> isReadOnly;  // the card is write-protected
        // Writes the staged mission into a verified copy (the run's stamper).
        // `leaveAlone`: the files (relative to `localDCIM`) to write nothing into.
        std::function<void(const std::filesystem::path& localDCIM, const Stamper::Mission& mission,
                           const std::set<std::string>& leaveAlone)>
            embedMission;
        // Stabilisable clips and 360° files among the filed files: the
        // stabilising queue's rules.
        std::function<std::vector<std::string>(const std::vector<std::string>&)> autoClips =
            &CardRunUpload::stabilisableClips;
        std::function<std::vector<std::string>(const std::vector<std::string>&)> studioFiles =
            &CardRunUpload::studioFilesOf;
        std::function<void()> pushRegistryDrops;
        std::function<void()> uploadLog;
        std::function<std::int64_t()> elapsedSeconds;  // since the run began
        // True once the run was asked to stop: no further tool is started
        // (remaining folders count as failed, markers and tidy-up are left).
        std::function<bool()> stopRequested;
        double heartbeatInterval = 300;
        // What was sent while the card was read a second time: its survey
        // and markers are taken over, its copies not run again, and what
        // pass 3 did not take is withdrawn before any done marker.
        EarlyUpload* early = nullptr;
    };

    // How the upload half of a run ended.
    struct Ending {
        RunOutcome outcome;
        bool ejected = false;
        std::vector<UploadMarkers::MarkerTarget> markers;
    };

    // Steps 36 to 42 of a run. Every way through ends in an outcome;
    // nothing throws.
    [[nodiscard]] static Ending run(const std::shared_ptr<CardSession>& session, SystemServices& services,
                                    const Input& input, const Hooks& hooks);

    // Step 41: the new footage the catalog filed, handed to the panorama
    // renderer, the stabiliser and the 360 studio, and the lens settings'
    // report of the first ready folder an Avata 2 recorded; only after a
    // run without failures.
    static void handOff(CardSession& session, const Hooks& hooks, const CatalogFiling& filed,
                        const std::vector<Target>& targets);

    // The marker list of the receiving layout: per ready folder, one target
    // per routed lane (ascending), else the folder's own destination and the
    // session's role; no pair twice. Empty in the catalog layout.
    static std::vector<UploadMarkers::MarkerTarget> markerTargets(CardSession& session,
                                                                  const std::vector<Target>& targets);
};

}  // namespace ferrow
