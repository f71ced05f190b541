#include "engine/upload/DestinationCheck.hpp"

#include <chrono>
#include <thread>

#include "destinations/Destination.hpp"
#include "destinations/LocalDestination.hpp"
#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"

namespace ferrow::DestinationCheck {

namespace {

namespace fs = std::filesystem;

// The path with every link resolved; none when it cannot be.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// True when `inner` is `outer` or lies below it (both resolved).
bool within(const fs::path& inner, const fs::path& outer) {
    const std::string i = inner.string(), o = outer.string();
    if (i == o || o == "/") return true;
    return i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/';
}

std::optional<std::string> localFolder(const CardSession& session) {
    const auto& target = session.settings().rclone;
    if (!target || !isLocalTarget(*target)) return std::nullopt;
    return target->basePath;
}

}  // namespace

std::optional<std::string> nestedWithCard(const CardSession& session) {
    const auto folder = localFolder(session);
    if (!folder) return std::nullopt;
    const auto dest = resolved(*folder), card = resolved(session.mount());
    if (!dest || !card) return std::nullopt;
    if (within(*dest, *card))
        return "The upload destination “" + *folder + "” is on the card " + session.card() +
               " itself — the footage would stay only on the card. Choose a folder on another drive.";
    if (within(*card, *dest))
        return "The card " + session.card() + " lies inside the upload destination “" + *folder +
               "” — its footage would be uploaded into itself. Choose a destination folder that does not hold the "
               "card.";
    return std::nullopt;
}

std::optional<std::string> leftItsDrive(const CardSession& session) {
    const auto folder = localFolder(session);
    if (!folder || !session.destinationDrive().left(*folder)) return std::nullopt;
    return "The destination folder “" + *folder +
           "” is no longer on the drive it was on when the run began — was the drive unplugged or unmounted?";
}

std::string label(const EngineSettings& settings) {
    return settings.uploadLabel.empty() ? std::string("the upload destination") : settings.uploadLabel;
}

bool isLocalTarget(const RcloneTarget& target) { return target.remote == ":local:"; }

bool isLocalNetworkDenied(std::string_view text) {
    return text.find("No route to host") != std::string_view::npos || text.find("(65)") != std::string_view::npos;
}

void noteUnverifiedTLS(CardSession& session) {
    const auto& target = session.settings().rclone;
    if (!target || target->verifyTLS) return;
    session.log("Note: TLS certificates of " + label(session.settings()) +
                    " are not verified (--no-check-certificate) — this destination is set not to verify TLS.",
                "info");
}

Result<void> checkRemote(CardSession& session, const Options& options) {
    const auto& target = session.settings().rclone;
    if (!target) return Error{0, "no rclone destination configured"};

    if (isLocalTarget(*target)) {
        const auto usable =
            LocalDestination::validate(target->basePath, 0, 10, {session.settings().stagingRoot.string()});
        if (!usable) return usable.error();
        session.destinationDrive().note(LocalDestination::fileSystemOf(target->basePath));
        return {};
    }

    noteUnverifiedTLS(session);
    ProcessOptions processOptions;
    processOptions.environment = RcloneRunner::environment(*target);
    processOptions.mergeStderr = true;
    processOptions.stop = session.stopToken();
    for (int attempt = 1; attempt <= localNetworkAttempts; ++attempt) {
        const auto result = ProcessRunner::run(target->binary, RcloneRunner::probeArgs(*target), 45, processOptions);
        if (result.timedOut) return Error{0, "timed out"};
        if (result.status == 0 || result.status == 3) return {};

        const auto lines = UnicodeText::splitLines(ASCII::trimmed(result.stdoutText));
        std::string message;
        if (lines.empty()) {
            message = "exit " + std::to_string(result.status);
        } else {
            const std::string& last = lines.back();
            message = RcloneRunner::errorMessage(last).value_or(last);
        }
        if (!isLocalNetworkDenied(message) || attempt == localNetworkAttempts) return Error{0, message};

        session.log("Local Network access is still being re-established — trying again (" +
                        std::to_string(attempt + 1) + " of " + std::to_string(localNetworkAttempts) + ")…",
                    "");
        if (options.sleep) {
            options.sleep(options.retryDelay);
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(options.retryDelay));
        }
    }
    return Error{0, "exit"};  // not reached: the last attempt returns above
}

std::string destination(CardSession& session, const std::filesystem::path& dcim,
                        const std::optional<std::string>& role) {
    const auto& target = session.settings().rclone;
    if (!target) return "";
    return destinationIn(session, dcim, role ? *role : session.role(), session.date());
}

std::string destinationIn(CardSession& session, const std::filesystem::path& dcim, const std::string& role,
                          const std::string& dateFolder) {
    const auto& target = session.settings().rclone;
    if (!target) return "";
    const std::string rel = Destination::objectPath(dcim.string(), session.mount().string(),
                                                    dateFolder.empty() ? session.date() : dateFolder, role,
                                                    session.settings().pilotID, session.card());
    return target->path(rel) + "/";
}

}  // namespace ferrow::DestinationCheck
