/*
 * Turns a card session's settings into answers about its upload destination: usable or not, how it
 * is named in messages, and which folder a DCIM folder goes to. The checks build an
 * UploadDestination from the rclone target and ask it for its local folder. checkRemote must
 * succeed first, because it notes the file system that leftItsDrive later compares with. The path
 * functions ask for no connection; they combine the session's mount, date, pilot and card with a
 * lane.
 */
#include "engine/upload/DestinationCheck.hpp"

#include "destinations/Destination.hpp"
#include "destinations/LocalDestination.hpp"
#include "engine/records/CardSession.hpp"

namespace ferrow::DestinationCheck {

namespace {

namespace fs = std::filesystem;

// The path with every link resolved; none when it cannot be.
std::optional<fs::path> resolved(const fs::path& path) {
    // canonical needs the path to exist, so a missing folder gives none here, and nestedWithCard
    // then refuses nothing.
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

// True when `inner` is `outer` or lies below it (both resolved).
bool within(const fs::path& inner, const fs::path& outer) {
    // The character after the prefix must be a slash: "/Volumes/AB" starts with "/Volumes/A", but
    // its character 10 is "B", so it is not inside. "/" is handled apart because it already ends
    // in the slash.
    const std::string i = inner.string(), o = outer.string();
    if (i == o || o == "/") return true;
    return i.size() > o.size() && i.compare(0, o.size(), o) == 0 && i[o.size()] == '/';
}

// None stands for two cases, no destination at all and one that is not a local folder; callers
// treat them alike.
std::optional<std::string> localFolder(const CardSession& session) {
    const auto destination = uploadDestination(session);
    return destination ? destination->localFolder() : std::nullopt;
}

}  // namespace

std::optional<std::string> nestedWithCard(const CardSession& session) {
    const auto folder = localFolder(session);
    if (!folder) return std::nullopt;
    // Both sides are resolved, so a destination reached through a link onto the card is still
    // recognised.
    const auto dest = resolved(*folder), card = resolved(session.mount());
    if (!dest || !card) return std::nullopt;
    // Equal paths satisfy both tests; this one comes first, so they get the message about footage
    // staying on the card.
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

// Each call builds a new object that the caller owns; null means no target is set, so test it
// before use.
std::unique_ptr<UploadDestination> uploadDestination(const CardSession& session) {
    const auto& target = session.settings().rclone;
    return target ? UploadDestination::of(*target) : nullptr;
}

bool isLocalNetworkDenied(std::string_view text) { return RcloneRemoteDestination::isLocalNetworkDenied(text); }

void noteUnverifiedTLS(CardSession& session) {
    const auto& target = session.settings().rclone;
    if (!target || target->verifyTLS) return;
    session.log("Note: TLS certificates of " + label(session.settings()) +
                    " are not verified (--no-check-certificate) — this destination is set not to verify TLS.",
                "info");
}

Result<void> checkRemote(CardSession& session, const Options& options) {
    const auto destination = uploadDestination(session);
    if (!destination) return Error{0, "no rclone destination configured"};

    // The callbacks hold the session by reference, so they must not outlive this call.
    UploadDestination::Reach how;
    how.avoiding = {session.settings().stagingRoot.string()};
    how.stop = session.stopToken();
    how.retryDelay = options.retryDelay;
    how.sleep = options.sleep;
    how.probing = [&session] { noteUnverifiedTLS(session); };
    how.note = [&session](const std::string& line) { session.log(line, ""); };
    // Returning here keeps an unusable folder's file system from being noted as the one to compare
    // with.
    if (auto reached = destination->reach(how); !reached) return reached.error();
    // A usable folder's file system is noted, to be checked again later.
    if (const auto folder = destination->localFolder())
        session.destinationDrive().note(LocalDestination::fileSystemOf(*folder));
    return {};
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
    // An empty date folder falls back to the run's date, so a survey result can be passed on as it
    // is.
    const std::string rel = Destination::objectPath(dcim.string(), session.mount().string(),
                                                    dateFolder.empty() ? session.date() : dateFolder, role,
                                                    session.settings().pilotID, session.card());
    // The early upload finds its lanes by comparing this text exactly, so equal arguments must
    // keep giving the same string, slash included.
    return target->path(rel) + "/";
}

}  // namespace ferrow::DestinationCheck
