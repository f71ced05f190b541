#pragma once
// The card session's view of the destination as a whole: can it be used
// right now (checked before anything is copied), and where does each DCIM
// folder of the card go in the receiving layout.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "destinations/RcloneRemoteDestination.hpp"
#include "destinations/UploadDestination.hpp"
#include "foundation/Result.hpp"

namespace ferrow {

class CardSession;
struct EngineSettings;

namespace DestinationCheck {

// Probe runs of a remote destination while the system may still be granting
// network access after an update, and the pause between them.
inline constexpr int localNetworkAttempts = RcloneRemoteDestination::attempts;
inline constexpr double localNetworkRetryDelay = 6.0;

struct Options {
    double retryDelay = localNetworkRetryDelay;
    // Sleeps the given seconds; tests pass a recorder.
    std::function<void(double)> sleep;
};

// Whether the destination can be used now. A local folder is validated
// (exists, writable, not the staging area); a remote one is listed with
// rclone, retried while the failure looks like a local-network refusal. A
// missing destination root counts as reachable. A usable local folder's file
// system is noted in the session's DestinationDrive, to be checked again
// before the upload and before anything is deleted. The error says why it
// cannot be used.
Result<void> checkRemote(CardSession& session, const Options& options = {});

// A local-folder destination that lies on the card, or holds it: the
// sentence that refuses it; none otherwise (and for other destinations).
std::optional<std::string> nestedWithCard(const CardSession& session);

// A local-folder destination that is no longer on the file system it was on
// at the preflight (its drive was pulled or mounted again): the sentence
// that says so; none while it is, and for other destinations.
std::optional<std::string> leftItsDrive(const CardSession& session);

// True when the text shows a local-network refusal ("No route to host").
bool isLocalNetworkDenied(std::string_view text);

// The rclone path, ending in "/", of the destination folder of a DCIM folder
// on the card for a lane (the session's own role when none is given):
// module/pilot/card/date plus the folders between the mount and the DCIM
// folder, in the run's date folder. "" without a destination.
std::string destination(CardSession& session, const std::filesystem::path& dcim,
                        const std::optional<std::string>& role = std::nullopt);

// The same in a given date folder (the one the survey chose for the DCIM
// folder; "" is the run's date).
std::string destinationIn(CardSession& session, const std::filesystem::path& dcim, const std::string& role,
                          const std::string& dateFolder);

// The settings' upload label, or "the upload destination" when it is empty.
std::string label(const EngineSettings& settings);

// The session's upload destination; none when none is configured.
std::unique_ptr<UploadDestination> uploadDestination(const CardSession& session);

// Logs, once per call, that TLS certificates of the destination are not
// checked, when the session's target is set that way. Every run that talks
// to such a destination says so.
void noteUnverifiedTLS(CardSession& session);

}  // namespace DestinationCheck

}  // namespace ferrow
