#include "engine/upload/UploadMarkers.hpp"

#include <chrono>
#include <set>

#include "destinations/RcloneRunner.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/upload/DestinationCheck.hpp"
#include "foundation/ScratchFile.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/UnicodeText.hpp"
#include "engine/records/EngineEvent.hpp"

namespace ferrow::UploadMarkers {

namespace {

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string content(std::string_view name) { return "ferrow " + std::string(name) + "\n"; }

std::string markerPath(std::string_view dest, std::string_view name) {
    std::string out(dest);
    if (!out.empty() && out.back() == '/') out.pop_back();
    out += "/";
    out += name;
    return out;
}

void addSentinel(std::vector<MarkerTarget>& list, const MarkerTarget& target) {
    for (const auto& existing : list)
        if (existing == target) return;
    list.push_back(target);
}

bool writeSentinel(CardSession& session, std::string_view dest, std::string_view name, std::string_view) {
    const std::string remotePath = markerPath(dest, name);
    session.log("Writing sentinel " + std::string(name) + "…", "");
    // Never into a bare mount point on the system disk.
    if (const auto moved = DestinationCheck::leftItsDrive(session)) {
        session.log("Warning: failed to write " + std::string(name) + ": " + *moved, "fail");
        return false;
    }

    auto file = ScratchFile::create(content(name), ".sentinel");
    if (!file) {
        session.log("Warning: sentinel error (" + std::string(name) + "): " + file.error().message, "info");
        return false;
    }
    const auto& target = session.settings().rclone;
    if (!target) {
        session.log("Warning: failed to write " + std::string(name) + ": no upload destination configured", "info");
        return false;
    }
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.stop = session.stopToken();
    const auto result =
        ProcessRunner::run(target->binary, RcloneRunner::copytoArgs(*target, file->path(), remotePath), 60, options);
    if (!result.ok()) {
        const std::string err = ASCII::trimmed(result.stderrText);
        const auto lines = UnicodeText::splitLines(err.empty() ? ASCII::trimmed(result.stdoutText) : err);
        std::string detail = "unknown error";
        if (!lines.empty()) detail = RcloneRunner::errorMessage(lines.back()).value_or(lines.back());
        session.log("Warning: failed to write " + std::string(name) + ": " + detail, "info");
        return false;
    }
    return true;
}

std::unique_ptr<Heartbeat> Heartbeat::start(std::shared_ptr<CardSession> session, std::vector<MarkerTarget> targets,
                                            double interval) {
    std::unique_ptr<Heartbeat> beat(new Heartbeat());
    session->post(EngineEvent::Heartbeat{secondsSince1970()});
    StoppableThread& thread = beat->thread_;
    thread.start("heartbeat", [&thread, session = std::move(session), targets = std::move(targets), interval] {
        while (!thread.waitFor(interval)) {
            // A refresh that fails is logged by writeSentinel; the upload goes on.
            for (const auto& target : targets) (void)writeSentinel(*session, target.dest, uploading, target.role);
            session->post(EngineEvent::Heartbeat{secondsSince1970()});
        }
    });
    return beat;
}

void Heartbeat::stop() { thread_.stop(); }

Heartbeat::~Heartbeat() { stop(); }

int removeAppleDouble(CardSession& session, const std::vector<std::string>& folders) {
    const auto& target = session.settings().rclone;
    if (!target || !DestinationCheck::isLocalTarget(*target)) return 0;
    if (DestinationCheck::leftItsDrive(session)) return 0;  // said where the run found it gone
    ProcessOptions options;
    options.environment = RcloneRunner::environment(*target);
    options.stop = session.stopToken();
    options.mergeStderr = true;
    int count = 0;
    for (const auto& folder : std::set<std::string>(folders.begin(), folders.end())) {
        const std::vector<std::string> args = {"delete",           folder,      "--include",        "._*",
                                               "--stats",          "0",         "--use-json-log",   "--stats-log-level",
                                               "NOTICE",           "--retries", "3",                "--low-level-retries",
                                               "10"};
        const auto result = ProcessRunner::run(target->binary, args, 120, options);
        if (result.status == 0 && !result.timedOut) {
            ++count;
        } else if (result.status == 3 && !result.timedOut) {
            // The folder does not exist (no registry drops were ever
            // pushed there, say): nothing to tidy, nothing to report.
        } else {
            session.log("Note: could not tidy the ._ files in " + folder, "info");
        }
    }
    return count;
}

}  // namespace ferrow::UploadMarkers
