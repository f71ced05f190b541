/*
 * Answers whether the run's rclone destination can be used and builds the path a card folder is
 * uploaded to. checkRemote validates a ":local:" target as a folder, without running rclone; any
 * other target is probed by running the rclone binary, again only while the failure reads like
 * denied local network access. Both checkRemote and destination start from
 * session.settings.rclone: without a target the check fails with a message, while the path comes
 * back empty.
 */
#include "engine/DestinationCheck.hpp"

#include <chrono>
#include <thread>

#include "destinations/Destination.hpp"
#include "destinations/LocalDestination.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/CardSession.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/PyCompat.hpp"

namespace ferrow::DestinationCheck {

namespace {

}  // namespace

std::string label(const EngineSettings& settings) {
    return settings.uploadLabel.empty() ? std::string("the upload destination") : settings.uploadLabel;
}

bool isLocalTarget(const RcloneTarget& target) { return target.remote == ":local:"; }

// Plain, case-sensitive substring match on the error text; a match is what lets checkRemote probe
// again.
bool isLocalNetworkDenied(std::string_view text) {
    return text.find("No route to host") != std::string_view::npos || text.find("(65)") != std::string_view::npos;
}

void noteUnverifiedTLS(CardSession& session) {
    const auto& target = session.settings.rclone;
    if (!target || target->verifyTLS) return;
    session.log("Note: TLS certificates of " + label(session.settings) +
                    " are not verified (--no-check-certificate) — this destination is set not to verify TLS.",
                "info");
}

RemoteCheck checkRemote(CardSession& session, const Options& options) {
    const auto& target = session.settings.rclone;
    if (!target) return {false, "no rclone destination configured"};

    if (isLocalTarget(*target)) {
        const auto result =
            LocalDestination::validate(target->basePath, 0, 10, {session.settings.stagingRoot.string()});
        if (const auto* failure = std::get_if<LocalDestination::Failure>(&result)) return {false, failure->message()};
        return {true, ""};
    }

    // Called ahead of the loop, so retries do not log the note again.
    noteUnverifiedTLS(session);
    ProcessOptions processOptions;
    processOptions.environment = RcloneRunner::environment(*target);
    // The error text is taken from stdoutText below, so stderr has to be merged into it.
    processOptions.mergeStderr = true;
    for (int attempt = 1; attempt <= localNetworkAttempts; ++attempt) {
        const auto result = ProcessRunner::run(target->binary, RcloneRunner::probeArgs(*target), 45, processOptions);
        // A timeout ends the check on whichever attempt it happens; it is not retried.
        if (result.timedOut) return {false, "timed out"};
        // Status 3 passes just as 0 does, whatever the probe printed.
        if (result.status == 0 || result.status == 3) return {true, ""};

        const auto lines = PyCompat::splitLines(ASCII::trimmed(result.stdoutText));
        std::string message;
        if (lines.empty()) {
            message = "exit " + std::to_string(result.status);
        } else {
            const std::string& last = lines.back();
            message = RcloneRunner::errorMessage(last).value_or(last);
        }
        // The last attempt leaves here even when access is denied, so no wait follows it.
        if (!isLocalNetworkDenied(message) || attempt == localNetworkAttempts) return {false, message};

        // Names the attempt about to start: after the first of 3 fails, it says "2 of 3".
        session.log("Local Network access is still being re-established (macOS) — trying again (" +
                        std::to_string(attempt + 1) + " of " + std::to_string(localNetworkAttempts) + ")…",
                    "");
        // A caller's sleep replaces the real wait; the delay is in seconds.
        if (options.sleep) {
            options.sleep(options.retryDelay);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(options.retryDelay));
        }
    }
    return {false, "exit"};  // not reached: the last attempt returns above
}

std::string destination(CardSession& session, const std::filesystem::path& dcim,
                        const std::optional<std::string>& role) {
    const auto& target = session.settings.rclone;
    if (!target) return "";
    // A role that is given wins over the session's, even when it is an empty string.
    const std::string lane = role ? *role : session.role();
    const std::string rel = Destination::objectPath(dcim.string(), session.mount.string(), session.date, lane,
                                                    session.settings.pilotID, session.card());
    return target->path(rel) + "/";
}

}  // namespace ferrow::DestinationCheck
