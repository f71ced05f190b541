/*
 * Decides whether a remote can be reached by running rclone's listing of its root and reading the
 * exit status, then the last line of output on failure. Only a local-network refusal leads to
 * another run, after a pause; other errors and a timeout end the check at once. The questions
 * about folders and room get fixed answers without contacting the remote.
 */
#include "destinations/RcloneRemoteDestination.hpp"

#include <chrono>
#include <thread>

#include "destinations/RcloneRunner.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow {

namespace {

// How long one probe of the root may take.
constexpr double kProbeTimeout = 45;

}  // namespace

RcloneRemoteDestination::RcloneRemoteDestination(RcloneTarget target) : UploadDestination(std::move(target)) {}

bool RcloneRemoteDestination::isLocalNetworkDenied(std::string_view text) {
    return text.find("No route to host") != std::string_view::npos || text.find("(65)") != std::string_view::npos;
}

std::optional<std::string> RcloneRemoteDestination::localFolder() const { return std::nullopt; }

std::optional<std::string> RcloneRemoteDestination::folderOf(std::string_view) const { return std::nullopt; }

RcloneNames::Destination RcloneRemoteDestination::names() const { return RcloneNames::Destination::remote; }

Result<void> RcloneRemoteDestination::reach(const Reach& how) const {
    if (how.probing) how.probing();
    ProcessOptions processOptions;
    processOptions.environment = RcloneRunner::environment(target());
    // The error is looked for in stdoutText below, so what rclone logs to stderr has to be merged
    // into it.
    processOptions.mergeStderr = true;
    processOptions.stop = how.stop;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const auto result =
            ProcessRunner::run(target().binary, RcloneRunner::probeArgs(target()), kProbeTimeout, processOptions);
        if (result.timedOut) return Error{0, "timed out"};
        // Status 3 is rclone's "directory not found": the remote answered, and only the root is
        // absent.
        if (result.status == 0 || result.status == 3) return {};

        const auto lines = UnicodeText::splitLines(ASCII::trimmed(result.stdoutText));
        std::string message;
        if (lines.empty()) {
            message = "exit " + std::to_string(result.status);
        } else {
            const std::string& last = lines.back();
            // A JSON log line at error level is reduced to its message; a plain line, or one of
            // another level, is reported whole.
            message = RcloneRunner::errorMessage(last).value_or(last);
        }
        // The last attempt returns here too, so with four attempts the notes run from "2 of 4" to
        // "4 of 4" and no pause follows the final failure.
        if (!isLocalNetworkDenied(message) || attempt == attempts) return Error{0, message};

        if (how.note)
            how.note("Local Network access is still being re-established — trying again (" +
                     std::to_string(attempt + 1) + " of " + std::to_string(attempts) + ")…");
        if (how.sleep) {
            how.sleep(how.retryDelay);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(how.retryDelay));
        }
    }
    return Error{0, "exit"};  // not reached: the last attempt returns above
}

Result<void> RcloneRemoteDestination::room(std::int64_t, const std::vector<std::string>&) const { return {}; }

}  // namespace ferrow
